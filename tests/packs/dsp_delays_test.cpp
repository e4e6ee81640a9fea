// OFF Delay and Special Delay, driven through the loaded OrvexDSPModules pack as a host drives them.
#include "dsp_render.h"
#include "pack_fixture.h"

#include "delays.h"

#include "semhost/audio_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using packtest::constant;
using packtest::dspPack;
using packtest::Report;
using packtest::reportsOf;
using packtest::sameBits;
using packtest::streamed;
using semhost::AudioInput;
using semhost::ControlSet;
using semhost::RenderRequest;
using semhost::RenderResult;

namespace
{

namespace off = orvex::off_delay;
namespace sd = orvex::special_delay;

// NaN is unequal to everything, itself included, so tests that feed it look at what the module
// settles on (a kept hold, a clamp limit, silence) and do not compare against this constant.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity drives the saturating conversions from both ends; the minus side is written as -kInf.
const float kInf = std::numeric_limits<float>::infinity();
// The lowest int32 serves twice: as the expected result of a saturated negative hold, and as a
// Crossfade Length for which computing N - 1 would overflow.
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// n + 1 at sample n: every sample tells where in time it came from.
std::vector<float> ramp(std::int64_t length)
{
    // Floats hold whole numbers exactly up to 2^24, far above the longest ramp here (11204
    // samples), so every value stays distinct. An output of 191.0 can only be the input of sample
    // 190.
    std::vector<float> samples;
    for (std::int64_t n = 0; n < length; ++n)
        samples.push_back(static_cast<float>(n + 1));
    return samples;
}

// Exactly representable pseudo-random samples in [-1, 1).
std::vector<float> noise(std::int64_t length, std::uint32_t seed)
{
    // The sequence depends on the seed alone, so calling this again with the same seed gives the
    // same input for the next render.
    std::vector<float> samples;
    for (std::int64_t n = 0; n < length; ++n)
    {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so this step is well defined and
        // the same on every platform.
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, 0 to 16777215; subtracting 0x800000 centres them on -8388608
        // to 8388607, and dividing by 2^23 gives -1.0 up to just under 1.0. A 24-bit integer and a
        // power-of-two division both fit a float without rounding.
        samples.push_back(static_cast<float>(static_cast<std::int32_t>(seed >> 8) - 0x800000) / 8388608.0f);
    }
    return samples;
}

// Compares one output pin of two runs, first sample by sample and then by streaming reports. The
// ASSERT macros return from this helper only, not from the calling test, so a caller looping over
// block sizes goes on to the next size after a mismatch.
void expectSameRun(const RenderResult& result, const RenderResult& reference, std::int32_t pin)
{
    // Access through at() throws if the pin was not among the requested outputs, so a wrong pin
    // does not pass as an empty match.
    const auto& out = result.outputs.at(pin);
    const auto& expected = reference.outputs.at(pin);
    // The loop below indexes both vectors with one counter, so the sizes have to agree before it
    // starts.
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t n = 0; n < out.size(); ++n)
        ASSERT_TRUE(sameBits(out[n], expected[n]))
            << "sample " << n << ": " << out[n] << " vs " << expected[n];
    // Reached only when all samples match; a difference in the audio hides any difference in the
    // reports.
    EXPECT_EQ(reportsOf(result.streaming, pin), reportsOf(reference.streaming, pin));
}

// ---------------------------------------------------------------------------------------------------
// OFF Delay

constexpr float routedA = 1.0f;
// The two inputs carry different constants that floats represent exactly, so routesOf can tell
// them apart with a plain ==. Changing one to equal the other would make routing invisible.
constexpr float routedB = 2.0f;

// A gate of `value` over the given [from, to) ranges, low elsewhere.
std::vector<float> gate(std::int64_t length, std::vector<std::pair<std::int64_t, std::int64_t>> high,
                        float value = 1.0f)
{
    // Ranges are half open and unchecked: each needs 0 <= from <= to <= length, or std::fill
    // writes outside the vector. {0, 2} sets samples 0 and 1. Ranges may overlap, since they all
    // write the same value.
    std::vector<float> samples(static_cast<std::size_t>(length), 0.0f);
    for (const auto& [from, to] : high)
        std::fill(samples.begin() + from, samples.begin() + to, value);
    return samples;
}

// One run of output samples from the same input: it begins at `from` and lasts until the next
// Route, or to the end of the render for the last one.
struct Route
{
    std::int64_t from;
    char input;
    // Needed for EXPECT_EQ on whole vectors of routes, which compares them element by element.
    bool operator==(const Route&) const = default;
};

// GoogleTest finds this operator through the type's namespace and prints a failed route as B@0
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Route& route)
{
    return out << route.input << "@" << route.from;
}

// Where the output switches between Input A (1.0) and Input B (2.0).
std::vector<Route> routesOf(const std::vector<float>& out)
{
    // Builds a run-length list: a new entry appears only where the input differs from that of the
    // last entry. Samples 2, 2, 1, 1 give {0, 'B'}, {2, 'A'}. Because the last run reaches the
    // end, comparing against an expected list also proves that no later switch happens.
    std::vector<Route> routes;
    for (std::size_t n = 0; n < out.size(); ++n)
    {
        // Any other value, such as a blend, silence or NaN, becomes '?', which no expected list
        // contains, so it fails the comparison.
        const char input = out[n] == routedB ? 'B' : out[n] == routedA ? 'A' : '?';
        if (routes.empty() || routes.back().input != input)
            routes.push_back({static_cast<std::int64_t>(n), input});
    }
    return routes;
}

// Renders one OFF Delay with the gate given as samples and the hold as timed control sets. By
// default both inputs are constants that identify themselves, so the output reads as a routing
// trace; the block-size test passes noise instead.
RenderResult renderOffDelay(std::vector<float> gateSamples, std::vector<ControlSet> delayTimes,
                            float sampleRate, std::int64_t length, AudioInput a = constant(routedA),
                            AudioInput b = constant(routedB), std::int32_t block = 64)
{
    RenderRequest request;
    request.settings.blockSize = block;
    request.settings.sampleRate = sampleRate;
    request.length = length;
    // The inputs and sets are taken by value and moved into the request, so a caller's own vectors
    // stay intact and can be used for another render.
    request.inputs[off::InputA] = std::move(a);
    request.inputs[off::InputB] = std::move(b);
    request.inputs[off::Gate] = streamed(std::move(gateSamples));
    request.sets = std::move(delayTimes);
    request.outputs = {off::Output};
    RenderResult result = semhost::render(dspPack(), "OFF Delay", request);
    // Each render made through this helper also checks the allocation count. It has to be an
    // EXPECT: an ASSERT returns without a value, which does not compile in a function that returns
    // a result.
    EXPECT_EQ(result.allocations, 0u);
    return result;
}

// A single set at sample 0, so the hold time applies from the start of the render. Cases that
// change the time midway write their own list instead.
std::vector<ControlSet> delayTime(float milliseconds)
{
    return {{off::DelayTime, 0, semhost::floatBytes(milliseconds)}};
}

// One row of the timing table: control sets, rate and gate go in, the expected routing comes out.
// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct TimingCase
{
    const char* name;
    std::vector<ControlSet> delayTimes;
    float sampleRate;
    // Its size is also the render length, so it has to reach past the last expected switch, or
    // that switch cannot be seen.
    std::vector<float> gate;
    std::vector<Route> routes;
};

