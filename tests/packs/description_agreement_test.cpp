// Each pack's description and its code agree, module by module and pin by pin. Driven by what the
// factory registers and what the description lists, so a module that a later change adds is checked
// without new test code.
#include "pack_fixture.h"

#include "semhost/audio_host.h"
#include "semhost/error.h"
#include "semhost/gui_host.h"

#include "gmpi/mp_api.h"

#include <gtest/gtest.h>

#include "dsp_render.h"

#include "semhost/render.h"
#include "semhost/value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace semhost
{
// For the messages of failed expectations.
std::ostream& operator<<(std::ostream& out, const DeclaredPin& pin)
{
    return out << "pin " << pin.index << " direction " << pin.direction << " data type " << pin.datatype;
}
} // namespace semhost

namespace
{

using semhost::DeclaredPin;
using semhost::ModuleDescription;
using semhost::PinDescription;

struct PackCase
{
    const char* name;
    semhost::Pack& (*pack)();
};

void PrintTo(const PackCase& packCase, std::ostream* out)
{
    *out << packCase.name;
}

class DescriptionAgreement : public testing::TestWithParam<PackCase>
{
protected:
    semhost::Pack& pack() const { return GetParam().pack(); }
};

std::string named(const std::string& identifier, std::int32_t subtype)
{
    return "'" + identifier + "' (subtype " + std::to_string(subtype) + ")";
}

TEST_P(DescriptionAgreement, every_registered_module_is_described_and_every_described_one_registered)
{
    const auto& registered = pack().modules();
    const auto& described = pack().description().modules;
    ASSERT_FALSE(registered.empty());
    for (const auto& module : registered)
        EXPECT_NE(pack().description().find(module.identifier, module.subtype), nullptr)
            << named(module.identifier, module.subtype) << " is registered but not described";
    for (const auto& module : described)
        EXPECT_TRUE(std::any_of(registered.begin(), registered.end(),
                                [&](const auto& entry) {
                                    return entry.identifier == module.identifier &&
                                           entry.subtype == module.subtype;
                                }))
            << named(module.identifier, module.subtype) << " is described but not registered";
}

TEST_P(DescriptionAgreement, no_identifier_is_used_twice_whatever_the_subtype)
{
    std::set<std::string> registered;
    for (const auto& module : pack().modules())
        EXPECT_TRUE(registered.insert(module.identifier).second)
            << module.identifier << " is registered twice";
    std::set<std::string> described;
    for (const auto& module : pack().description().modules)
        EXPECT_TRUE(described.insert(module.identifier).second) << module.identifier << " is described twice";
}

// What the module must report for a described pin. A GUI pin has no list kind of its own: a list is
// an int there. Nor a direction: that is the description's alone.
DeclaredPin expectedPin(const PinDescription& pin, bool gui)
{
    DeclaredPin expected;
    expected.index = pin.index;
    expected.datatype =
        gui && pin.type == semhost::PinType::List ? gmpi::MP_INT32 : semhost::pinDatatypeCode(pin.type);
    expected.direction =
        gui ? gmpi::MP_UNDIRECTED : (pin.direction == semhost::PinDirection::In ? gmpi::MP_IN : gmpi::MP_OUT);
    return expected;
}

void expectSamePins(const std::vector<PinDescription>& described, const std::vector<DeclaredPin>& declared,
                    bool gui)
{
    std::map<std::int32_t, DeclaredPin> byIndex;
    for (const auto& pin : declared)
        byIndex[pin.index] = pin;
    for (const auto& pin : described)
    {
        const auto found = byIndex.find(pin.index);
        if (found == byIndex.end())
        {
            ADD_FAILURE() << semhost::pinLabel(pin) << " is described but the module does not declare it";
            continue;
        }
        EXPECT_EQ(found->second, expectedPin(pin, gui))
            << semhost::pinLabel(pin) << " is described as " << semhost::pinTypeName(pin.type);
        byIndex.erase(found);
    }
    for (const auto& [index, pin] : byIndex)
        ADD_FAILURE() << "the module declares " << pin << ", which the description does not list";
}

// Indices a host might try that name no described pin: one below the first, the gaps, a few above.
std::vector<std::int32_t> undescribedIndices(const std::vector<PinDescription>& pins)
{
    std::set<std::int32_t> described;
    for (const auto& pin : pins)
        described.insert(pin.index);
    const std::int32_t highest = described.empty() ? -1 : *described.rbegin();
    std::vector<std::int32_t> indices;
    for (std::int32_t index = -1; index <= highest + 4; ++index)
        if (!described.count(index))
            indices.push_back(index);
    return indices;
}

void expectAudioModuleAgrees(semhost::Pack& pack, const ModuleDescription& module)
{
    // The session hands every described audio pin its buffer and fails when one is refused.
    semhost::AudioSession session(pack, module.identifier);
    const auto declared = session.declaredPins();
    ASSERT_TRUE(declared.has_value()) << "the module lists no pins";
    expectSamePins(session.pins(), *declared, false);
    static float scratch[1 << 12];
    for (const auto index : undescribedIndices(session.pins()))
        EXPECT_EQ(session.setBuffer(index, scratch), gmpi::MP_FAIL) << "pin " << index << " took a buffer";
}

void expectGuiModuleAgrees(semhost::Pack& pack, const ModuleDescription& module)
{
    semhost::GuiSession session(pack, module.identifier);
    // Set first: a module that makes pins on demand has made the described ones then.
    for (const auto& pin : module.pins)
        EXPECT_EQ(session.setPin(pin.index, pin.defaultValue), gmpi::MP_OK)
            << semhost::pinLabel(pin) << " refused its default";
    const auto declared = session.declaredPins();
    ASSERT_TRUE(declared.has_value()) << "the module lists no pins";
    expectSamePins(module.pins, *declared, true);
    // Notify rather than set: set pin may make a pin where there was none.
    for (const auto index : undescribedIndices(module.pins))
        EXPECT_EQ(session.notifyPin(index), gmpi::MP_FAIL) << "pin " << index << " took a notification";
}

TEST_P(DescriptionAgreement, every_described_pin_is_declared_with_its_kind_and_no_other_pin_is_accepted)
{
    for (const auto& registered : pack().modules())
    {
        const ModuleDescription* module =
            pack().description().find(registered.identifier, registered.subtype);
        if (module == nullptr)
            continue; // reported by the test above
        SCOPED_TRACE(named(module->identifier, module->subtype));
        try
        {
            if (module->subtype == gmpi::MP_SUB_TYPE_AUDIO)
                expectAudioModuleAgrees(pack(), *module);
            else
                expectGuiModuleAgrees(pack(), *module);
        }
        catch (const semhost::Error& error)
        {
            ADD_FAILURE() << error.what();
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// What the description's units, scales, roles and classes promise a user, measured on the modules.

// One render of a DSP module, its pins named as the description names them.
struct Scene
{
    const char* module;
    float rate = 48000.0f;
    std::int64_t length = 48000;
    std::map<std::string, semhost::AudioInput> inputs;
    std::vector<std::pair<std::string, std::string>>
        sets; // at sample 0, values as the command line writes them
};

semhost::RenderResult play(const Scene& scene)
{
    auto& pack = packtest::dspPack();
    const auto* module = pack.description().find(scene.module, 0);
    if (module == nullptr)
        throw semhost::Error(std::string("no module ") + scene.module);
    const auto pins = module->listedPins();
    semhost::RenderRequest request;
    request.settings.sampleRate = scene.rate;
    request.length = scene.length;
    // A setting that is an audio pin holds its default as a user's knob would, unless given.
    for (const auto& pin : pins)
        if (pin.controlSignal && pin.direction == semhost::PinDirection::In)
            request.inputs[pin.index] = packtest::constant(packtest::floatFrom(pin.defaultValue));
    for (const auto& [name, input] : scene.inputs)
        request.inputs[semhost::findPin(pins, name, scene.module).index] = input;
    for (const auto& [name, value] : scene.sets)
    {
        const auto& pin = semhost::findPin(pins, name, scene.module);
        if (pin.type == semhost::PinType::Audio)
            request.inputs[pin.index] = packtest::constant(std::stof(value));
        else
            request.sets.push_back({pin.index, 0, semhost::parseValue(pin.type, value, &pin.items)});
    }
    for (const auto& pin : pins)
        if (pin.direction == semhost::PinDirection::Out && pin.type == semhost::PinType::Audio)
            request.outputs.push_back(pin.index);
    return semhost::render(pack, scene.module, request);
}

const std::vector<float>& outputOf(const semhost::RenderResult& result, const char* module, const char* name)
{
    const auto* described = packtest::dspPack().description().find(module, 0);
    return result.outputs.at(semhost::findPin(described->listedPins(), name, module).index);
}

// The first sample from `from` on at which `holds` is true; -1 when there is none.
template <class Test>
std::int64_t firstWhere(const std::vector<float>& samples, std::int64_t from, Test holds)
{
    for (auto n = static_cast<std::size_t>(from); n < samples.size(); ++n)
        if (holds(samples[n]))
            return static_cast<std::int64_t>(n);
    return -1;
}

std::vector<float> held(std::int64_t length, std::int64_t switchAt, float before, float after)
{
    std::vector<float> samples(static_cast<std::size_t>(length), after);
    std::fill_n(samples.begin(), switchAt, before);
    return samples;
}

// n + 1 at sample n.
std::vector<float> ramp(std::int64_t length)
{
    std::vector<float> samples;
    for (std::int64_t n = 0; n < length; ++n)
        samples.push_back(static_cast<float>(n + 1));
    return samples;
}

// Records `recorded` samples of 0.5, then plays; the samples played, counted from the play command.
std::int64_t playedSamples(const char* module, std::int64_t recorded,
                           std::vector<std::pair<std::string, std::string>> sets,
                           const char* untilOutputIs = "0")
{
    const std::int64_t length = 8 * recorded;
    Scene scene{module, 48000.0f, length, {}, std::move(sets)};
    scene.inputs["Input"] = packtest::constant(0.5f);
    scene.inputs["Control"] = packtest::streamed(held(length, recorded, -1.0f, 1.0f));
    const auto rendered = play(scene);
    const auto& out = outputOf(rendered, module, "Output");
    const float stop = std::stof(untilOutputIs);
    const auto end = firstWhere(out, recorded + 1, [&](float v) { return v == stop; });
    return end - recorded;
}

struct Measured
{
    const char* module;
    const char* pin;     // the pin whose unit or scale is measured
    const char* unit;    // what the description must say of it
    const char* setting; // the value the pin is given
    float rate;
    double expected; // in samples
    double tolerance;
    std::function<std::int64_t(const char* setting, float rate)> measure;
};

void PrintTo(const Measured& c, std::ostream* out)
{
    *out << c.module << " '" << c.pin << "' = " << c.setting << " at " << c.rate << " Hz";
}

// OFF Delay, gate high on samples 0 to 99: the low samples through which Input B stays routed.
std::int64_t offDelayHold(const char* setting, float rate)
{
    const std::int64_t length =
        static_cast<std::int64_t>(std::ceil(std::stod(setting) * 0.001 * rate)) + 1000;
    Scene scene{"OFF Delay", rate, length, {}, {{"Delay Time", setting}}};
    scene.inputs["Input A"] = packtest::constant(1.0f);
    scene.inputs["Input B"] = packtest::constant(2.0f);
    scene.inputs["Gate"] = packtest::streamed(held(100, 100, 1.0f, 0.0f));
    return firstWhere(outputOf(play(scene), "OFF Delay", "Output"), 100, [](float v) { return v == 1.0f; }) -
           100;
}

// Special Delay of an impulse at sample 0, without interpolation or crossfade: where it comes out.
std::int64_t specialDelayOfImpulse(const char* setting, float rate)
{
    Scene scene{"Special Delay", rate, 6000, {}, {{"Smooth", "false"}, {"Interpolate", "false"}}};
    scene.inputs["Input"] = packtest::streamed({1.0f});
    scene.inputs["Delay"] = packtest::constant(std::stof(setting));
    return firstWhere(outputOf(play(scene), "Special Delay", "Output"), 0, [](float v) { return v > 0.5f; });
}

// Special Delay of a ramp, whose delay jumps from 100 to 200 samples at sample 1000: the samples until
// the output is the ramp delayed by 200, exactly.
std::int64_t specialDelayCrossfade(const char* setting, float rate)
{
    Scene scene{"Special Delay", rate, 4000, {}, {{"Interpolate", "false"}, {"Crossfade Length", setting}}};
    scene.inputs["Input"] = packtest::streamed(ramp(4000));
    scene.inputs["Delay"] = packtest::streamed(held(4000, 1000, 10.0f, 20.0f));
    const auto rendered = play(scene);
    const auto& out = outputOf(rendered, "Special Delay", "Output");
    std::int64_t settled = -1;
    for (std::int64_t n = 1000; n < 4000; ++n)
        if (out[static_cast<std::size_t>(n)] != static_cast<float>(n + 1 - 200))
            settled = n + 1;
    return settled - 1000;
}

// A glider in fixed time, its input stepping from 0 to 1 at sample 0 (and, for `Fall Time`, back to 0
// at sample 100000): the samples until the output is the input.
std::function<std::int64_t(const char*, float)> glideTime(const char* module, const char* pin)
{
    return [module, pin](const char* setting, float rate)
    {
        const bool falling = std::string(pin) == "Fall Time";
        const std::int64_t from = falling ? 100000 : 0;
        const std::int64_t length =
            from + static_cast<std::int64_t>(std::stod(setting) * 10.0 * rate * 1.1) + 100;
        Scene scene{module, rate, length, {}, {}};
        scene.inputs["Input"] = packtest::streamed(held(length, from, 1.0f, falling ? 0.0f : 1.0f));
        scene.inputs[pin] = packtest::constant(std::stof(setting));
        if (falling)
            scene.inputs["Rise Time"] = packtest::constant(0.0001f);
        const float target = falling ? 0.0f : 1.0f;
        return firstWhere(outputOf(play(scene), module, "Output"), from,
                          [&](float v) { return v == target; }) -
               from;
    };
}

std::int64_t recordedLength(const char* setting, float)
{
    const std::int64_t recorded = std::stoll(setting);
    Scene scene{"AudioBuffer2", 48000.0f, 2 * recorded, {}, {}};
    scene.inputs["Input"] = packtest::constant(0.5f);
    scene.inputs["Control"] = packtest::streamed(held(2 * recorded, recorded, -1.0f, 1.0f));
    // The last value sent: a control output is stamped with the start of its sub-block.
    std::int32_t value = -1;
    for (const auto& control : play(scene).controls)
        if (control.pin == 7)
            std::memcpy(&value, control.value.data(), sizeof value);
    return value;
}

const Measured measuredCases[] = {
    // Delay Time in ms, over its whole logarithmic range: the sample rate's thousandth per ms.
    {"OFF Delay", "Delay Time", "ms", "10", 48000.0f, 480, 0, offDelayHold},
    {"OFF Delay", "Delay Time", "ms", "10", 96000.0f, 960, 0, offDelayHold},
    {"OFF Delay", "Delay Time", "ms", "0.1", 48000.0f, 4, 0, offDelayHold},
    {"OFF Delay", "Delay Time", "ms", "60000", 44100.0f, 2646000, 0, offDelayHold},
    // Delay in tens of samples, at any rate.
    {"Special Delay", "Delay", "10 samples", "4.8", 48000.0f, 48, 0, specialDelayOfImpulse},
    {"Special Delay", "Delay", "10 samples", "4.8", 96000.0f, 48, 0, specialDelayOfImpulse},
    {"Special Delay", "Delay", "10 samples", "500", 48000.0f, 5000, 0, specialDelayOfImpulse},
    {"Special Delay", "Crossfade Length", "samples", "512", 48000.0f, 512, 1, specialDelayCrossfade},
    {"Special Delay", "Crossfade Length", "samples", "100", 96000.0f, 100, 1, specialDelayCrossfade},
    // Glide times in tens of seconds, over their logarithmic ranges; the running sum of 32-bit steps
    // may arrive a little early or late (0.13 % early over ten seconds), a wrong unit by decades.
    {"Glider", "Glide Time", "10 s", "0.01", 48000.0f, 4800, 4, glideTime("Glider", "Glide Time")},
    {"Glider", "Glide Time", "10 s", "0.01", 96000.0f, 9600, 8, glideTime("Glider", "Glide Time")},
    {"Glider", "Glide Time", "10 s", "0.0001", 48000.0f, 48, 1, glideTime("Glider", "Glide Time")},
    {"Glider", "Glide Time", "10 s", "1", 48000.0f, 480000, 1200, glideTime("Glider", "Glide Time")},
    {"Glider2", "Rise Time", "10 s", "0.0001", 48000.0f, 48, 1, glideTime("Glider2", "Rise Time")},
    {"Glider2", "Rise Time", "10 s", "1", 44100.0f, 441000, 1200, glideTime("Glider2", "Rise Time")},
    {"Glider2", "Fall Time", "10 s", "0.0001", 48000.0f, 48, 1, glideTime("Glider2", "Fall Time")},
    {"Glider2", "Fall Time", "10 s", "1", 48000.0f, 480000, 1200, glideTime("Glider2", "Fall Time")},
    // The samplers: pitch in tens of octaves (0.1 plays twice as fast), lengths in samples.
    {"AudioBuffer", "Pitch", "10 octaves", "0.1", 48000.0f, 500, 2,
     [](const char* s, float) {
         return playedSamples("AudioBuffer", 1000, {{"Pitch", s}});
     }},
    {"AudioBuffer", "Pitch", "10 octaves", "-0.1", 48000.0f, 2000, 2,
     [](const char* s, float) {
         return playedSamples("AudioBuffer", 1000, {{"Pitch", s}});
     }},
    {"AudioBuffer2", "Pitch", "10 octaves", "0.1", 48000.0f, 500, 2,
     [](const char* s, float) {
         return playedSamples("AudioBuffer2", 1000, {{"Pitch", s}});
     }},
    {"AudioBuffer2", "Start Offset", "samples", "200", 48000.0f, 800, 2,
     [](const char* s, float) {
         return playedSamples("AudioBuffer2", 1000, {{"Start Offset", s}});
     }},
    {"AudioBuffer", "Fade Length", "samples", "100", 48000.0f, 100, 2,
     [](const char* s, float) {
         return playedSamples("AudioBuffer", 1000, {{"Fade Length", s}}, "0.5");
     }},
    {"AudioBuffer2", "Fade Length", "samples", "100", 48000.0f, 100, 2,
     [](const char* s, float) {
         return playedSamples("AudioBuffer2", 1000, {{"Fade Length", s}}, "0.5");
     }},
    {"AudioBuffer2", "Recorded Length", "samples", "1234", 48000.0f, 1234, 0, recordedLength},
};

TEST(DescribedUnits, every_unit_and_scale_measures_as_described)
{
    for (const auto& c : measuredCases)
    {
        SCOPED_TRACE(testing::PrintToString(c));
        const auto* module = packtest::dspPack().description().find(c.module, 0);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(semhost::findPin(module->listedPins(), c.pin, c.module).unit, c.unit);
        const auto measured = c.measure(c.setting, c.rate);
        EXPECT_NEAR(static_cast<double>(measured), c.expected, c.tolerance);
    }
}

// The table keeps up with the description: every pin given a unit is measured, and a logarithmic one
// at both ends of its range, where a wrong unit would show by decades.
TEST(DescribedUnits, every_pin_with_a_unit_or_a_scale_has_a_measured_case)
{
    for (const auto& module : packtest::dspPack().description().modules)
        for (const auto& pin : module.pins)
        {
            std::vector<double> settings;
            for (const auto& c : measuredCases)
                if (module.identifier == c.module && pin.name == c.pin)
                    settings.push_back(std::stod(c.setting));
            if (!pin.unit.empty())
            {
                EXPECT_FALSE(settings.empty())
                    << module.identifier << " '" << pin.name << "' in " << pin.unit;
            }
            if (!pin.logarithmic)
                continue;
            for (const auto end : {pin.minimum, pin.maximum})
            {
                const auto measuredThere = [&](double s)
                { return end && static_cast<float>(s) == static_cast<float>(*end); };
                EXPECT_TRUE(std::any_of(settings.begin(), settings.end(), measuredThere))
                    << module.identifier << " '" << pin.name << "' is not measured at " << end.value_or(-1.0);
            }
        }
}

// "role": "enable" promises that off, the module leaves its input as it is, or gives silence where it
// has none, and that on, it does something else.
TEST(DescribedRoles, an_enable_pin_off_passes_the_input_or_gives_silence)
{
    std::size_t seen = 0;
    for (const auto& module : packtest::dspPack().description().modules)
        for (const auto& pin : module.pins)
        {
            if (!pin.enables)
                continue;
            ++seen;
            SCOPED_TRACE(module.identifier + " '" + pin.name + "'");
            const semhost::PinDescription* input = nullptr;
            const semhost::PinDescription* output = nullptr;
            // The first audio input and output.
            for (const auto& other : module.pins)
            {
                if (other.type != semhost::PinType::Audio)
                    continue;
                auto& first = other.direction == semhost::PinDirection::In ? input : output;
                if (first == nullptr)
                    first = &other;
            }
            ASSERT_NE(output, nullptr);
            const auto signal = ramp(4800);
            const auto renderWith = [&](const char* enabled)
            {
                Scene scene{module.identifier.c_str(), 48000.0f, 4800, {}, {{pin.name, enabled}}};
                if (input)
                    scene.inputs[input->name] = packtest::streamed(signal);
                return outputOf(play(scene), module.identifier.c_str(), output->name.c_str());
            };
            const auto off = renderWith("false");
            const auto expected = input ? signal : std::vector<float>(signal.size(), 0.0f);
            packtest::expectSamples(off, expected, "off");
            EXPECT_NE(renderWith("true"), expected) << "on, the module does as it does off";
        }
    EXPECT_GT(seen, 0u) << "no pin of the pack has the role";
}

struct ClassCase
{
    const char* module;
    const char* moduleClass;
    const char* promise;
    std::function<void()> holds;
};

void PrintTo(const ClassCase& c, std::ostream* out)
{
    *out << c.module << " (" << c.moduleClass << "): " << c.promise;
}

double peak(const std::vector<float>& samples, std::size_t from = 0)
{
    double largest = 0.0;
    for (std::size_t n = from; n < samples.size(); ++n)
        largest = std::max(largest, std::fabs(static_cast<double>(samples[n])));
    return largest;
}

std::vector<float> alternating(std::int64_t length, float level)
{
    std::vector<float> samples;
    for (std::int64_t n = 0; n < length; ++n)
        samples.push_back(n % 2 == 0 ? level : -level);
    return samples;
}

// A highpass passes the fastest signal and removes a constant one.
std::function<void()> passesHighsAndBlocksDc(const char* module)
{
    return [module]
    {
        Scene dc{module, 48000.0f, 48000, {}, {}};
        dc.inputs["Input"] = packtest::streamed(std::vector<float>(48000, 1.0f));
        EXPECT_LT(peak(outputOf(play(dc), module, "Output"), 47000), 0.001) << "a constant input remains";
        Scene fast{module, 48000.0f, 48000, {}, {}};
        fast.inputs["Input"] = packtest::streamed(alternating(48000, 1.0f));
        EXPECT_GT(peak(outputOf(play(fast), module, "Output"), 47000), 0.9) << "the fastest signal is lost";
    };
}

const ClassCase classCases[] = {
    {"NoiseGen", "generator", "sound with no input, at the levels of its note",
     []
     {
         for (const auto& [type, least, most] : {std::tuple{"0", 0.45, 0.5}, std::tuple{"1", 1.0, 2.5}})
         {
             Scene scene{"NoiseGen", 48000.0f, 96000, {}, {{"Noise Type", type}}};
             const auto level = peak(outputOf(play(scene), "NoiseGen", "Output"));
             EXPECT_GE(level, least) << "Noise Type " << type;
             EXPECT_LE(level, most) << "Noise Type " << type;
         }
     }},
    {"DC_Blocker", "highpass", "removes a constant input, passes the fastest",
     passesHighsAndBlocksDc("DC_Blocker")},
    {"Derivator", "highpass", "removes a constant input, passes the fastest",
     passesHighsAndBlocksDc("Derivator")},
    {"Integrator", "lowpass", "gives more of a constant input than of the fastest",
     []
     {
         Scene dc{"Integrator", 48000.0f, 48000, {}, {}};
         dc.inputs["Input"] = packtest::streamed(std::vector<float>(48000, 0.001f));
         Scene fast{"Integrator", 48000.0f, 48000, {}, {}};
         fast.inputs["Input"] = packtest::streamed(alternating(48000, 0.001f));
         EXPECT_GT(peak(outputOf(play(dc), "Integrator", "Output"), 47000),
                   10.0 * peak(outputOf(play(fast), "Integrator", "Output"), 47000));
     }},
    {"MinMax", "analyser", "follows the lowest and highest input so far",
     []
     {
         // Both start from 0.0.
         const std::vector<float> input = {0.5f, -0.25f, 2.0f, 1.0f, -3.0f, 0.0f};
         Scene scene{"MinMax", 48000.0f, static_cast<std::int64_t>(input.size()), {}, {}};
         scene.inputs["Input"] = packtest::streamed(input);
         const auto result = play(scene);
         packtest::expectSamples(outputOf(result, "MinMax", "Minimum"),
                                 {0.0f, -0.25f, -0.25f, -0.25f, -3.0f, -3.0f}, "Minimum");
         packtest::expectSamples(outputOf(result, "MinMax", "Maximum"), {0.5f, 0.5f, 2.0f, 2.0f, 2.0f, 2.0f},
                                 "Maximum");
     }},
    {"OFF Delay", "delay", "a gate's end reaches the output later",
     [] { EXPECT_GT(offDelayHold("10", 48000.0f), 0); }},
    {"Special Delay", "delay", "an input reaches the output later",
     [] { EXPECT_GT(specialDelayOfImpulse("1", 48000.0f), 0); }},
};

TEST(DescribedClasses, every_module_does_what_its_class_promises)
{
    for (const auto& c : classCases)
    {
        SCOPED_TRACE(testing::PrintToString(c));
        const auto* module = packtest::dspPack().description().find(c.module, 0);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->moduleClass, c.moduleClass);
        c.holds();
    }
    // Every module described as more than a utility is in the table.
    for (const auto& module : packtest::dspPack().description().modules)
    {
        if (module.moduleClass == "utility")
            continue;
        EXPECT_TRUE(std::any_of(std::begin(classCases), std::end(classCases),
                                [&](const ClassCase& c) { return module.identifier == c.module; }))
            << module.identifier << " is described as " << module.moduleClass << " but not measured";
    }
}

INSTANTIATE_TEST_SUITE_P(Packs, DescriptionAgreement,
                         testing::Values(PackCase{"OrvexDSPModules", &packtest::dspPack},
                                         PackCase{"WQ_GUI", &packtest::guiPack}),
                         [](const auto& packCase) { return std::string(packCase.param.name); });

} // namespace
