// semhost: load a pack, list its modules, render an audio module offline, run a scripted GUI session.
#include "semhost/audio_file.h"
#include "semhost/error.h"
#include "semhost/gui_host.h"
#include "semhost/pack.h"
#include "semhost/render.h"
#include "semhost/script.h"
#include "semhost/validate.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace
{

using semhost::Error;

std::int64_t parseCount(const std::string& text, const char* what)
{
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        throw Error("bad " + std::string(what) + " '" + text + "' (a whole number)");
    return value;
}

// How many audio inputs a module whose description gives "audioInputs" is told about.
std::int32_t parseAudioInputs(const std::string& text)
{
    constexpr std::int64_t most = semhost::maximumAudioInputs;
    std::int64_t value = -1;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 0 ||
        value > most)
        throw Error("bad --audio-inputs '" + text + "' (a whole number from 0 to " + std::to_string(most) +
                    ")");
    return static_cast<std::int32_t>(value);
}

bool parseNumber(const std::string& text, float& value)
{
    try
    {
        const auto bytes = semhost::parseValue(semhost::PinType::Float, text);
        std::memcpy(&value, bytes.data(), sizeof value);
        return true;
    }
    catch (const Error&)
    {
        return false;
    }
}

std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw Error(std::string(option) + " '" + text + "' must have the form PIN=...");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

int listCommand(const std::string& packPath)
{
    semhost::Pack pack(packPath);
    for (const auto& registered : pack.modules())
    {
        std::cout << registered.identifier << '\t' << registered.subtype << '\n';
        const auto* described = pack.description().find(registered.identifier, registered.subtype);
        if (!described)
        {
            std::cout << "\t(not described)\n";
            continue;
        }
        for (const auto& pin : described->listedPins())
            std::cout << '\t' << pin.index << '\t' << pin.name << '\t'
                      << (pin.direction == semhost::PinDirection::In ? "in" : "out") << '\t'
                      << semhost::pinTypeName(pin.type) << '\n';
        if (const auto& made = described->onDemandPins)
            std::cout << '\t' << made->first << ".." << made->last << '\t' << made->pin.name << '\t'
                      << (made->pin.direction == semhost::PinDirection::In ? "in" : "out") << '\t'
                      << semhost::pinTypeName(made->pin.type) << "\t(created on demand, when first set)\n";
        if (described->hasAudioInputs)
            std::cout << "\t(" << described->audioInputs
                      << " audio inputs listed; run --audio-inputs N lists N instead)\n";
    }
    return 0;
}

struct RunOptions
{
    std::string pack;
    std::string identifier;
    std::string rate = "48000";
    std::string block = "64";
    std::string length;
    std::optional<std::string> audioInputs; // as given, also when empty
    std::vector<std::string> inputs;
    std::vector<std::string> sets;
    std::vector<std::string> outputs;
    std::string report;
    bool flushDenormals = false;
};

int runCommand(const RunOptions& options)
{
    semhost::RenderRequest request;
    float rate = 0.0f;
    if (!parseNumber(options.rate, rate) || !(rate > 0.0f) || !std::isfinite(rate))
        throw Error("bad sample rate '" + options.rate + "' (a positive number of Hz)");
    request.settings.sampleRate = rate;
    const auto block = parseCount(options.block, "block size");
    if (block < 1 || block > 1 << 20)
        throw Error("bad block size '" + options.block + "' (1 to 1048576)");
    request.settings.blockSize = static_cast<std::int32_t>(block);
    if (!options.length.empty())
    {
        request.length = parseCount(options.length, "length");
        if (*request.length < 0)
            throw Error("bad length '" + options.length + "' (0 or more samples)");
    }
    request.flushDenormals = options.flushDenormals;

    semhost::Pack pack(options.pack);
    const auto& module = pack.module(options.identifier, 0);
    if (options.audioInputs)
    {
        request.settings.audioInputs = parseAudioInputs(*options.audioInputs);
        if (!module.hasAudioInputs)
            throw Error("--audio-inputs: module '" + module.identifier +
                        "' has a fixed set of pins (its description gives no \"audioInputs\")");
    }
    const auto pins = module.listedPins(request.settings.audioInputs);
    const auto pinOf = [&](const std::string& name) -> const semhost::PinDescription&
    { return semhost::findPin(pins, name, module.identifier); };
    const auto named = [](const semhost::PinDescription& pin)
    { return "pin " + std::to_string(pin.index) + " '" + pin.name + "'"; };

    for (const auto& text : options.inputs)
    {
        const auto [name, source] = splitAssignment(text, "--in");
        const auto& pin = pinOf(name);
        if (pin.direction != semhost::PinDirection::In || pin.type != semhost::PinType::Audio)
            throw Error(named(pin) + " is not an audio input; --in feeds audio inputs");
        semhost::AudioInput input;
        float value = 0.0f;
        if (parseNumber(source, value))
            input.constant = value;
        else
            input.samples = semhost::readAudioFile(source).samples;
        request.inputs[pin.index] = std::move(input);
    }

    for (const auto& text : options.sets)
    {
        const auto [name, assignment] = splitAssignment(text, "--set");
        const auto& pin = pinOf(name);
        if (pin.direction != semhost::PinDirection::In)
            throw Error(named(pin) + " is an output; --set sets inputs");
        if (pin.type == semhost::PinType::Audio)
            throw Error(named(pin) + " is an audio input; feed it with --in");
        std::string literal = assignment;
        std::int64_t sample = 0;
        if (const auto at = assignment.rfind('@'); at != std::string::npos)
        {
            literal = assignment.substr(0, at);
            sample = parseCount(assignment.substr(at + 1), "sample");
            if (sample < 0)
                throw Error("bad sample '" + assignment.substr(at + 1) + "' in --set " + text);
        }
        try
        {
            request.sets.push_back({pin.index, sample, semhost::parseValue(pin.type, literal, &pin.items)});
        }
        catch (const Error& error)
        {
            throw Error("--set " + text + ": " + error.what());
        }
    }

    std::vector<std::pair<std::int32_t, std::string>> files;
    for (const auto& text : options.outputs)
    {
        const auto [name, file] = splitAssignment(text, "--out");
        const auto& pin = pinOf(name);
        if (pin.direction != semhost::PinDirection::Out || pin.type != semhost::PinType::Audio)
            throw Error(named(pin) + " is not an audio output; --out writes audio outputs");
        request.outputs.push_back(pin.index);
        files.emplace_back(pin.index, file);
    }

    const auto result = semhost::render(pack, options.identifier, request);

    const int fileRate = static_cast<int>(std::lround(std::min(rate, 2.0e9f)));
    for (const auto& [index, file] : files)
        semhost::writeWavFile(file, result.outputs.at(index), fileRate);
    if (!options.report.empty())
    {
        std::ofstream report(options.report, std::ios::binary);
        report << semhost::renderReportJson(result, pins);
        report.close();
        if (!report)
            throw Error("cannot write the report " + options.report);
    }
    return 0;
}