// Empty on purpose: it only ties the parameter type to the suite, and TEST_P needs a fixture class
// to do so.
class OffDelayTiming : public testing::TestWithParam<TimingCase>
{
};

// The switch back to A is the first low sample plus the hold. For 10 ms at 44100 Hz, T is 441: a
// gate over 0 and 1 gives 2 + 441 = 443, and a gate on sample 0 alone gives 1 + 442 = 443. A high
// sample at 30 during a 48-sample hold restarts the count without the extra sample: 31 + 48 = 79.
// With the time changed to 0.5 ms at sample 10, the running count ends at 2 + 24 = 26.
TEST_P(OffDelayTiming, routes_input_b_for_the_hold_after_the_gate)
{
    const TimingCase& c = GetParam();
    const auto length = static_cast<std::int64_t>(c.gate.size());
    EXPECT_EQ(routesOf(renderOffDelay(c.gate, c.delayTimes, c.sampleRate, length).outputs.at(off::Output)),
              c.routes);
}

// With T the hold in samples: after a gate high on two or more samples, B through the first T low
// samples; after a gate high on one sample only, B through T + 1 of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, OffDelayTiming,
    testing::Values(
        TimingCase{"zero_hold_after_a_long_gate",
                   delayTime(0.0f),
                   48000.0f,
                   gate(100, {{0, 2}}),
                   {{0, 'B'}, {2, 'A'}}},
        TimingCase{"zero_hold_after_a_one_sample_gate",
                   delayTime(0.0f),
                   48000.0f,
                   gate(100, {{0, 1}}),
                   {{0, 'B'}, {2, 'A'}}},
        TimingCase{"ten_milliseconds_at_44k1_hold_441_samples",
                   delayTime(10.0f),
                   44100.0f,
                   gate(600, {{0, 2}}),
                   {{0, 'B'}, {443, 'A'}}},
        TimingCase{"one_sample_gate_holds_one_more",
                   delayTime(10.0f),
                   44100.0f,
                   gate(600, {{0, 1}}),
                   {{0, 'B'}, {443, 'A'}}},
        TimingCase{"gate_later_in_the_stream",
                   delayTime(1.0f),
                   48000.0f,
                   gate(200, {{10, 15}}),
                   {{0, 'A'}, {10, 'B'}, {63, 'A'}}},
        TimingCase{"high_sample_during_the_hold_restarts_it",
                   delayTime(1.0f),
                   48000.0f,
                   gate(200, {{0, 2}, {30, 31}}),
                   {{0, 'B'}, {79, 'A'}}},
        TimingCase{"negative_hold_alternates_while_the_gate_is_high",
                   delayTime(-100.0f),
                   48000.0f,
                   gate(12, {{0, 8}}),
                   {{0, 'B'}, {1, 'A'}, {2, 'B'}, {3, 'A'}, {4, 'B'}, {5, 'A'}, {6, 'B'}, {7, 'A'}}},
        TimingCase{"gate_of_exactly_one_half_is_high",
                   delayTime(0.0f),
                   48000.0f,
                   gate(50, {{0, 2}}, 0.5f),
                   {{0, 'B'}, {2, 'A'}}},
        TimingCase{"gate_just_below_one_half_is_low",
                   delayTime(0.0f),
                   48000.0f,
                   gate(50, {{0, 2}}, std::nextafter(0.5f, 0.0f)),
                   {{0, 'A'}}},
        TimingCase{"nan_gate_is_low", delayTime(0.0f), 48000.0f, gate(50, {{0, 5}}, kNaN), {{0, 'A'}}},
        // A NaN time leaves the hold as it was: 48 samples here, 0 (the initial hold) when it comes first.
        TimingCase{
            "nan_time_keeps_the_hold",
            {{off::DelayTime, 0, semhost::floatBytes(1.0f)}, {off::DelayTime, 5, semhost::floatBytes(kNaN)}},
            48000.0f,
            gate(200, {{0, 2}, {20, 22}}),
            {{0, 'B'}, {70, 'A'}}},
        TimingCase{"nan_first_keeps_the_initial_hold",
                   delayTime(kNaN),
                   48000.0f,
                   gate(100, {{0, 2}}),
                   {{0, 'B'}, {2, 'A'}}},
        TimingCase{
            "new_time_during_the_hold_applies_to_the_count_so_far",
            {{off::DelayTime, 0, semhost::floatBytes(1.0f)}, {off::DelayTime, 10, semhost::floatBytes(0.5f)}},
            48000.0f,
            gate(100, {{0, 2}}),
            {{0, 'B'}, {26, 'A'}}},
        // Holds beyond the int32 range saturate: the largest holds for as long as a test can watch, the
        // lowest behaves as any negative hold.
        TimingCase{
            "infinite_time_holds_for_ever", delayTime(kInf), 48000.0f, gate(20000, {{0, 2}}), {{0, 'B'}}},
        TimingCase{"huge_time_holds_for_ever", delayTime(1e30f), 48000.0f, gate(20000, {{0, 2}}), {{0, 'B'}}},
        TimingCase{"minus_infinite_time_alternates",
                   delayTime(-kInf),
                   48000.0f,
                   gate(6, {{0, 4}}),
                   {{0, 'B'}, {1, 'A'}, {2, 'B'}, {3, 'A'}}}),
    [](const testing::TestParamInfo<TimingCase>& c) { return std::string(c.param.name); });

// Converting a float outside the int32 range to an integer is undefined in C++, so the limits have
// to be applied before the cast. Truncation goes towards zero on both sides: 0.1 ms at 48000 Hz is
// 4.8 samples and gives 4, and -0.1 ms gives -4.
TEST(OffDelay, hold_times_convert_to_samples_truncated_and_saturated)
{
    constexpr std::int32_t intMax = std::numeric_limits<std::int32_t>::max();
    // Each row is milliseconds, sample rate, expected samples. 44739.242 ms comes to about
    // 2147483.6 samples, well inside int32, although milliseconds times rate lies next to 2^31.
    // Infinity at a rate of 0 is a NaN product, and like a NaN rate it must give 0.
    const std::tuple<float, float, std::int32_t> cases[] = {{10.0f, 44100.0f, 441},
                                                            {1.0f, 48000.0f, 48},
                                                            {0.1f, 48000.0f, 4},
                                                            {-0.1f, 48000.0f, -4},
                                                            {44739.242f, 48000.0f, 2147483},
                                                            {1e30f, 48000.0f, intMax},
                                                            {kInf, 48000.0f, intMax},
                                                            {-kInf, 48000.0f, kIntMin},
                                                            {kInf, 0.0f, 0},
                                                            {1.0f, kNaN, 0}};
    for (const auto& [milliseconds, rate, samples] : cases)
        EXPECT_EQ(off::holdSamplesFor(milliseconds, rate), samples) << milliseconds << " ms at " << rate;
}

// Signed overflow is undefined, and a count that wrapped to a negative number would look like an
// unfinished hold again. The count therefore stays at the maximum: one below it still moves up,
// and the maximum maps to itself.
TEST(OffDelay, hold_count_saturates_at_the_int32_maximum)
{
    constexpr std::int32_t intMax = std::numeric_limits<std::int32_t>::max();
    // Each pair is a count and the count expected after one more sample.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {0, 1}, {441, 442}, {intMax - 1, intMax}, {intMax, intMax}};
    for (const auto& [count, next] : cases)
        EXPECT_EQ(off::countedOneMore(count), next) << count;
}

