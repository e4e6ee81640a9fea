// semhost: load a pack, list its modules, render an audio module offline, run a scripted GUI session,
// paint a drawing module into a PNG.
#include "semhost/audio_file.h"
#include "semhost/cairo_canvas.h"
#include "semhost/drawing.h"
#include "semhost/error.h"
#include "semhost/gui_host.h"
#include "semhost/pack.h"
#include "semhost/render.h"
#include "semhost/script.h"
#include "semhost/validate.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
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

// Turns the options into a render request; which pins may be fed, set or written, and what the settings
// allow, is render()'s to check.
int runCommand(const RunOptions& options)
{
    semhost::RenderRequest request;
    float rate = 0.0f;
    if (!parseNumber(options.rate, rate))
        throw Error("bad sample rate '" + options.rate + "' (a positive number of Hz)");
    request.settings.sampleRate = rate;
    const auto block = parseCount(options.block, "block size");
    if (block < std::numeric_limits<std::int32_t>::min() || block > std::numeric_limits<std::int32_t>::max())
        throw Error("bad block size '" + options.block + "' (a whole number)");
    request.settings.blockSize = static_cast<std::int32_t>(block);
    if (!options.length.empty())
        request.length = parseCount(options.length, "length");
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

    for (const auto& text : options.inputs)
    {
        const auto [name, source] = splitAssignment(text, "--in");
        semhost::AudioInput input;
        float value = 0.0f;
        if (parseNumber(source, value))
            input.constant = value;
        else
            input.samples = semhost::readAudioFile(source).samples;
        request.inputs[pinOf(name).index] = std::move(input);
    }

    for (const auto& text : options.sets)
    {
        const auto [name, assignment] = splitAssignment(text, "--set");
        const auto& pin = pinOf(name);
        std::string literal = assignment;
        std::int64_t sample = 0;
        if (const auto at = assignment.rfind('@'); at != std::string::npos)
        {
            literal = assignment.substr(0, at);
            sample = parseCount(assignment.substr(at + 1), "sample");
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
        const auto index = pinOf(name).index;
        request.outputs.push_back(index);
        files.emplace_back(index, file);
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

// ------------------------------------------------------------------------------------------------
// semhost render

struct DrawOptions
{
    std::string pack;
    std::string identifier;
    std::string size;
    std::vector<std::string> sets;
    std::string out;
    std::string calls;
    std::string background;
};

// RRGGBB or RRGGBBAA in hex digits.
semhost::MpColor parseBackground(const std::string& text)
{
    semhost::Bytes bytes;
    try
    {
        bytes = semhost::parseHex("hex:" + text);
    }
    catch (const Error&)
    {
    }
    if (bytes.size() != 3 && bytes.size() != 4)
        throw Error("bad --background '" + text + "' (RRGGBB or RRGGBBAA in hex digits)");
    const auto channel = [&](std::size_t n)
    { return n < bytes.size() ? static_cast<float>(bytes[n]) / 255.0f : 1.0f; };
    return {channel(0), channel(1), channel(2), channel(3)};
}

std::pair<std::int32_t, std::int32_t> parseSize(const std::string& text)
{
    const auto bad = [&]
    {
        return Error("bad --size '" + text + "' (WIDTHxHEIGHT, 1 to " +
                     std::to_string(semhost::CairoCanvas::maximumSide) + " pixels each)");
    };
    const auto x = text.find('x');
    if (x == std::string::npos)
        throw bad();
    std::int64_t sides[2] = {0, 0};
    try
    {
        sides[0] = parseCount(text.substr(0, x), "width");
        sides[1] = parseCount(text.substr(x + 1), "height");
    }
    catch (const Error&)
    {
        throw bad();
    }
    for (const auto side : sides)
        if (side < 1 || side > semhost::CairoCanvas::maximumSide)
            throw bad();
    return {static_cast<std::int32_t>(sides[0]), static_cast<std::int32_t>(sides[1])};
}

// Writes every file or, when one cannot be written, none: each goes to a temporary beside its target
// first and is renamed into place once all of them are written.
void writeAllOrNothing(const std::vector<std::pair<std::string, std::string>>& files)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> temporaries;
    const auto fail = [&](const std::string& path)
    {
        std::error_code ignored;
        for (const auto& temporary : temporaries)
            fs::remove(temporary, ignored);
        return Error("cannot write " + path);
    };
    for (const auto& [path, bytes] : files)
    {
        const fs::path temporary = path + ".partial";
        std::ofstream file(temporary, std::ios::binary);
        if (!file)
            throw fail(path);
        temporaries.push_back(temporary);
        file << bytes;
        file.close();
        if (!file)
            throw fail(path);
    }
    for (std::size_t n = 0; n < files.size(); ++n)
    {
        std::error_code error;
        fs::rename(temporaries[n], files[n].first, error);
        if (error)
            throw fail(files[n].first);
    }
}

int drawCommand(const DrawOptions& options)
{
    const auto [width, height] = parseSize(options.size);
    const auto background = options.background.empty() ? semhost::MpColor{0.0f, 0.0f, 0.0f, 0.0f}
                                                       : parseBackground(options.background);
    if (!options.calls.empty() && std::filesystem::path(options.calls) == std::filesystem::path(options.out))
        throw Error("--out and --calls name the same file " + options.out);

    semhost::Pack pack(options.pack);
    const auto& module = pack.module(options.identifier);
    if (module.subtype == gmpi::MP_SUB_TYPE_AUDIO)
        throw Error("module '" + module.identifier + "' is an audio module; it does not draw");

    semhost::DrawRequest request;
    request.width = width;
    request.height = height;
    for (const auto& text : options.sets)
    {
        const auto [name, literal] = splitAssignment(text, "--set");
        const auto& pin = semhost::findPin(module.pins, name, module.identifier);
        try
        {
            request.sets[pin.index] = semhost::parseValue(pin.type, literal, &pin.items);
        }
        catch (const Error& error)
        {
            throw Error("--set " + text + ": " + error.what());
        }
    }

    semhost::CairoCanvas canvas(width, height);
    canvas.clear(background);
    const auto result = semhost::draw(pack, module.identifier, request, &canvas);
    std::vector<std::pair<std::string, std::string>> files = {{options.out, canvas.png()}};
    if (!options.calls.empty())
        files.emplace_back(options.calls, semhost::drawResultJson(request, result));
    writeAllOrNothing(files);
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

    DrawOptions draw;
    auto* render = app.add_subcommand("render", "Paint a drawing GUI module into a PNG");
    render->add_option("PACK", draw.pack, "the pack (.sem)")->required();
    render->add_option("IDENTIFIER", draw.identifier, "the module's identifier")->required();
    render
        ->add_option("--size", draw.size,
                     "WIDTHxHEIGHT: the image, and the rectangle the module is arranged in")
        ->required();
    render->add_option("--set", draw.sets, "PIN=VALUE: a pin's value instead of its default")->take_all();
    render->add_option("--out", draw.out, "FILE.png: the image to write")->required();
    render->add_option("--calls", draw.calls, "FILE.json: write the recorded drawing calls");
    render->add_option("--background", draw.background,
                       "RRGGBB[AA]: the image under the module (transparent)");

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
    if (!first.empty() && first[0] != '-' && first != "list" && first != "run" && first != "gui" &&
        first != "render")
    {
        std::cerr << "semhost: unknown command '" << argv[1] << "' (list, run, gui, render or validate)\n";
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
        if (*render)
            return drawCommand(draw);
        return guiCommand(guiPack, guiIdentifier, guiScript, guiDefaults);
    }
    catch (const std::exception& error)
    {
        std::cout.flush();
        std::cerr << "semhost: " << error.what() << "\n";
        return 1;
    }
}