int guiCommand(const std::string& packPath, const std::string& identifier, const std::string& scriptPath,
               bool defaults)
{
    semhost::Pack pack(packPath);
    semhost::GuiSession session(pack, identifier);
    semhost::ScriptOptions options;
    options.setDefaults = defaults;
    if (scriptPath.empty())
        semhost::runScript(session, std::cin, std::cout, options);
    else
    {
        std::ifstream script(scriptPath);
        if (!script)
            throw Error("cannot read the script " + scriptPath);
        semhost::runScript(session, script, std::cout, options);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"semhost: a headless host for module packs"};
    app.require_subcommand(1);

    std::string listPack;
    auto* list = app.add_subcommand("list", "List the modules of a pack and their pins");
    list->add_option("PACK", listPack, "the pack (.sem)")->required();

    RunOptions run;
    auto* runApp = app.add_subcommand("run", "Render an audio module offline");
    runApp->add_option("PACK", run.pack, "the pack (.sem)")->required();
    runApp->add_option("IDENTIFIER", run.identifier, "the module's identifier")->required();
    runApp->add_option("--rate", run.rate, "sample rate in Hz (48000)");
    runApp->add_option("--block", run.block, "block size in samples (64)");
    runApp->add_option("--length", run.length, "samples to render (longest input file, else 48000)");
    std::string audioInputs;
    auto* audioInputsOption = runApp->add_option(
        "--audio-inputs", audioInputs,
        "0 to 64: audio inputs listed to a module whose description gives \"audioInputs\"");
    runApp->add_option("--in", run.inputs, "PIN=FILE or PIN=VALUE: feed an audio input")->take_all();
    runApp->add_option("--set", run.sets, "PIN=VALUE[@SAMPLE]: set a control input at a sample")->take_all();
    runApp->add_option("--out", run.outputs, "PIN=FILE.wav: write an audio output")->take_all();
    runApp->add_option("--report", run.report, "write streaming, sleep and control reports as JSON");
    runApp->add_flag("--flush-denormals", run.flushDenormals, "flush denormals to zero while processing");

    std::string guiPack, guiIdentifier, guiScript;
    bool guiDefaults = false;
    auto* gui = app.add_subcommand("gui", "Run a scripted GUI session");
    gui->add_option("PACK", guiPack, "the pack (.sem)")->required();
    gui->add_option("IDENTIFIER", guiIdentifier, "the module's identifier")->required();
    gui->add_option("--script", guiScript, "script file (standard input without it)");
    gui->add_flag("--defaults", guiDefaults, "first set every pin to its description default");

    // Listed for --help; its arguments are its own (the battery parses them in the core library, so
    // that the Windows program semhost-validate takes the same ones).
    app.add_subcommand("validate",
                       "Run the validation battery over every module of a pack: validate PACK.sem "
                       "[--module ID] [--seed N] [--repeat K] [--time-limit S] [--check N]")
        ->allow_extras()
        ->prefix_command();

    // CLI11 would only say that a subcommand is missing.
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "validate")
    {
        try
        {
            const std::vector<std::string> args(argv + 2, argv + argc);
            return semhost::validate::command(args, {semhost::validate::currentProgram(), "validate"},
                                              std::cout, std::cerr);
        }
        catch (const std::exception& error)
        {
            std::cerr << "semhost: " << error.what() << "\n";
            return 2;
        }
    }
    if (!first.empty() && first[0] != '-' && first != "list" && first != "run" && first != "gui")
    {
        std::cerr << "semhost: unknown command '" << argv[1] << "' (list, run, gui or validate)\n";
        return 2;
    }

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::CallForHelp& help)
    {
        return app.exit(help);
    }
    catch (const CLI::CallForAllHelp& help)
    {
        return app.exit(help);
    }
    catch (const CLI::ParseError& error)
    {
        std::cerr << "semhost: " << error.what() << "\n";
        return 2;
    }

    try
    {
        if (*list)
            return listCommand(listPack);
        if (*runApp)
        {
            if (audioInputsOption->count() > 0)
                run.audioInputs = audioInputs;
            return runCommand(run);
        }
        return guiCommand(guiPack, guiIdentifier, guiScript, guiDefaults);
    }
    catch (const std::exception& error)
    {
        std::cout.flush();
        std::cerr << "semhost: " << error.what() << "\n";
        return 1;
    }
}