// Checks the output's streaming reports along with the sleep request. Both cases end with all
// inputs static; what differs is the gate, which is low at the end of the first and still high at
// the end of the second, and a high gate keeps the module awake.
TEST(OffDelay, output_streams_as_the_routed_input_and_sleeps_only_when_idle_and_all_static)
{
    struct Case
    {
        const char* name;
        AudioInput a;
        AudioInput b;
        AudioInput gate;
        std::int64_t length;
        // The full list in order, repeats included: a second report with the same state at another
        // sample counts as a report of its own.
        std::vector<Report> reports;
        bool sleeps;
    };
    // A hold of zero is used for both cases, so the routing goes back to A on the first low sample
    // after a two-sample gate: B over 150 and 151, A again from 152.
    std::vector<Case> cases;
    // A streams until 100, the gate routes B (static) over 150 .. 151, the gate itself streams until 200.
    cases.push_back({"follows_a_then_b_then_a",
                     streamed(std::vector<float>(100, routedA)),
                     constant(routedB),
                     streamed(gate(200, {{150, 152}})),
                     400,
                     {{0, true}, {0, true}, {100, false}, {150, false}, {152, false}},
                     true});
    // B is routed from the first sample; the re-sync that A's first report asked for is still due and
    // follows on the next sample. B stops streaming at 300 while routed.
    cases.push_back({"b_stops_while_routed",
                     constant(routedA),
                     streamed(std::vector<float>(300, routedB)),
                     constant(1.0f),
                     1000,
                     {{0, true}, {0, true}, {1, true}, {300, false}},
                     false});
    // The reference is not const because the inputs are moved out of each case; a case can be
    // rendered once only.
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderRequest request;
        request.length = c.length;
        request.inputs[off::InputA] = std::move(c.a);
        request.inputs[off::InputB] = std::move(c.b);
        request.inputs[off::Gate] = std::move(c.gate);
        request.sets = delayTime(0.0f);
        request.outputs = {off::Output};
        const RenderResult result = semhost::render(dspPack(), "OFF Delay", request);
        EXPECT_EQ(reportsOf(result.streaming, off::Output), c.reports);
        // Only whether the module asked to sleep is compared, not at which sample.
        EXPECT_EQ(!result.sleep.empty(), c.sleeps);
        EXPECT_EQ(result.allocations, 0u);
    }
}

// Renders the same material with different block sizes and demands identical samples and reports,
// which fails if a gate edge, a new hold time or the end of an input is applied at a block's edge
// instead of at its own sample.
TEST(OffDelay, output_and_reports_do_not_depend_on_the_block_size)
{
    constexpr std::int64_t length = 1500;
    // The sets at 63 and 64 fall on the last sample of the first 64-sample block and the first of
    // the second. The values cover a normal hold (24 samples), a short one (4), a negative one
    // that alternates, a NaN that changes nothing and a longer one (96).
    const std::vector<ControlSet> times = {{off::DelayTime, 0, semhost::floatBytes(0.5f)},
                                           {off::DelayTime, 63, semhost::floatBytes(0.1f)},
                                           {off::DelayTime, 64, semhost::floatBytes(-1.0f)},
                                           {off::DelayTime, 400, semhost::floatBytes(kNaN)},
                                           {off::DelayTime, 700, semhost::floatBytes(2.0f)}};
    // The gates mix one-sample pulses with long ones. The one over 40 .. 89 is high while the time
    // changes at 63 and 64, and the one over 300 .. 419 while the NaN arrives at 400.
    const auto gateSamples = gate(
        1300, {{5, 6}, {40, 90}, {130, 131}, {150, 151}, {300, 420}, {600, 602}, {640, 641}, {1000, 1001}});
    // The noise is made afresh from fixed seeds on each call, so the block size is the only thing
    // that differs between runs. The two inputs have different lengths, 900 and 1200, and both end
    // before the render does.
    const auto render = [&](std::int32_t block)
    {
        return renderOffDelay(gateSamples, times, 48000.0f, length, streamed(noise(900, 1)),
                              streamed(noise(1200, 2)), block);
    };
    const RenderResult reference = render(64);
    // One sample per block leaves nothing for block handling to get wrong, 63 and 65 shift every
    // boundary against the reference, and 256 puts several events into one block.
    for (const std::int32_t block : {1, 2, 7, 63, 65, 256})
    {
        // The trace adds the block size to failures raised inside expectSameRun, which does not
        // know it.
        SCOPED_TRACE("block size " + std::to_string(block));
        expectSameRun(render(block), reference, off::Output);
    }
}

// ---------------------------------------------------------------------------------------------------
// Special Delay

struct DelaySetup
{
    // The defaults give a plain one-sample delay without feedback, damping or smoothing, so a test
    // sets only what it is about.
    AudioInput input = constant(0.0f);
    AudioInput delay = constant(0.1f); // one sample
    AudioInput feedback = constant(0.0f);
    AudioInput damping = constant(0.0f);
    // In samples. It matters only once `smooth` is on; with smoothing off a new delay applies at
    // once.
    std::int32_t crossfade = 8;
    bool interpolate = false;
    bool smooth = false;
    // Control changes on top of the four made at sample 0. They need not be listed in order of
    // time.
    std::vector<ControlSet> later;
    std::int64_t length = 256;
    std::int32_t block = 64;
};

// Takes the setup by const reference and copies it into the request, so a test can render one
// setup repeatedly and change only a field such as `block` in between.
RenderResult renderSpecialDelay(const DelaySetup& setup)
{
    RenderRequest request;
    request.settings.blockSize = setup.block;
    request.length = setup.length;
    request.inputs[sd::Input] = setup.input;
    request.inputs[sd::Delay] = setup.delay;
    request.inputs[sd::Feedback] = setup.feedback;
    request.inputs[sd::Damping] = setup.damping;
    // All four settings are made at sample 0, so they hold from the start of the render, with
    // Enable the last in the list.
    request.sets = {{sd::CrossfadeLength, 0, semhost::intBytes(setup.crossfade)},
                    {sd::Interpolate, 0, semhost::boolBytes(setup.interpolate)},
                    {sd::Smooth, 0, semhost::boolBytes(setup.smooth)},
                    {sd::Enable, 0, semhost::boolBytes(true)}};
    // Appended after the initial settings, so these changes do not replace them.
    request.sets.insert(request.sets.end(), setup.later.begin(), setup.later.end());
    request.outputs = {sd::Output};
    RenderResult result = semhost::render(dspPack(), "Special Delay", request);
    EXPECT_EQ(result.allocations, 0u);
    return result;
}

// Delay 1.0 (10 samples) before `at`, `after` from there on.
AudioInput delayStep(std::int64_t length, std::int64_t at, float after)
{
    // `at` must lie between 0 and length, since the fill starts there without a check. The Delay
    // input counts in tenths of the delay: 1.0 is 10 samples and 2.0 is 20.
    std::vector<float> samples(static_cast<std::size_t>(length), 1.0f);
    std::fill(samples.begin() + at, samples.end(), after);
    return streamed(std::move(samples));
}

// The curve 3t^2 - 2t^3 runs from 0 at t = 0 to 1 at t = 1, with 0.5 in the middle. Expected
// values built from it must match the module's output through sameBits, so the order of the
// operations matters: a form that is equal on paper can round differently in the last bit.
float smoothstep(float t)
{
    return (3.0f - 2.0f * t) * (t * t);
}

// The weight w belongs to the first value, which is the old tap in every use here; the second gets
// the rest. At w = 1 the result is a alone, and at w = 0 it is b. The rounding rule of smoothstep
// applies here too.
float mix(float w, float a, float b)
{
    return w * a + (1.0f - w) * b;
}

