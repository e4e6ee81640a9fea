// pack_digest [--output FILE] PACK.sem...
//
// Drives every registered module of the given packs through one fixed battery of cases and writes
// what came out, bit for bit: every output sample as the hex of its float, every streaming report,
// control output, sleep request and GUI transmission, and every drawing call of a module that draws.
// The same source is built natively and for Windows, and the two digests must be identical byte for
// byte: with floats computed exactly as the sources say (no contraction, no fast-math), a difference
// means a real platform dependence.
//
// The cases are generated from each module's description, so a new module is covered as soon as it is
// registered and described. A module whose results legitimately depend on the platform's math library
// is listed in kPlatformMathCases: its lines are still written, prefixed with '~', and the comparison
// leaves them out.
#include "semhost/audio_host.h"
#include "semhost/drawing.h"
#include "semhost/error.h"
#include "semhost/gui_host.h"
#include "semhost/pack.h"
#include "semhost/render.h"
#include "semhost/value.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace
{

// Modules (or single cases of a module, when `caseName` is set) whose outputs come from a libm
// function (sinf, log10f, powf, ...), which the two platforms need not round alike. Add an entry only
// with the function that causes it.
struct PlatformMathCase
{
    std::string_view pack;       // file stem, e.g. "WQ-GUI"
    std::string_view identifier; // module identifier
    std::string_view caseName;   // empty: every case of the module
};
const std::vector<PlatformMathCase> kPlatformMathCases = {
    // Polar to Cartesian: cosf and sinf of an angle of 1e30 degrees (1.7e28 radians) differ altogether,
    // as the Windows library does not reduce such arguments exactly; the angles later computed from the
    // x and y they gave differ too. Cartesian to polar: atan2f in the last bit (y 0.1, x 0.7; y 3, x 10).
    {"WQ-GUI", "WQ-CartToPolar-GUI", "script"},
    {"WQ-GUI", "WQ-CartToPolar-GUI", "grid x y"},
    {"WQ-GUI", "WQ-CartToPolar-GUI", "grid x angle"},
    {"WQ-GUI", "WQ-CartToPolar-GUI", "grid y angle"},
    {"WQ-GUI", "WQ-CartToPolar-GUI", "grid radius angle"},
    // sinf (-270), tanf (-2.5, 1.5707964), tanhf (0.7) and log10f (3, 0.7) in the last bit; sinf and
    // cosf of 1e30 altogether. The function stays at sine while the spare int or the output varies.
    {"WQ-GUI", "WQ-Math-GUI", "grid function valueIn"},
    {"WQ-GUI", "WQ-Math-GUI", "grid spareInt valueIn"},
    {"WQ-GUI", "WQ-Math-GUI", "grid valueIn valueOut"},
    // log10f (0.7) in the last bit.
    {"WQ-GUI", "WQ-VoltsTodB-GUI", "grid volts decibels"},
};

bool isPlatformMath(std::string_view pack, std::string_view identifier, std::string_view caseName)
{
    for (const auto& entry : kPlatformMathCases)
        if (entry.pack == pack && entry.identifier == identifier &&
            (entry.caseName.empty() || entry.caseName == caseName))
            return true;
    return false;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDenormMin = std::numeric_limits<float>::denorm_min();
constexpr float kDenormLarge = std::numeric_limits<float>::min() * 0.5f;

// Builds a line from pieces. (Chains of operator+ on temporary strings set off a false -Wrestrict
// warning in GCC 12 at -O3.)
template <class... Parts>
std::string concat(const Parts&... parts)
{
    std::string text;
    (text.append(std::string_view(parts)), ...);
    return text;
}

std::string hex32(std::uint32_t bits)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(bits));
    return text;
}

std::string hexBytes(const semhost::Bytes& bytes)
{
    std::string text = bytes.empty() ? "-" : "";
    for (const auto byte : bytes)
    {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(byte));
        text += pair;
    }
    return text;
}

