// semhost render: a drawing GUI module painted into a PNG, with its drawing calls recorded.
#include "commands.h"
#include "drawing_module.h"
#include "options.h"

#include "semhost/cairo_canvas.h"
#include "semhost/drawing.h"
#include "semhost/error.h"
#include "semhost/output_files.h"
#include "semhost/pack.h"
#include "semhost/value.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace semhost::cli
{

namespace
{

// The text of the options as typed. drawCommand does the parsing, and reads an empty calls or
// background as not given.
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
    // Stays empty when parseHex throws, so the size test below reports bad digits and a wrong
    // number of bytes with the same message.
    semhost::Bytes bytes;
    try
    {
        bytes = semhost::parseHex("hex:" + text);
    }
    catch (const Error&)
    {
    }
    if (bytes.size() != 3 && bytes.size() != 4)
        throw Error("bad --background " + semhost::quoteValue(text) + " (RRGGBB or RRGGBBAA in hex digits)");
    // Bytes 0 to 255 become 0.0 to 1.0. FF8000 gives 1.0, about 0.502 and 0.0; having no fourth
    // byte, it gets alpha 1.0, which is opaque.
    const auto channel = [&](std::size_t n)
    { return n < bytes.size() ? static_cast<float>(bytes[n]) / 255.0f : 1.0f; };
    return {channel(0), channel(1), channel(2), channel(3)};
}

// Splits at the first 'x': "640x480" gives 640 and 480, while in "640x480x2" the second part is
// "480x2", which parseCount refuses.
std::pair<std::int32_t, std::int32_t> parseSize(const std::string& text)
{
    const auto bad = [&]
    {
        return Error("bad --size " + semhost::quoteValue(text) + " (WIDTHxHEIGHT, 1 to " +
                     std::to_string(semhost::CairoCanvas::maximumSide) + " pixels each)");
    };
    const auto x = text.find('x');
    if (x == std::string::npos)
        throw bad();
    std::int64_t sides[2] = {0, 0};
    try
    {
        sides[0] = parseCount(text.substr(0, x), "--size width", 1, semhost::CairoCanvas::maximumSide);
        sides[1] = parseCount(text.substr(x + 1), "--size height", 1, semhost::CairoCanvas::maximumSide);
    }
    catch (const Error&)
    {
        // parseCount's message would name just one side; this one shows the whole value and the
        // form it must have.
        throw bad();
    }
    for (const auto side : sides)
        if (side < 1 || side > semhost::CairoCanvas::maximumSide)
            throw bad();
    return {static_cast<std::int32_t>(sides[0]), static_cast<std::int32_t>(sides[1])};
}

// The size, the colour and the file names are checked before the pack is opened, so that a
// mistyped option fails without loading anything.
int drawCommand(const DrawOptions& options)
{
    const auto [width, height] = parseSize(options.size);
    const auto background = options.background.empty() ? semhost::MpColor{0.0f, 0.0f, 0.0f, 0.0f}
                                                       : parseBackground(options.background);
    if (!options.calls.empty() && sameFile(options.calls, options.out))
        throw Error("--out and --calls name the same file " + options.out);

    semhost::Pack pack(semhost::locatePack(options.pack));
    const auto& module = pack.module(options.identifier);
    if (module.subtype == gmpi::MP_SUB_TYPE_AUDIO)
        throw Error("module '" + module.identifier + "' is an audio module; it does not draw");

    semhost::DrawRequest request;
    request.width = width;
    request.height = height;
    for (const auto& text : options.sets)
    {
        // Outside the try, because splitAssignment is handed "--set" to name in its own message;
        // inside, the option would be named twice.
        const auto [name, literal] = splitAssignment(text, "--set");
        const auto& pin = semhost::findPin(module.pins, name, module.identifier);
        try
        {
            // Assigned by pin index, so when --set names one pin twice the later value replaces
            // the earlier.
            request.sets[pin.index] = semhost::parseValue(pin.type, literal, &pin.items);
        }
        catch (const Error& error)
        {
            throw Error("--set " + semhost::cutValue(text) + ": " + error.what());
        }
    }

    // Both files are made before the module runs and put in place together: both or neither.
    semhost::OutputSet files;
    auto& image = files.add(options.out, "the image");
    // Null when --calls was not given; the write below tests for it.
    auto* calls = options.calls.empty() ? nullptr : &files.add(options.calls, "the calls file");

    ModuleCanvas canvas(width, height);
    // The background goes down first, since the module paints over it; clearing after the draw
    // would wipe the picture.
    canvas.clear(background);
    const auto result = semhost::draw(pack, module.identifier, request, &canvas);
    // Encoded after the draw has returned, so the PNG holds the finished picture. An exception
    // before commit() leaves the set uncommitted.
    image.write(canvas.png());
    if (calls)
        calls->write(semhost::drawResultJson(request, result));
    files.commit();
    return 0;
}

} // namespace

Subcommand addRender(CLI::App& app)
{
    // Shared, because add_option keeps references to these strings and the returned callback reads
    // them after addRender has returned. The callback's copy of the pointer keeps them alive until
    // then.
    auto draw = std::make_shared<DrawOptions>();
    auto* render = app.add_subcommand("render", "Paint a drawing GUI module into a PNG");
    render->add_option("PACK", draw->pack, "the pack: a .sem file, or a pack's bare name (OrvexDSPModules)")
        ->required();
    render->add_option("IDENTIFIER", draw->identifier, "the module's identifier")->required();
    render
        ->add_option("--size", draw->size,
                     "WIDTHxHEIGHT: the image, and the rectangle the module is arranged in")
        ->required();
    render->add_option("--set", draw->sets, "PIN=VALUE: a pin's value instead of its default")->take_all();
    render->add_option("--out", draw->out, "FILE.png: the image to write")->required();
    render->add_option("--calls", draw->calls, "FILE.json: write the recorded drawing calls");
    render->add_option("--background", draw->background,
                       "RRGGBB[AA]: the image under the module (transparent)");
    return {render, [render, draw]
            {
                // Comes before drawCommand, which cannot tell an option given as '' from one left
                // out: both reach it as an empty string.
                refuseEmptyValues(*render);
                return drawCommand(*draw);
            }};
}

} // namespace semhost::cli