// A single output sample and the value it must have; expectAt unpacks it by position, so the order
// of the two fields matters.
struct Expected
{
    std::int64_t sample;
    float value;
};

// Checks scattered samples and reports each wrong one, since EXPECT does not stop at the first. A
// sample number beyond the render throws from at().
void expectAt(const std::vector<float>& out, const std::vector<Expected>& expected)
{
    for (const auto& [sample, value] : expected)
        EXPECT_TRUE(sameBits(out.at(static_cast<std::size_t>(sample)), value))
            << "sample " << sample << ": got " << out.at(static_cast<std::size_t>(sample)) << ", expected "
            << value;
}

// Every sample from `from` to `to` (exclusive) as `expected` says, or the first that is not.
void expectRange(const std::vector<float>& out, std::int64_t from, std::int64_t to,
                 const std::function<float(std::int64_t)>& expected)
{
    // Stops at the first mismatch, because one wrong offset would otherwise fail for thousands of
    // samples. If `from` is not below `to`, nothing is checked and the call passes.
    for (std::int64_t n = from; n < to; ++n)
        ASSERT_TRUE(sameBits(out.at(static_cast<std::size_t>(n)), expected(n)))
            << "sample " << n << ": got " << out.at(static_cast<std::size_t>(n)) << ", expected "
            << expected(n);
}

// One row of the length table: the value on the Delay input, whether fractions are interpolated,
// and where an impulse must reappear.
struct LengthCase
{
    const char* name;
    float delay;
    bool interpolate;
    std::vector<Expected> impulse; // where the impulse comes out; every other sample is 0.0
};