// A case's lines, written with the case's marker in front of each.
class CaseWriter
{
public:
    CaseWriter(std::ostream& out, bool platformMath) : out_(out), marker_(platformMath ? "~" : "") {}
    void line(const std::string& text) { out_ << marker_ << text << '\n'; }

private:
    std::ostream& out_;
    std::string marker_;
};

// ------------------------------------------------------------------------------------------------
// Audio modules

// Input signals, all made from integers and exact float operations so both builds generate the same
// bits without relying on any math function.
enum class Signal
{
    Silence,  // constant 0.0, static
    Constant, // constant 0.75, static
    Ramp,     // streaming
    Noise,    // streaming, uniform in [-1, 1)
    Specials, // streaming: NaN, infinities, denormals, signed zeros, extremes
    Impulse,  // one streaming sample of 1.0, then static 0.0
};

const char* signalName(Signal signal)
{
    switch (signal)
    {
    case Signal::Silence:
        return "silence";
    case Signal::Constant:
        return "constant";
    case Signal::Ramp:
        return "ramp";
    case Signal::Noise:
        return "noise";
    case Signal::Specials:
        return "specials";
    case Signal::Impulse:
        return "impulse";
    }
    return "?";
}

semhost::AudioInput makeInput(Signal signal, std::int64_t length, std::uint32_t seed)
{
    static constexpr float specials[] = {0.0f,
                                         -0.0f,
                                         kNaN,
                                         kInf,
                                         -kInf,
                                         kDenormMin,
                                         -kDenormMin,
                                         kDenormLarge,
                                         1.0f,
                                         -1.0f,
                                         std::numeric_limits<float>::max(),
                                         -std::numeric_limits<float>::max(),
                                         std::numeric_limits<float>::min(),
                                         0.5f,
                                         -0.25f,
                                         1e-30f,
                                         -kNaN,
                                         3.0f};
    semhost::AudioInput input;
    const auto count = static_cast<std::size_t>(length);
    switch (signal)
    {
    case Signal::Silence:
        input.constant = 0.0f;
        break;
    case Signal::Constant:
        input.constant = 0.75f;
        break;
    case Signal::Ramp:
        for (std::size_t n = 0; n < count; ++n)
            input.samples.push_back(static_cast<float>(static_cast<std::int64_t>(n + seed) % 200 - 100) *
                                    0.01f);
        break;
    case Signal::Noise:
    {
        std::uint32_t state = 0x12345678u ^ (seed * 0x9E3779B9u);
        for (std::size_t n = 0; n < count; ++n)
        {
            state = state * 1664525u + 1013904223u;
            // 24 random bits into [-1, 1): exact in a float.
            input.samples.push_back(static_cast<float>(static_cast<std::int32_t>(state >> 8) - 0x800000) /
                                    8388608.0f);
        }
        break;
    }
    case Signal::Specials:
        for (std::size_t n = 0; n < count; ++n)
            input.samples.push_back(specials[(n + seed) % std::size(specials)]);
        break;
    case Signal::Impulse:
        input.samples.push_back(1.0f);
        break;
    }
    return input;
}

// Values a control pin is set to in turn; the float table holds the values a module must survive.
std::vector<semhost::Bytes> controlValues(const semhost::PinDescription& pin)
{
    std::vector<semhost::Bytes> values;
    switch (pin.type)
    {
    case semhost::PinType::Float:
        for (const float value : {1.0f, 0.5f, 0.0f, -1.0f, 0.995f, 10.0f, -0.0f, kDenormMin, kNaN, 1e6f, kInf,
                                  0.001f, -kInf, 100.0f, 2.5f})
            values.push_back(semhost::floatBytes(value));
        break;
    case semhost::PinType::Int:
        for (const std::int32_t value :
             {1, 0, 2, 3, -1, 7, 100, 48000, std::numeric_limits<std::int32_t>::max(),
              std::numeric_limits<std::int32_t>::min(), 10})
            values.push_back(semhost::intBytes(value));
        break;
    case semhost::PinType::List:
    {
        // Every item, then one past each end: a list pin accepts any int.
        const auto items = static_cast<std::int32_t>(pin.items.size());
        for (std::int32_t item = 0; item < items; ++item)
            values.push_back(semhost::intBytes(item));
        values.push_back(semhost::intBytes(items));
        values.push_back(semhost::intBytes(-1));
        break;
    }
    case semhost::PinType::Bool:
        values.push_back(semhost::boolBytes(true));
        values.push_back(semhost::boolBytes(false));
        break;
    case semhost::PinType::Text:
        values.push_back(semhost::textBytes(u"abc"));
        values.push_back(semhost::textBytes(u""));
        break;
    case semhost::PinType::Blob:
        values.push_back(semhost::Bytes{1, 2, 3});
        values.push_back(semhost::Bytes{});
        break;
    case semhost::PinType::Audio:
        break;
    }
    return values;
}

