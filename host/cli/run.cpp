// semhost run: an audio module rendered offline, its inputs fed from files or constants, its outputs
// written as WAV files, with an optional report.
#include "commands.h"
#include "options.h"
#include "progress.h"

#include "semhost/audio_file.h"
#include "semhost/error.h"
#include "semhost/output_files.h"
#include "semhost/pack.h"
#include "semhost/render.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace semhost::cli
{

namespace
{

// How many audio inputs a module whose description gives "audioInputs" is told about.
std::int32_t parseAudioInputs(const std::string& text)
{
    return static_cast<std::int32_t>(parseCount(text, "--audio-inputs", 0, semhost::maximumAudioInputs));
}

struct RunOptions
{
    std::string pack;
    std::string identifier;
    std::string rate = "48000";
    std::string block = "64";
    std::optional<std::string> length;      // as given, also when empty
    std::optional<std::string> audioInputs; // as given, also when empty
    std::vector<std::string> inputs;
    std::vector<std::string> sets;
    std::vector<std::string> outputs;
    std::optional<std::string> report;
    bool flushDenormals = false;
};

int runCommand(const RunOptions& options)
{
    semhost::RenderRequest request;
    float rate = 0.0f;
    if (!parseNumber(options.rate, rate) || !(rate > 0.0f) || !std::isfinite(rate))
        throw Error("bad --rate " + semhost::quoteValue(options.rate) + " (a positive number of Hz)");
    request.settings.sampleRate = rate;
    request.settings.blockSize = static_cast<std::int32_t>(
        parseCount(options.block, "--block", 1, semhost::maximumBlockSize, "samples"));
    if (options.length)
        request.length = parseCount(*options.length, "--length", 0, semhost::maximumRenderLength, "samples");
    request.flushDenormals = options.flushDenormals;
    // The file's header must say the rate the module ran at, or the file plays at another speed.
    if (!options.outputs.empty() && !semhost::fileHoldsRate(rate))
        throw Error("bad --rate " + semhost::quoteValue(options.rate) +
                    " for --out: " + semhost::fileRates());

    semhost::Pack pack(semhost::locatePack(options.pack));
    const auto& module = pack.module(options.identifier, 0);
    if (options.audioInputs)
    {
        request.settings.audioInputs = parseAudioInputs(*options.audioInputs);
        if (!module.hasAudioInputs)
            throw Error("--audio-inputs: module '" + module.identifier +
                        "' has a fixed set of pins (its description gives no \"audioInputs\")");
    }
    const auto pins = module.listedPins(request.settings.audioInputs);
    // Every message about one option's value starts with that option as it was given (the form of the
    // value is read before, and its message names the option already).
    const auto about = [](const std::string& option, const std::string& text, const auto& work)
    {
        try
        {
            return work();
        }
        catch (const Error& error)
        {
            throw Error(option + " " + semhost::cutValue(text) + ": " + error.what());
        }
    };
    const auto pinOf = [&](const std::string& name) -> const semhost::PinDescription&
    { return semhost::findPin(pins, name, module.identifier); };

    std::map<std::int32_t, std::string> fed; // pin -> the --in that feeds it
    // Opened here, so that a file that cannot feed its input stops the run before any file is made, and
    // read block by block as the module renders.
    std::vector<std::unique_ptr<semhost::AudioFileReader>> readers;
    for (const auto& text : options.inputs)
    {
        const auto assignment = splitAssignment(text, "--in");
        about("--in", text,
              [&]
              {
                  const auto& [name, source] = assignment;
                  const auto& pin = pinOf(name);
                  semhost::checkAudioInputPin(pin);
                  if (const auto [place, added] = fed.emplace(pin.index, text); !added)
                      throw Error(semhost::pinLabel(pin) + " is already fed by --in " + place->second +
                                  "; one --in per input");
                  semhost::AudioInput input;
                  float value = 0.0f;
                  if (parseNumber(source, value))
                      input.constant = value;
                  else
                  {
                      auto* reader =
                          readers.emplace_back(std::make_unique<semhost::AudioFileReader>(source)).get();
                      input.sourceLength = reader->frames();
                      // A file that ends before its header said is found only when it is read.
                      input.source = [reader, text](float* samples, std::int32_t count)
                      {
                          try
                          {
                              return static_cast<std::int32_t>(
                                  reader->read(samples, static_cast<std::size_t>(count)));
                          }
                          catch (const Error& error)
                          {
                              throw Error("--in " + semhost::cutValue(text) + ": " + error.what());
                          }
                      };
                  }
                  request.inputs[pin.index] = std::move(input);
              });
    }

    const auto length = semhost::renderLength(request);
    for (const auto& text : options.sets)
    {
        const auto split = splitAssignment(text, "--set");
        about("--set", text,
              [&]
              {
                  const auto& [name, assignment] = split;
                  const auto& pin = pinOf(name);
                  semhost::checkControlInputPin(pin);
                  std::string literal = assignment;
                  std::int64_t sample = 0;
                  if (const auto at = assignment.rfind('@'); at != std::string::npos)
                  {
                      literal = assignment.substr(0, at);
                      sample = parseCount(assignment.substr(at + 1), "sample", 0,
                                          semhost::maximumRenderLength - 1);
                  }
                  semhost::checkSampleInRender(sample, length);
                  request.sets.push_back(
                      {pin.index, sample, semhost::parseValue(pin.type, literal, &pin.items)});
              });
    }

    struct Output
    {
        std::int32_t pin;
        std::string option; // as given
        std::filesystem::path file;
    };
    std::vector<Output> outputs;
    for (const auto& text : options.outputs)
    {
        const auto assignment = splitAssignment(text, "--out");
        about("--out", text,
              [&]
              {
                  const auto& [name, file] = assignment;
                  const auto& pin = pinOf(name);
                  semhost::checkAudioOutputPin(pin);
                  for (const auto& earlier : outputs)
                  {
                      if (earlier.pin == pin.index)
                          throw Error(semhost::pinLabel(pin) + " is already written by --out " +
                                      earlier.option + "; one file per output");
                      if (sameFile(earlier.file, file))
                          throw Error("the file " + file + " is already written by --out " + earlier.option +
                                      "; one output per file");
                  }
                  outputs.push_back({pin.index, text, file});
              });
    }
    if (options.report)
    {
        if (options.report->empty())
            throw Error("bad --report '' (a file name; leave --report out for no report)");
        for (const auto& output : outputs)
            if (sameFile(output.file, *options.report))
                throw Error("--report " + *options.report + ": the file is already written by --out " +
                            output.option + "; the report needs a file of its own");
    }
    // A render whose results go nowhere is a forgotten --out far more often than a wish, and a long
    // one would be waited for in vain; `semhost validate` is the way to try a module without files.
    if (outputs.empty() && !options.report)
    {
        std::string audioOutputs;
        for (const auto& pin : pins)
            if (pin.direction == semhost::PinDirection::Out && pin.type == semhost::PinType::Audio)
                audioOutputs += (audioOutputs.empty() ? "" : ", ") + ("'" + pin.name + "'");
        throw Error("nothing to write: give --out PIN=FILE.wav" +
                    (audioOutputs.empty()
                         ? std::string()
                         : " (" + module.identifier + "'s audio outputs: " + audioOutputs + ")") +
                    " or --report FILE.json");
    }

    // Every file is made (as a new temporary beside its place) before the first block, so that one
    // that cannot be written stops the run before it starts; none appears under its name unless the
    // run succeeds.
    semhost::OutputSet files;
    std::vector<std::unique_ptr<semhost::AudioFileWriter>> writers;
    for (const auto& output : outputs)
    {
        about("--out", output.option,
              [&]
              {
                  auto& file = files.add(output.file, "the audio file");
                  writers.push_back(std::make_unique<semhost::AudioFileWriter>(file, static_cast<int>(rate)));
                  auto* writer = writers.back().get();
                  request.streams[output.pin] = [writer](const float* samples, std::int32_t count)
                  { writer->write(samples, static_cast<std::size_t>(count)); };
              });
    }
    // The report is written as the module makes it: its first section straight into its file, the
    // later two beside it until the render is done.
    semhost::OutputFile* reportFile = nullptr;
    std::optional<semhost::ScratchFile> sleepSection, controlSection;
    std::optional<semhost::ReportJsonWriter> report;
    if (options.report)
        about("--report", *options.report,
              [&]
              {
                  reportFile = &files.add(*options.report, "the report");
                  sleepSection.emplace(*reportFile);
                  controlSection.emplace(*reportFile);
                  report.emplace(pins,
                                 std::array<semhost::ReportJsonWriter::Sink, 3>{
                                     [reportFile](std::string_view text) { reportFile->write(text); },
                                     [&sleepSection](std::string_view text) { sleepSection->write(text); },
                                     [&controlSection](std::string_view text)
                                     { controlSection->write(text); }});
              });
    if (report)
        request.reports = [&report](const auto& streaming, const auto& controls, const auto& sleep)
        { report->add(streaming, controls, sleep); };

    std::optional<semhost::cli::Progress> progress;
    request.progress = [&progress](std::int64_t rendered, std::int64_t total)
    {
        if (!progress)
            progress.emplace("semhost: rendering", static_cast<std::uint64_t>(total), "samples");
        progress->update(static_cast<std::uint64_t>(rendered));
    };
    semhost::render(pack, options.identifier, request);
    if (progress)
        progress->finish();

    for (auto& writer : writers)
        writer->commit();
    if (report)
    {
        report->finish();
        sleepSection->appendTo(*reportFile);
        controlSection->appendTo(*reportFile);
    }
    files.commit();
    return 0;
}

} // namespace

Subcommand addRun(CLI::App& app)
{
    struct Given
    {
        RunOptions run;
        std::string length;
        std::string audioInputs;
        std::string report;
    };
    auto given = std::make_shared<Given>();
    auto& run = given->run;
    auto* runApp = app.add_subcommand("run", "Render an audio module offline");
    runApp->add_option("PACK", run.pack, "the pack: a .sem file, or a pack's bare name (OrvexDSPModules)")
        ->required();
    runApp->add_option("IDENTIFIER", run.identifier, "the module's identifier")->required();
    runApp->add_option("--rate", run.rate, "sample rate in Hz (48000)");
    runApp->add_option("--block", run.block, "block size in samples (64)");
    auto* lengthOption = runApp->add_option(
        "--length", given->length,
        "samples to render, 0 to " + std::to_string(semhost::maximumRenderLength) +
            " (longest input file, else " + std::to_string(semhost::defaultRenderLength) + ")");
    auto* audioInputsOption =
        runApp->add_option("--audio-inputs", given->audioInputs,
                           "0 to " + std::to_string(semhost::maximumAudioInputs) +
                               ": audio inputs listed to a module whose description gives \"audioInputs\"");
    runApp->add_option("--in", run.inputs, "PIN=FILE or PIN=VALUE: feed an audio input")->take_all();
    runApp->add_option("--set", run.sets, "PIN=VALUE[@SAMPLE]: set a control input at a sample")->take_all();
    runApp->add_option("--out", run.outputs, "PIN=FILE.wav: write an audio output")->take_all();
    auto* reportOption =
        runApp->add_option("--report", given->report, "write streaming, sleep and control reports as JSON");
    runApp->add_flag("--flush-denormals", run.flushDenormals, "flush denormals to zero while processing");
    return {runApp, [given, lengthOption, audioInputsOption, reportOption]
            {
                auto& options = given->run;
                // Given but empty is not the same as not given.
                if (audioInputsOption->count() > 0)
                    options.audioInputs = given->audioInputs;
                if (lengthOption->count() > 0)
                    options.length = given->length;
                if (reportOption->count() > 0)
                    options.report = given->report;
                return runCommand(options);
            }};
}

} // namespace semhost::cli