// The input value times ten is the delay in samples, kept within 1 to 5000 apart from the
// interpolated stretch just above. With interpolation 0.375 is 3.75 samples, so the impulse splits
// into 0.25 at sample 3 and 0.75 at 4; without it only the 3 counts. 500.0625 is 5000.625 samples
// and splits into 0.375 and 0.625, whereas 500.1 reaches 5001 and is set back to 5000.
TEST(SpecialDelay, delay_input_sets_the_length_in_tenths_clamped_to_the_line)
{
    const LengthCase cases[] = {
        {"zero_is_one_sample", 0.0f, false, {{1, 1.0f}}},
        {"negative_is_one_sample", -3.0f, true, {{1, 1.0f}}},
        {"nan_is_one_sample", kNaN, true, {{1, 1.0f}}},
        {"250_is_2500_samples", 250.0f, false, {{2500, 1.0f}}},
        {"600_is_5000_samples", 600.0f, false, {{5000, 1.0f}}},
        {"infinity_is_5000_samples", kInf, true, {{5000, 1.0f}}},
        {"just_5001_is_5000_samples", 500.1f, true, {{5000, 1.0f}}},
        {"fraction_truncated", 0.375f, false, {{3, 1.0f}}},
        {"fraction_interpolated", 0.375f, true, {{3, 0.25f}, {4, 0.75f}}},
        // Below 5001 a delay stays as it is: interpolated, it reads past 5000 into the oldest slot.
        {"beyond_5000_interpolated", 500.0625f, true, {{5000, 0.375f}, {5001, 0.625f}}},
        {"beyond_5000_truncated", 500.0625f, false, {{5000, 1.0f}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DelaySetup setup;
        // A single 1.0 followed by silence makes the output the module's impulse response. With
        // feedback at its default of 0 the impulse comes out once and does not repeat.
        setup.input = streamed({1.0f});
        setup.delay = constant(c.delay);
        setup.interpolate = c.interpolate;
        // Longer than 5001, so that the farthest possible echo still falls inside the render.
        setup.length = 5100;
        const auto out = renderSpecialDelay(setup).outputs.at(sd::Output);
        // All samples start as 0.0 and only the listed ones are filled in, so an echo in a wrong
        // place fails as surely as a missing one.
        std::vector<float> expected(out.size(), 0.0f);
        for (const auto& [sample, value] : c.impulse)
            expected[static_cast<std::size_t>(sample)] = value;
        expectRange(out, 0, setup.length,
                    [&](std::int64_t n) { return expected[static_cast<std::size_t>(n)]; });
    }
}

// One row of the feedback table: both control values and the opening samples of the impulse
// response.
struct FeedbackCase
{
    const char* name;
    float feedback;
    float damping;
    std::vector<float> first; // the output from sample 0, one sample of delay
};

// With one sample of delay each output is the previous one after damping and feedback, so the
// clamped gain shows directly: 0.5 gives 1, 0.5, 0.25. For damping 0.5 at full feedback the first
// echo gives (0 - 1) * 0.5 + 1 = 0.5, and the next gives (0.5 - 0.5) * 0.5 + 0.5 = 0.5, so it
// stays there. Damping 1 keeps the state at its initial 0, so nothing is fed back.
TEST(SpecialDelay, feedback_and_damping_are_clamped)
{
    const FeedbackCase cases[] = {
        {"unit_feedback_recirculates_without_loss", 1.0f, 0.0f, {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
        {"feedback_above_one_is_one", 2.0f, 0.0f, {0.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
        {"feedback_below_minus_one_is_minus_one", -3.0f, 0.0f, {0.0f, 1.0f, -1.0f, 1.0f, -1.0f}},
        {"nan_feedback_is_minus_one", kNaN, 0.0f, {0.0f, 1.0f, -1.0f, 1.0f, -1.0f}},
        {"half_feedback_halves", 0.5f, 0.0f, {0.0f, 1.0f, 0.5f, 0.25f, 0.125f}},
        {"nan_damping_is_none", 0.5f, kNaN, {0.0f, 1.0f, 0.5f, 0.25f, 0.125f}},
        {"negative_damping_is_none", 0.5f, -2.0f, {0.0f, 1.0f, 0.5f, 0.25f, 0.125f}},
        // (state - m) * k + m: from rest the state takes half of the first echo and then holds it.
        {"damped_feedback", 1.0f, 0.5f, {0.0f, 1.0f, 0.5f, 0.5f, 0.5f}},
        {"damping_above_one_is_one_and_holds_the_state", 1.0f, 3.0f, {0.0f, 1.0f, 0.0f, 0.0f, 0.0f}},
        {"no_feedback_no_damping", 0.0f, 0.5f, {0.0f, 1.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DelaySetup setup;
        setup.input = streamed({1.0f});
        setup.feedback = constant(c.feedback);
        setup.damping = constant(c.damping);
        setup.length = 16;
        const auto out = renderSpecialDelay(setup).outputs.at(sd::Output);
        // Only as many samples as the row lists are compared; the rest of the 16 are left
        // unchecked.
        expectRange(out, 0, static_cast<std::int64_t>(c.first.size()),
                    [&](std::int64_t n) { return c.first[static_cast<std::size_t>(n)]; });
    }
}

// Describes one crossfade: which sample starts it, how long it runs and which two taps it joins.
// The delays are in samples here, not in the tenths the Delay input uses.
struct CrossfadeCase
{
    const char* name;
    std::int32_t length;    // N
    std::int64_t fadeStart; // the sample that detects the jump
    std::int64_t oldDelay;  // in samples; 5001 is the slot about to be written
    std::int64_t newDelay;
    std::int64_t jumpAt; // where Delay steps from 1.0 to 2.0, or -1
    std::int64_t renderLength;
};

// For N = 8 and a jump at 200 the fade ends at 208: sample 200 still gives the old tap alone, 201
// mixes with t = 7/8, 207 with t = 1/8, and 208 gives the new tap alone. The expected values are
// computed from the ramp, so a wrong tap position and a wrong weight both show.
TEST(SpecialDelay, a_jump_is_crossfaded_over_the_next_n_minus_one_samples)
{
    const CrossfadeCase cases[] = {
        {"two_samples", 2, 200, 10, 20, 200, 400},
        {"eight_samples", 8, 200, 10, 20, 200, 400},
        {"hundred_samples", 100, 200, 10, 20, 200, 400},
        // Creation leaves the delay at 0.0, so the first request fades in from the slot about to be
        // overwritten, which holds what was written 5001 samples before.
        {"first_request_fades_from_the_oldest_slot", 6000, 0, 5001, 10, -1, 6200},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto input = ramp(c.renderLength);
        DelaySetup setup;
        setup.input = streamed(input);
        // A jumpAt of -1 means there is no step: Delay stays at 1.0, and the fade under test is
        // the one from the creation state.
        setup.delay = c.jumpAt >= 0 ? delayStep(c.renderLength, c.jumpAt, 2.0f) : constant(1.0f);
        setup.crossfade = c.length;
        setup.smooth = true;
        setup.length = c.renderLength;
        const auto out = renderSpecialDelay(setup).outputs.at(sd::Output);

        // Before `delay` samples have passed the tap reads a slot not yet written, which holds
        // 0.0. In the 6000-sample case the old tap is therefore silent up to sample 5000 and gives
        // input[0] at 5001, still inside the fade.
        const auto tap = [&](std::int64_t n, std::int64_t delay)
        { return n >= delay ? input[static_cast<std::size_t>(n - delay)] : 0.0f; };
        const std::int64_t end = c.fadeStart + c.length;
        // The cases with a jump also begin with a fade from the creation state, over the first N
        // samples. The plain old delay can be checked only after that; the case whose fade starts
        // at 0 has no such stretch.
        if (c.fadeStart > c.length)
            expectRange(out, c.length, c.fadeStart, [&](std::int64_t n) { return tap(n, c.oldDelay); });
        // The sample that detects the jump is checked apart from the mix: it is the old tap
        // without any weighting.
        EXPECT_TRUE(sameBits(out[static_cast<std::size_t>(c.fadeStart)], tap(c.fadeStart, c.oldDelay)));
        expectRange(out, c.fadeStart + 1, end,
                    [&](std::int64_t n)
                    {
                        // `end - n` counts the samples left in the fade, so t falls from (N - 1)/N
                        // to 1/N and does not reach 0 inside the range.
                        const auto t = static_cast<float>(end - n) / static_cast<float>(c.length);
                        return mix(smoothstep(t), tap(n, c.oldDelay), tap(n, c.newDelay));
                    });
        expectRange(out, end, c.renderLength, [&](std::int64_t n) { return tap(n, c.newDelay); });
    }
}

// Pins one mixed sample with literal weights, so this check does not rest on the smoothstep and
// mix helpers that the other crossfade tests use.
TEST(SpecialDelay, first_mix_of_a_crossfade_has_t_of_n_minus_one_over_n)
{
    DelaySetup setup;
    setup.input = streamed(ramp(400));
    setup.delay = delayStep(400, 200, 2.0f);
    setup.smooth = true;
    setup.length = 400;
    const auto out = renderSpecialDelay(setup).outputs.at(sd::Output);
    // t = 7/8: w = (3 - 1.75) * 0.765625; the old tap holds 191.0 (sample 190), the new one 181.0.
    expectAt(out, {{200, 191.0f}, {201, 0.95703125f * 192.0f + 0.04296875f * 182.0f}});
}

// A fade covers N - 1 mixed samples, so with N at 1 or below there is none in which the new delay
// could take over. The step to 2.0 at sample 200 therefore leaves the output as it was, and only
// turning Smooth off at 5200 brings in the 20-sample delay.
TEST(SpecialDelay, a_crossfade_length_of_one_or_less_never_applies_a_jump)
{
    for (const std::int32_t length : {1, 0, -7, kIntMin})
    {
        SCOPED_TRACE(length);
        const auto input = ramp(5300);
        DelaySetup setup;
        setup.input = streamed(input);
        setup.delay = delayStep(5300, 200, 2.0f);
        setup.crossfade = length;
        setup.smooth = true;
        // Comes after 5001 so that the oldest slot is first heard: up to sample 5000 that tap
        // gives 0.0, which could also be a module that does nothing, and from 5001 on it gives the
        // ramp from its start.
        setup.later = {{sd::Smooth, 5200, semhost::boolBytes(false)}};
        setup.length = 5300;
        // The delay of creation, 0.0, stays: the tap reads the slot about to be written. No fade is left
        // running (not even for the lowest int, whose N - 1 would wrap to the highest), so without
        // Smooth the requested delay applies at once.
        const auto out = renderSpecialDelay(setup).outputs.at(sd::Output);
        expectRange(out, 0, 5200,
                    [&](std::int64_t n)
                    { return n >= 5001 ? input[static_cast<std::size_t>(n - 5001)] : 0.0f; });
        expectRange(out, 5200, setup.length,
                    [&](std::int64_t n) { return input[static_cast<std::size_t>(n - 20)]; });
    }
}

TEST(SpecialDelay, a_change_of_at_most_one_sample_is_applied_at_once)
{
    struct Case
    {
        const char* name;
        float to;
        // Computes the expected output from the input ramp and the sample number, since each case
        // reads a different tap or blend of taps.
        std::function<float(const std::vector<float>&, std::int64_t)> at200;
    };
    const Case cases[] = {
        {"part_of_a_sample", 1.0625f,
         [](const std::vector<float>& in, std::int64_t n)
         { return 0.375f * in[n - 10] + 0.625f * in[n - 11]; }},
        {"exactly_one_sample", 1.1f, [](const std::vector<float>& in, std::int64_t n) { return in[n - 11]; }},
        {"more_than_one_sample_keeps_the_old_tap_first", 1.2f,
         [](const std::vector<float>& in, std::int64_t n) { return in[n - 10]; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto input = ramp(300);
        DelaySetup setup;
        setup.input = streamed(input);
        setup.delay = delayStep(300, 200, c.to);
        setup.smooth = true;
        // Without interpolation 10.625 would be cut to 10, and the first case could not be told
        // from no change at all.
        setup.interpolate = true;
        setup.length = 300;
        const auto out = renderSpecialDelay(setup).outputs.at(sd::Output);
        // The sample before the step must be the plain 10-sample delay. It shows that the fade
        // from the creation state is over and that sample 200 tests this change alone.
        EXPECT_TRUE(sameBits(out[199], input[189]));
        EXPECT_TRUE(sameBits(out[200], c.at200(input, 200)));
    }
}

// A Crossfade Length cut during a crossfade to no more than the samples it has left: the old tap keeps
// its full weight until the fade is as short as the new length, which then fades as usual, so every
// weight stays within 0 .. 1 and nothing but the taps' values reaches the line.
TEST(SpecialDelay, a_length_cut_during_a_crossfade_keeps_the_weights_within_0_and_1)
{
    // One cut: the length the fade starts with, the sample of the jump, and the sample and value
    // of the new length.
    struct Case
    {
        const char* name;
        std::int32_t length;
        std::int64_t jumpAt;
        std::int64_t cutAt;
        std::int32_t cutTo;
        std::int64_t renderLength;
    };
    // In the first three rows the fade ends at 208 and five samples are left at the cut. In the
    // last it runs from 4500 to 8500 and 3900 are left, and 3900 / 100 is the t of 39 that must
    // not be used.
    const Case cases[] = {
        {"cut_to_0", 8, 200, 203, 0, 300},
        {"cut_to_a_negative_length", 8, 200, 203, -5, 300},
        {"cut_to_the_lowest_int", 8, 200, 203, kIntMin, 300},
        // 4000 cut to 100 after 100 samples: t would be 39 and the weight about -1.1e5.
        {"cut_to_a_smaller_positive_length", 4000, 4500, 4600, 100, 8600},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto input = ramp(c.renderLength);
        DelaySetup setup;
        setup.input = streamed(input);
        setup.delay = delayStep(c.renderLength, c.jumpAt, 2.0f);
        setup.crossfade = c.length;
        setup.smooth = true;
        setup.later = {{sd::CrossfadeLength, c.cutAt, semhost::intBytes(c.cutTo)}};
        setup.length = c.renderLength;
        const auto out = renderSpecialDelay(setup).outputs.at(sd::Output);

        const auto in = [&](std::int64_t n) { return input[static_cast<std::size_t>(n)]; };
        const std::int64_t end = c.jumpAt + c.length; // the first sample after the fade
        // Up to the cut the fade runs on its original length, so these are the usual weights.
        expectRange(out, c.jumpAt + 1, c.cutAt,
                    [&](std::int64_t n)
                    {
                        const auto t = static_cast<float>(end - n) / static_cast<float>(c.length);
                        return mix(smoothstep(t), in(n - 10), in(n - 20));
                    });
        expectRange(out, c.cutAt, end,
                    [&](std::int64_t n)
                    {
                        // At least 1 throughout this range, so a new length of 0 or less takes the
                        // old-tap branch every time and the division below only sees positive
                        // lengths.
                        const std::int64_t remaining = end - n;
                        // For the cut to 100 the old tap stays alone up to sample 8400, where
                        // exactly 100 samples are left. Sample 8401 is the first mix, with t =
                        // 99/100. The end of the fade does not move: 8500 gives the new tap.
                        if (c.cutTo <= remaining)
                            return in(n - 10);
                        const auto t = static_cast<float>(remaining) / static_cast<float>(c.cutTo);
                        return mix(smoothstep(t), in(n - 10), in(n - 20));
                    });
        // The end is still the one set by the original length; cutting the length does not bring
        // the new tap in early.
        expectRange(out, end, c.renderLength, [&](std::int64_t n) { return in(n - 20); });
    }

    // With feedback the line holds only what the taps gave: nothing grows beyond the input's scale.
    const auto input = ramp(600);
    // This second setup adds feedback, where a weight outside 0 .. 1 would be written back into
    // the line and grow from echo to echo.
    DelaySetup setup;
    setup.input = streamed(input);
    setup.delay = delayStep(600, 200, 2.0f);
    setup.feedback = constant(0.5f);
    setup.crossfade = 8;
    setup.smooth = true;
    setup.later = {{sd::CrossfadeLength, 203, semhost::intBytes(0)}};
    setup.length = 600;
    const auto out = renderSpecialDelay(setup).outputs.at(sd::Output);
    // With a feedback of 0.5 the echoes of a peak of 600 add up to at most 600 * (1 + 0.5 + 0.25 +
    // ...) = 1200, which is the limit used here.
    for (const float sample : out)
        ASSERT_TRUE(std::isfinite(sample) && std::fabs(sample) <= 2.0f * 600.0f) << sample;
}

// 10 * 0.300000042 is 3.00000048: with the write slot at 3 the read position is a hair below 0 and
// comes out as exactly 5001.0 once moved up by the line length.
constexpr float kDelayJustAboveThree = 0x1.333336p-2f;

// The line has 5001 slots, so the write slot is 3 at samples 3, 5004 and 10005. There the rounded
// position equals the line length, one past the last slot, and has to become slot 0; the expected
// values are the inputs written to that slot on each pass.
TEST(SpecialDelay, a_read_position_that_rounds_to_the_line_length_reads_slot_0)
{
    const auto input = ramp(10100);
    DelaySetup setup;
    setup.input = streamed(input);
    setup.delay = constant(kDelayJustAboveThree);
    setup.interpolate = true;
    // Long enough to reach sample 10005, the third time the write slot is 3.
    setup.length = 10100;
    const auto out = renderSpecialDelay(setup).outputs.at(sd::Output);
    // Where the write slot is 3 the read is slot 0, written three samples before.
    expectAt(out, {{3, input[0]}, {5004, input[5001]}, {10005, input[10002]}});
    // Everywhere else, between the samples 4 and 3 before.
    for (std::int64_t n = 4; n < setup.length; ++n)
    {
        // The ramp rises, so a value between two neighbouring inputs lies between their samples.
        // Only the bounds are checked, because the exact fraction depends on how the read position
        // rounds at each slot.
        const float sample = out[static_cast<std::size_t>(n)];
        ASSERT_TRUE(sample >= input[n - 4] && sample <= input[n - 3]) << "sample " << n << ": " << sample;
    }
}

TEST(SpecialDelay, a_crossfade_tap_starting_at_the_line_length_wraps_within_the_line)
{
    // The fade tap starts where the write slot is 3 and runs longer than the line, across its wrap.
    constexpr std::int64_t jumpAt = 5004;
    // Longer than the 5001 slots of the line, so the fade tap has to wrap at least once before the
    // fade ends.
    constexpr std::int32_t length = 6000;
    constexpr std::int64_t renderLength = jumpAt + length + 200;
    const auto input = ramp(renderLength);
    DelaySetup setup;
    setup.input = streamed(input);
    setup.delay = delayStep(renderLength, jumpAt, kDelayJustAboveThree);
    setup.crossfade = 8;
    // The short length of 8 lets the fade from the creation state finish early; 6000 is set at
    // sample 100, long before the jump. Were it 6000 from the start, that first fade would still
    // be running at 5004.
    setup.later = {{sd::CrossfadeLength, 100, semhost::intBytes(length)}};
    setup.interpolate = true;
    setup.smooth = true;
    setup.length = renderLength;
    const auto out = renderSpecialDelay(setup).outputs.at(sd::Output);

    const auto in = [&](std::int64_t n) { return input[static_cast<std::size_t>(n)]; };
    // 5004 + 6000 = 11004, which leaves 200 samples of plain delay to check after the fade.
    const std::int64_t end = jumpAt + length;
    EXPECT_TRUE(sameBits(out[jumpAt], in(jumpAt - 10)));
    expectRange(out, jumpAt + 1, end,
                [&](std::int64_t n)
                {
                    // The new tap is expected at exactly n - 3, without the tiny fraction: it
                    // starts on slot 0 and moves on one whole slot per sample for the length of
                    // the fade.
                    const auto t = static_cast<float>(end - n) / static_cast<float>(length);
                    return mix(smoothstep(t), in(n - 10), in(n - 3));
                });
    for (std::int64_t n = end; n < renderLength; ++n)
    {
        // After the fade the position again comes from the delay itself, so the small fraction
        // beyond 3 is back and only bounds are checked.
        const float sample = out[static_cast<std::size_t>(n)];
        ASSERT_TRUE(sample >= in(n - 4) && sample <= in(n - 3)) << "sample " << n << ": " << sample;
    }
}

// Follows Enable off and on again: zeros and a report of false at 300, then a report of true at
// 400 and an output without anything from before 300.
TEST(SpecialDelay, switched_off_it_is_silent_and_static_and_on_again_it_starts_from_a_cleared_line)
{
    constexpr std::int64_t length = 600;
    const auto input = ramp(length);
    DelaySetup setup;
    setup.input = streamed(input);
    setup.delay = constant(1.0f);
    setup.feedback = constant(0.5f);
    setup.later = {{sd::Enable, 300, semhost::boolBytes(false)}, {sd::Enable, 400, semhost::boolBytes(true)}};
    setup.length = length;
    const RenderResult result = renderSpecialDelay(setup);
    const auto& out = result.outputs.at(sd::Output);

    // The same delay with its feedback, from an empty line at 400.
    std::vector<float> line(static_cast<std::size_t>(length), 0.0f);
    // A small model of the module: each entry is the input plus half of the entry ten samples
    // earlier, and entries from before 400 count as 0.0. The output is that earlier entry, so it
    // stays silent up to sample 409 and gives input[400] at 410.
    for (std::int64_t n = 400; n < length; ++n)
    {
        const float m = n - 10 >= 400 ? line[static_cast<std::size_t>(n - 10)] : 0.0f;
        line[static_cast<std::size_t>(n)] = input[static_cast<std::size_t>(n)] + m * 0.5f;
    }
    expectRange(out, 300, 400, [](std::int64_t) { return 0.0f; });
    expectRange(out, 400, length,
                [&](std::int64_t n)
                { return n - 10 >= 400 ? line[static_cast<std::size_t>(n - 10)] : 0.0f; });
    // The order of the list matters as well as its content; only the last two entries belong to
    // the switching.
    const std::vector<Report> reports = {{0, true}, {0, true}, {0, true}, {300, false}, {400, true}};
    EXPECT_EQ(reportsOf(result.streaming, sd::Output), reports);
    EXPECT_FALSE(result.sleep.empty());
}

// At sample 20 the tap reads 0.0 from the cleared line while the filter still holds 0.5, so it
// gives (0.5 - 0) * 0.5 + 0 = 0.25, which comes out at 21. There state and tap are both 0.25, so
// the value holds to the end. Had the memory been cleared too, everything from 20 on would be 0.0.
TEST(SpecialDelay, switching_off_clears_the_line_but_keeps_the_damping_memory)
{
    DelaySetup setup;
    setup.input = streamed({1.0f});
    setup.feedback = constant(1.0f);
    setup.damping = constant(0.5f);
    setup.later = {{sd::Enable, 10, semhost::boolBytes(false)}, {sd::Enable, 20, semhost::boolBytes(true)}};
    setup.length = 40;
    const auto out = renderSpecialDelay(setup).outputs.at(sd::Output);
    // The echo settles at 0.5 with the filter's memory at 0.5; after the cleared line the kept memory
    // alone feeds half of itself back in.
    expectAt(out, {{1, 1.0f}, {9, 0.5f}, {10, 0.0f}, {19, 0.0f}, {20, 0.0f}, {21, 0.25f}, {39, 0.25f}});
}

// Uses a session directly, since the test has to fill the output buffer before the first block is
// processed.
TEST(SpecialDelay, switched_off_in_its_first_batch_it_still_writes_its_silence)
{
    semhost::AudioSession session(dspPack(), "Special Delay");
    session.scheduleValue(sd::Enable, 0, semhost::boolBytes(false));
    const std::int32_t block = session.settings().blockSize;
    // A value the module would not produce from silence: if the output were left untouched, the
    // 7.0 would remain and the check for zeros would fail.
    std::fill_n(session.buffer(sd::Output), block, 7.0f);
    session.processBlock(block);
    EXPECT_TRUE(std::all_of(session.buffer(sd::Output), session.buffer(sd::Output) + block,
                            [](float v) { return sameBits(v, 0.0f); }));
    EXPECT_FALSE(session.streamingReports().empty());
    EXPECT_FALSE(session.streamingReports().back().streaming);
}

// Counts quiet output samples under a static input. The limit is tested from both sides with
// neighbouring floats, and NaN has to count as quiet, or a NaN input would keep the module awake
// for good.
TEST(SpecialDelay, a_static_input_falls_silent_after_5001_quiet_output_samples)
{
    struct Case
    {
        const char* name;
        float input;
        bool silent;
    };
    const Case cases[] = {
        {"zero", 0.0f, true},
        {"just_below_the_threshold", 9.5e-7f, true},
        // As a double, the float nearest 1e-6 is a little below 0.000001.
        {"float_nearest_the_threshold", 1e-6f, true},
        {"just_above_the_threshold", std::nextafter(1e-6f, 1.0f), false},
        {"nan", kNaN, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DelaySetup setup;
        setup.input = constant(c.input);
        // Leaves room for the 5001 quiet samples and for a long stretch after them, in which the
        // silence has to last.
        setup.length = 12000;
        const RenderResult result = renderSpecialDelay(setup);
        // The 5001st quiet sample is sample 5000 (the first reads the empty line); static from the last
        // sample of its block, and 0.0 from the quiet sample on, so that the static output holds.
        const auto reports = reportsOf(result.streaming, sd::Output);
        // Guards the calls to back() below, which are undefined on an empty vector.
        ASSERT_FALSE(reports.empty());
        if (c.silent)
        {
            // With 64-sample blocks sample 5000 lies in the block from 4992 to 5055, and the
            // report is expected on that block's last sample.
            EXPECT_EQ(reports.back(), (Report{5055, false}));
            EXPECT_FALSE(result.sleep.empty());
            expectRange(result.outputs.at(sd::Output), 5000, setup.length, [](std::int64_t) { return 0.0f; });
        }
        else
        {
            EXPECT_TRUE(reports.back().streaming);
            EXPECT_TRUE(result.sleep.empty());
            // Starts at 1 because sample 0 reads the still empty line; from then on the one-sample
            // delay repeats the constant input unchanged.
            expectRange(result.outputs.at(sd::Output), 1, setup.length,
                        [&](std::int64_t) { return c.input; });
        }
    }
}

// Takes the module through two tails and two wake-ups: an impulse that dies away, a report at 7000
// that wakes it although the input stays at zero, and a real signal at 13000.
TEST(SpecialDelay, silent_it_wakes_on_a_streaming_report_and_its_tail_ends_again)
{
    constexpr std::int32_t block = 64;
    semhost::AudioSettings settings;
    settings.blockSize = block;
    semhost::AudioSession session(dspPack(), "Special Delay", settings);
    session.scheduleValue(sd::CrossfadeLength, 0, semhost::intBytes(8));
    session.scheduleValue(sd::Enable, 0, semhost::boolBytes(true));
    // Streaming for a single sample declares the impulse: the input changes at 0 and is static
    // from 1 on.
    session.scheduleStreaming(sd::Input, 0, true);
    session.scheduleStreaming(sd::Input, 1, false);
    session.scheduleStreaming(sd::Input, 7000, false); // a second stop, while silent
    session.scheduleStreaming(sd::Input, 13000, true);

    std::vector<float> out;
    std::vector<std::int64_t> skipped;
    while (session.position() < 14000)
    {
        // Read before processBlock, so that it is the first sample of the block about to be
        // processed.
        const std::int64_t start = session.position();
        for (std::int32_t i = 0; i < block; ++i)
        {
            const std::int64_t n = start + i;
            // The samples must agree with the reports scheduled above: the impulse at 0, silence
            // while static, and 0.5 from 13000 where streaming starts again.
            session.buffer(sd::Input)[i] = n == 0 ? 1.0f : n >= 13000 ? 0.5f : 0.0f;
            session.buffer(sd::Delay)[i] = 0.1f;
            session.buffer(sd::Feedback)[i] = 0.0f;
            session.buffer(sd::Damping)[i] = 0.0f;
        }
        // A false return marks a block the session did not hand to the module; its start is kept
        // to show below that the module really slept.
        if (!session.processBlock(block))
            skipped.push_back(start);
        const float* o = session.buffer(sd::Output);
        // Skipped blocks are copied too, so an index into `out` is always the sample number.
        out.insert(out.end(), o, o + block);
    }

    // The echo at 1 is the last loud sample; 5001 quiet ones end at 5002, static from 5055. The stop
    // at 7000 starts a new tail with the count from 0, ending at 12000 (static from 12031).
    auto reports = reportsOf(session.streamingReports(), sd::Output);
    // Reports at sample 0 belong to the start-up and are dropped; the list below covers only the
    // tails and wake-ups.
    std::erase_if(reports, [](const Report& r) { return r.sample == 0; });
    const std::vector<Report> expected = {{5055, false}, {7000, true}, {12031, false}, {13000, true}};
    EXPECT_EQ(reports, expected);
    EXPECT_TRUE(sameBits(out[1], 1.0f));
    // The delay is one sample, so the input that starts at 13000 is first heard at 13001.
    EXPECT_TRUE(sameBits(out[13000], 0.0f));
    EXPECT_TRUE(sameBits(out[13001], 0.5f));
    // One request for each tail that ran out. The two checks that follow look for a skipped block
    // inside each of the silent stretches.
    EXPECT_EQ(session.sleepRequests().size(), 2u);
    EXPECT_TRUE(
        std::any_of(skipped.begin(), skipped.end(), [](std::int64_t s) { return s > 5055 && s < 7000; }));
    EXPECT_TRUE(
        std::any_of(skipped.begin(), skipped.end(), [](std::int64_t s) { return s > 12031 && s < 13000; }));
    EXPECT_EQ(session.allocations(), 0u);
}

// Once silent, the module must ignore control changes in the rest of the block. With blocks of 64
// or 100 the end of the tail at 5021 and the jump at 5030 fall into the same block; with blocks of
// one they cannot, which makes that run the reference.
TEST(SpecialDelay, falling_silent_inside_a_block_leaves_the_module_as_blocks_of_one_do)
{
    // The echoes of an impulse fall below the threshold at 21, so the tail runs out at 5021. A jump of
    // Delay at 5030 would start a crossfade if the module still ran there; the input streams again at
    // 7000 and plays the line through the new delay.
    const auto run = [](std::int32_t block)
    {
        semhost::AudioSettings settings;
        settings.blockSize = block;
        semhost::AudioSession session(dspPack(), "Special Delay", settings);
        session.scheduleValue(sd::CrossfadeLength, 0, semhost::intBytes(8));
        session.scheduleValue(sd::Smooth, 0, semhost::boolBytes(true));
        session.scheduleValue(sd::Enable, 0, semhost::boolBytes(true));
        session.scheduleStreaming(sd::Input, 0, true);
        session.scheduleStreaming(sd::Input, 1, false);
        session.scheduleStreaming(sd::Input, 7000, true);
        std::vector<float> out;
        // Runs whole blocks until 8000 is reached, so a size that does not divide 8000 goes beyond
        // it: blocks of 7 stop at 8001.
        while (session.position() < 8000)
        {
            const std::int64_t start = session.position();
            for (std::int32_t i = 0; i < block; ++i)
            {
                const std::int64_t n = start + i;
                // The impulse halves on each pass: 0.5^19 at sample 20 is about 1.9e-6, and 0.5^20
                // at 21 is about 9.5e-7, the first value below 0.000001. From 7000 on, a repeating
                // pattern of seven levels makes shifted output visible.
                session.buffer(sd::Input)[i] = n == 0      ? 1.0f
                                               : n >= 7000 ? 0.25f * static_cast<float>(n % 7)
                                                           : 0.0f;
                // 50.0 is 500 samples, so input from 7000 comes back at 7500, inside the 8000 that
                // are compared.
                session.buffer(sd::Delay)[i] = n < 5030 ? 0.1f : 50.0f;
                session.buffer(sd::Feedback)[i] = 0.5f;
                session.buffer(sd::Damping)[i] = 0.0f;
            }
            session.processBlock(block);
            const float* o = session.buffer(sd::Output);
            out.insert(out.end(), o, o + block);
        }
        // Cuts off what the last block added beyond 8000, so that all runs have the same length.
        out.resize(8000);
        return out;
    };
    const auto reference = run(1);
    for (const std::int32_t block : {7, 64, 100})
    {
        SCOPED_TRACE("block size " + std::to_string(block));
        const auto out = run(block);
        expectRange(out, 0, 8000, [&](std::int64_t n) { return reference[static_cast<std::size_t>(n)]; });
    }
}

// Puts jumps, changes of length, interpolation and switching into one render, so that many of them
// meet inside a running crossfade. Any step taken per block instead of per sample shows up as a
// difference from the reference.
TEST(SpecialDelay, output_and_reports_do_not_depend_on_the_block_size)
{
    constexpr std::int64_t length = 2000;
    std::vector<float> delay;
    // Each value holds for 270 samples and the list then starts over. Most steps are jumps that
    // call for a crossfade; 2.6 to 2.65 is half a sample and applies without one.
    const float steps[] = {1.0f, 2.5f, 0.375f, 30.0f, 2.6f, 2.65f, kDelayJustAboveThree};
    for (std::int64_t n = 0; n < length; ++n)
        delay.push_back(steps[(n / 270) % std::size(steps)]);
    DelaySetup setup;
    setup.input = streamed(noise(length, 3));
    setup.delay = streamed(delay);
    setup.feedback = constant(0.7f);
    setup.damping = constant(0.3f);
    setup.crossfade = 64;
    setup.smooth = true;
    // The jump at 540 fades over 64 samples and is cut to 16 at 560, with 44 left. The one at 810
    // is cut to 0 at 820, with 6 left. The jump at 1080 meets a length of 0 and has to wait for
    // the 200 set at 1100. At 1700 Smooth goes off inside the fade begun at 1620. Enable is off
    // for sample 1300 alone.
    setup.later = {{sd::CrossfadeLength, 560, semhost::intBytes(16)},
                   {sd::Interpolate, 500, semhost::boolBytes(true)},
                   {sd::CrossfadeLength, 820, semhost::intBytes(0)},
                   {sd::Interpolate, 800, semhost::boolBytes(false)},
                   {sd::CrossfadeLength, 1100, semhost::intBytes(200)},
                   {sd::Enable, 1300, semhost::boolBytes(false)},
                   {sd::Enable, 1301, semhost::boolBytes(true)},
                   {sd::Smooth, 1700, semhost::boolBytes(false)}};
    setup.length = length;
    const RenderResult reference = renderSpecialDelay(setup);
    for (const std::int32_t block : {1, 2, 7, 63, 65, 256})
    {
        SCOPED_TRACE("block size " + std::to_string(block));
        // Only the block size changes between runs; renderSpecialDelay copies the inputs, so the
        // setup is the same each time.
        setup.block = block;
        expectSameRun(renderSpecialDelay(setup), reference, sd::Output);
    }
}

} // namespace