struct AudioCase
{
    std::string name;
    std::int32_t blockSize = 64;
    std::int64_t length = 256;
    std::int64_t inputLength = 0; // samples of a streaming signal; after them the input is static 0.0
    Signal signal = Signal::Silence;
    bool controlChanges = false; // change every control pin at several positions
    bool flushDenormals = false;
    semhost::CreationRequest request = semhost::CreationRequest::ThenSetHost;
};

std::vector<AudioCase> audioCases()
{
    std::vector<AudioCase> cases;
    cases.push_back({"defaults_silence", 64, 256, 0, Signal::Silence});
    cases.push_back({"constant_input", 64, 256, 0, Signal::Constant});
    cases.push_back({"ramp_stops_mid_block", 64, 320, 200, Signal::Ramp});
    cases.push_back({"noise", 64, 256, 256, Signal::Noise});
    cases.push_back({"special_values", 64, 256, 192, Signal::Specials});
    cases.push_back({"special_values_flushed", 64, 128, 128, Signal::Specials, false, true});
    cases.push_back({"impulse_then_settle", 64, 512, 1, Signal::Impulse});
    cases.push_back({"noise_with_control_changes", 64, 400, 300, Signal::Noise, true});
    cases.push_back({"specials_with_control_changes", 32, 200, 150, Signal::Specials, true});
    cases.push_back({"odd_blocks_with_control_changes", 17, 120, 90, Signal::Ramp, true});
    cases.push_back({"single_sample_blocks", 1, 40, 30, Signal::Noise, true});
    cases.push_back(
        {"created_with_host", 64, 128, 100, Signal::Noise, false, false, semhost::CreationRequest::WithHost});
    return cases;
}

// Sample positions where control values change: the block edges and their neighbours, where an event
// splits a block, and the last sample.
std::vector<std::int64_t> changePositions(const AudioCase& c)
{
    const std::int64_t b = c.blockSize;
    std::vector<std::int64_t> positions = {0, 1, b - 1, b, b + 1, 2 * b + b / 2, c.length - 1};
    std::erase_if(positions, [&](std::int64_t p) { return p < 0 || p >= c.length; });
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

void digestAudioCase(std::ostream& out, semhost::Pack& pack, const std::string& packName,
                     const semhost::ModuleDescription& module, const AudioCase& c)
{
    CaseWriter writer(out, isPlatformMath(packName, module.identifier, c.name));
    writer.line(concat("case ", packName, " ", module.identifier, " ", c.name, " block ",
                       std::to_string(c.blockSize), " length ", std::to_string(c.length), " signal ",
                       signalName(c.signal)));

    semhost::RenderRequest request;
    request.settings.blockSize = c.blockSize;
    request.settings.request = c.request;
    request.length = c.length;
    request.flushDenormals = c.flushDenormals;

    const auto pins = module.listedPins();
    std::uint32_t audioInput = 0;
    std::int32_t controlPin = 0;
    const auto positions = changePositions(c);
    for (const auto& pin : pins)
    {
        if (pin.direction == semhost::PinDirection::Out)
        {
            if (pin.type == semhost::PinType::Audio)
                request.outputs.push_back(pin.index);
            continue;
        }
        if (pin.type == semhost::PinType::Audio)
        {
            // Each input its own stretch of the signal, so that swapped inputs show.
            request.inputs[pin.index] = makeInput(c.signal, c.inputLength, 37u * audioInput++);
            continue;
        }
        if (!c.controlChanges)
            continue;
        const auto values = controlValues(pin);
        if (values.empty())
            continue;
        for (std::size_t k = 0; k < positions.size(); ++k)
            request.sets.push_back({pin.index, positions[k],
                                    values[(k + static_cast<std::size_t>(controlPin)) % values.size()]});
        ++controlPin;
    }

    semhost::RenderResult result;
    try
    {
        result = semhost::render(pack, module.identifier, request);
    }
    catch (const std::exception& error)
    {
        writer.line(concat("  error ", error.what()));
        throw;
    }

    for (const auto& [pin, samples] : result.outputs)
    {
        constexpr std::size_t perLine = 16;
        for (std::size_t start = 0; start < samples.size(); start += perLine)
        {
            std::string text = concat("  out ", std::to_string(pin), " @", std::to_string(start), ":");
            for (std::size_t n = start; n < std::min(samples.size(), start + perLine); ++n)
                text += concat(" ", hex32(std::bit_cast<std::uint32_t>(samples[n])));
            writer.line(text);
        }
    }
    std::string streaming = "  streaming:";
    for (const auto& report : result.streaming)
        streaming += concat(" ", std::to_string(report.pin), "@", std::to_string(report.sample),
                            report.streaming ? "=on" : "=off");
    writer.line(streaming);
    std::string controls = "  controls:";
    for (const auto& output : result.controls)
        controls += concat(" ", std::to_string(output.pin), "@", std::to_string(output.sample), "=",
                           hexBytes(output.value));
    writer.line(controls);
    std::string sleep = "  sleep:";
    for (const auto sample : result.sleep)
        sleep += concat(" ", std::to_string(sample));
    writer.line(sleep);
}

// ------------------------------------------------------------------------------------------------
// GUI modules

std::vector<semhost::Bytes> guiValues(const semhost::PinDescription& pin)
{
    std::vector<semhost::Bytes> values;
    switch (pin.type)
    {
    case semhost::PinType::Float:
    case semhost::PinType::Audio:
        for (const float value : {1.5f, 0.0f, -2.25f, 100.0f, -0.0f, kNaN, kInf, -kInf, kDenormMin, 1e30f,
                                  0.001f, 3.14159f, -1.0f, 0.5f, 12.0f})
            values.push_back(semhost::floatBytes(value));
        break;
    case semhost::PinType::Int:
    case semhost::PinType::List:
        for (const std::int32_t value : {1, 0, -1, 7, 42, 1000, std::numeric_limits<std::int32_t>::max(),
                                         std::numeric_limits<std::int32_t>::min(), 123456, 3, -250, 9})
            values.push_back(semhost::intBytes(value));
        break;
    case semhost::PinType::Bool:
        values.push_back(semhost::boolBytes(true));
        values.push_back(semhost::boolBytes(false));
        values.push_back(semhost::boolBytes(true));
        break;
    case semhost::PinType::Text:
        for (const std::u16string_view text :
             {std::u16string_view(u"Hello World"), std::u16string_view(u""), std::u16string_view(u"abc"),
              std::u16string_view(u"  two  words "), std::u16string_view(u"12.5"), std::u16string_view(u"-3"),
              std::u16string_view(u"0042"), std::u16string_view(u"\u00e9t\u00e9 \U0001F600"),
              std::u16string_view(u"a\u0000b", 3), std::u16string_view(u"\xD800 lone"),
              std::u16string_view(u"WORLD"), std::u16string_view(u"o")})
            values.push_back(semhost::textBytes(text));
        break;
    case semhost::PinType::Blob:
        values.push_back(semhost::Bytes{1, 2, 3});
        values.push_back(semhost::Bytes{});
        values.push_back(semhost::Bytes{0});
        values.push_back(semhost::Bytes{0xff, 0xfe, 0x00, 0x80, 0x7f});
        values.push_back(semhost::Bytes{1, 2, 4});
        break;
    }
    return values;
}

// ------------------------------------------------------------------------------------------------
// Drawing modules: what a GUI module offering IMpGraphics asks the graphics host and paints, every
// call with its arguments and floats as bits. Modules that do not draw add no lines here.

// The drawing calls since the last look, appended to a step's line (nothing when there were none).
std::string drawingCallsSince(semhost::GraphicsHost& graphics)
{
    std::string text;
    for (const auto& call : graphics.takeCalls())
        text += concat(" [", semhost::describe(call, true), "]");
    return text;
}

void digestDrawing(CaseWriter& writer, semhost::GuiSession& session, semhost::GraphicsHost& graphics)
{
    void* graphicsInterface = nullptr;
    if (session.queryInterface(gmpi_gui_api::MP_IID_GRAPHICS, &graphicsInterface) != gmpi::MP_OK ||
        graphicsInterface == nullptr)
        return;
    static_cast<gmpi::IMpUnknown*>(graphicsInterface)->release();
    semhost::DrawingView view(session);

    for (const semhost::MpSize available : {semhost::MpSize{200.0f, 100.0f}, {0.5f, -3.0f}, {kNaN, kInf}})
    {
        semhost::MpSize desired{0.0f, 0.0f};
        const auto answer = view.measure(available, desired);
        writer.line(concat("  measure ", hex32(std::bit_cast<std::uint32_t>(available.width)), " ",
                           hex32(std::bit_cast<std::uint32_t>(available.height)), " ", std::to_string(answer),
                           " -> ", hex32(std::bit_cast<std::uint32_t>(desired.width)), " ",
                           hex32(std::bit_cast<std::uint32_t>(desired.height))));
    }
    // Each render before its line is built, as an argument's calls could come in any order.
    const auto unarranged = graphics.render(view);
    writer.line(
        concat("  render unarranged ", std::to_string(unarranged), " ->", drawingCallsSince(graphics)));
    const semhost::MpRect rectangles[] = {
        {0.0f, 0.0f, 200.0f, 100.0f}, {0.0f, 0.0f, 200.0f, 100.0f}, {0.0f, 0.0f, 15.0f, 37.0f},
        {10.0f, 5.0f, 95.5f, 60.25f}, {0.0f, 0.0f, kInf, kNaN},     {50.0f, 40.0f, -10.0f, 30.0f},
    };
    for (const auto& rect : rectangles)
    {
        const auto arranged = view.arrange(rect);
        writer.line(concat("  arrange ", std::to_string(arranged), " ->", drawingCallsSince(graphics)));
        const auto rendered = graphics.render(view);
        writer.line(concat("  render ", std::to_string(rendered), " ->", drawingCallsSince(graphics)));
    }
}

// ------------------------------------------------------------------------------------------------

void digestGuiModule(std::ostream& out, semhost::Pack& pack, const std::string& packName,
                     const semhost::ModuleDescription& module)
{
    constexpr std::string_view caseName = "script";
    CaseWriter writer(out, isPlatformMath(packName, module.identifier, caseName));
    writer.line(concat("case ", packName, " ", module.identifier, " ", caseName, " subtype ",
                       std::to_string(module.subtype)));

    semhost::GraphicsHost graphics;
    semhost::GuiSettings settings;
    settings.graphicsHost = graphics.unknown();
    semhost::GuiSession session(pack, module.identifier, settings);
    auto flush = [&](const std::string& step)
    {
        std::string text = concat("  ", step, " ->");
        for (const auto& sent : session.takeTransmissions())
            text += concat(" ", std::to_string(sent.pin), ":", std::to_string(sent.voice), "=",
                           hexBytes(sent.value));
        writer.line(text + drawingCallsSince(graphics));
    };

    for (const auto& pin : module.pins)
        session.setPin(pin.index, pin.defaultValue);
    flush(concat("initialize ", std::to_string(session.initialize())));

    // Rounds over every pin, outputs included (a value the host writes into an output travels back).
    // Pins start at different places of their tables so that pins of one kind differ.
    constexpr std::size_t rounds = 12;
    for (std::size_t round = 0; round < rounds; ++round)
    {
        for (std::size_t p = 0; p < module.pins.size(); ++p)
        {
            const auto& pin = module.pins[p];
            const auto values = guiValues(pin);
            if (values.empty())
                continue;
            const auto& value = values[(round + p) % values.size()];
            const auto set = session.setPin(pin.index, value);
            const auto notified = session.notifyPin(pin.index);
            flush(concat("set ", std::to_string(pin.index), "=", hexBytes(value), " ", std::to_string(set),
                         " notify ", std::to_string(notified)));
        }
    }
    // Pins made on demand: sets out of order, so that one set makes the pins below it and a later one
    // fills a pin made earlier.
    if (const auto& made = module.onDemandPins)
    {
        const auto values = guiValues(made->pin);
        const std::int32_t offsets[] = {3, 0, 5, 3, 1};
        for (std::size_t n = 0; n < std::size(offsets) && !values.empty(); ++n)
        {
            const std::int32_t index = made->first + std::min(offsets[n], made->last - made->first);
            const auto& value = values[n % values.size()];
            const auto set = session.setPin(index, value);
            const auto notified = session.notifyPin(index);
            flush(concat("set ", std::to_string(index), "=", hexBytes(value), " ", std::to_string(set),
                         " notify ", std::to_string(notified)));
        }
    }
    // An undeclared pin: both operations must refuse it and nothing may be sent.
    const std::int32_t lastMade = module.onDemandPins ? module.onDemandPins->last : 0;
    const std::int32_t undeclared =
        lastMade >= 1000 && lastMade < std::numeric_limits<std::int32_t>::max() ? lastMade + 1 : 1000;
    const auto set = session.setPin(undeclared, semhost::intBytes(1));
    const auto notified = session.notifyPin(undeclared);
    flush(concat("set ", std::to_string(undeclared), " ", std::to_string(set), " notify ",
                 std::to_string(notified)));

    digestDrawing(writer, session, graphics);
}

// ------------------------------------------------------------------------------------------------
// GUI grids
//
// The rounds above meet each value with only a few others. Here every two numeric pins of a GUI module
// (float, int or list, outputs included) are crossed over a grid of values, so that every item of a
// list pin meets every value of the other pins (each function of a selector on every argument) and the
// coordinates of a converter meet in every combination. Each pair is a case of its own, on a fresh
// instance, so that a platform-math entry can name exactly the pairs it concerns.

std::vector<semhost::Bytes> gridValues(const semhost::PinDescription& pin)
{
    std::vector<semhost::Bytes> values;
    switch (pin.type)
    {
    case semhost::PinType::Float:
        for (const float value :
             {0.0f,    -0.0f,      1.0f,       -1.0f,      0.5f,  -2.5f,     3.0f,  0.001f,    0.1f,
              0.7f,    1.5707964f, 3.1415927f, 6.2831855f, 10.0f, -45.6789f, 90.0f, 180.0f,    -270.0f,
              1000.0f, 12345.678f, 88.7f,      1e30f,      kNaN,  kInf,      -kInf, kDenormMin})
            values.push_back(semhost::floatBytes(value));
        break;
    case semhost::PinType::Int:
        for (const std::int32_t value :
             {0, 1, -1, 7, 90, -90, 360, 500, 17, -1234, 9999999, 10000000,
              std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()})
            values.push_back(semhost::intBytes(value));
        break;
    case semhost::PinType::List:
    {
        // Every item, then one past each end.
        const auto items = static_cast<std::int32_t>(pin.items.size());
        for (std::int32_t item = -1; item <= items; ++item)
            values.push_back(semhost::intBytes(item));
        break;
    }
    default:
        break;
    }
    return values;
}

void digestGuiGrids(std::ostream& out, semhost::Pack& pack, const std::string& packName,
                    const semhost::ModuleDescription& module)
{
    std::vector<const semhost::PinDescription*> numeric;
    for (const auto& pin : module.pins)
        if (!gridValues(pin).empty())
            numeric.push_back(&pin);

    for (std::size_t first = 0; first < numeric.size(); ++first)
    {
        for (std::size_t second = first + 1; second < numeric.size(); ++second)
        {
            const auto& pinA = *numeric[first];
            const auto& pinB = *numeric[second];
            const std::string caseName = concat("grid ", pinA.name, " ", pinB.name);
            CaseWriter writer(out, isPlatformMath(packName, module.identifier, caseName));
            writer.line(concat("case ", packName, " ", module.identifier, " ", caseName));

            semhost::GuiSession session(pack, module.identifier);
            for (const auto& pin : module.pins)
                session.setPin(pin.index, pin.defaultValue);
            session.takeTransmissions();
            auto step = [&](const semhost::PinDescription& pin, const semhost::Bytes& value)
            {
                session.setPin(pin.index, value);
                session.notifyPin(pin.index);
                std::string text;
                for (const auto& sent : session.takeTransmissions())
                    text += concat(" ", std::to_string(sent.pin), "=", hexBytes(sent.value));
                return text;
            };
            for (const auto& valueA : gridValues(pinA))
            {
                writer.line(concat("  ", hexBytes(valueA), " ->", step(pinA, valueA)));
                for (const auto& valueB : gridValues(pinB))
                    writer.line(
                        concat("  ", hexBytes(valueA), " ", hexBytes(valueB), " ->", step(pinB, valueB)));
            }
        }
    }
}

int usage()
{
    std::cerr << "usage: pack_digest [--output FILE] PACK.sem...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> packPaths;
    std::string outputPath;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        if (arg == "--output" && i + 1 < argc)
            outputPath = argv[++i];
        else if (!arg.empty() && arg[0] == '-')
            return usage();
        else
            packPaths.emplace_back(arg);
    }
    if (packPaths.empty())
        return usage();

    std::ofstream file;
    if (!outputPath.empty())
    {
        file.open(outputPath, std::ios::binary);
        if (!file)
        {
            std::cerr << "pack_digest: cannot write " << outputPath << "\n";
            return 1;
        }
    }
#if defined(_WIN32)
    // Text mode would turn every '\n' into "\r\n", and the digests must match byte for byte.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::ostream& out = outputPath.empty() ? std::cout : file;

    int failures = 0;
    int modules = 0;
    for (const auto& packPath : packPaths)
    {
        const std::string packName = std::filesystem::path(packPath).stem().string();
        try
        {
            semhost::Pack pack(packPath);
            out << "pack " << packName << " modules " << pack.modules().size() << '\n';
            for (const auto& registered : pack.modules())
            {
                ++modules;
                try
                {
                    const auto& module = pack.module(registered.identifier, registered.subtype);
                    if (registered.subtype == 0)
                        for (const auto& c : audioCases())
                            digestAudioCase(out, pack, packName, module, c);
                    else
                    {
                        digestGuiModule(out, pack, packName, module);
                        digestGuiGrids(out, pack, packName, module);
                    }
                }
                catch (const std::exception& error)
                {
                    out << "error " << packName << " " << registered.identifier << ": " << error.what()
                        << '\n';
                    std::cerr << "pack_digest: " << packName << " " << registered.identifier << ": "
                              << error.what() << "\n";
                    ++failures;
                }
            }
        }
        catch (const std::exception& error)
        {
            std::cerr << "pack_digest: " << packPath << ": " << error.what() << "\n";
            ++failures;
        }
    }
    out.flush();
    if (!out)
    {
        std::cerr << "pack_digest: writing the digest failed\n";
        return 1;
    }
    std::cerr << "pack_digest: " << modules << " modules of " << packPaths.size() << " packs, " << failures
              << " failures\n";
    return failures == 0 ? 0 : 1;
}
