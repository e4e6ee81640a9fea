// DC_Blocker and Derivator, driven through the loaded OrvexDSPModules pack as a host drives them.
#include "dsp_render.h"
#include "pack_fixture.h"

#include "dc_blocker_derivator.h"

#include "semhost/alloc_counter.h"
#include "semhost/audio_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>

using packtest::constant;
using packtest::dspPack;
using packtest::expectSamples;
using packtest::sameBits;
using packtest::staticFrom;
using packtest::streamed;
using semhost::AudioInput;
using semhost::RenderRequest;
using semhost::RenderResult;

namespace
{

namespace dc = orvex::dc_blocker;
namespace der = orvex::derivator;

// Serves both as a coefficient that the clamp has to catch and as an input sample in the Derivator
// test.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::string dcBlocker = packtest::utf8(dc::identifier);
const std::string derivator = packtest::utf8(der::identifier);

// Sets the coefficient at sample 0, so it applies from the first output sample on. Denormals are
// kept unless a test asks otherwise, because several expectations depend on values below the
// normal float range.
RenderResult renderDcBlocker(AudioInput input, float coefficient, std::optional<std::int64_t> length = {},
                             std::int32_t block = 64, bool flushDenormals = false)
{
    RenderRequest request;
    request.settings.blockSize = block;
    request.length = length;
    request.inputs[dc::Input] = std::move(input);
    request.sets.push_back({dc::Coefficient, 0, semhost::floatBytes(coefficient)});
    request.outputs = {dc::Output};
    request.flushDenormals = flushDenormals;
    return semhost::render(dspPack(), dcBlocker, request);
}

// Block size and denormal handling stay at the request's defaults; the Derivator has no
// coefficient to set.
RenderResult renderDerivator(AudioInput input, std::optional<std::int64_t> length = {})
{
    RenderRequest request;
    request.length = length;
    request.inputs[der::Input] = std::move(input);
    request.outputs = {der::Output};
    return semhost::render(dspPack(), derivator, request);
}

// One run from rest: previous input and previous output both start at 0.0, so the first expected
// value is the first input itself.
struct FilterCase
{
    const char* name;
    float coefficient;
    std::vector<float> input;
    std::vector<float> expected;
};

class DcBlockerFilter : public ::testing::TestWithParam<FilterCase>
{
};

// The allocation count covers the render, so a handler that allocates fails here even when its
// samples are right.
TEST_P(DcBlockerFilter, computes_each_sample_from_the_clamped_coefficient)
{
    const FilterCase& c = GetParam();
    const RenderResult result = renderDcBlocker(streamed(c.input), c.coefficient);
    expectSamples(result.outputs.at(dc::Output), c.expected);
    EXPECT_EQ(result.allocations, 0u);
}

// The rule under test is y = (x - previous x) + previous y * R, with R limited to 0..1. At R = 0
// the input 1, 3, 2, 2 gives 1, 2, -1, 0. R = 1 has to copy the input instead of running the
// formula: 1e-40 after 2.0 would give (1e-40 - 2) + 2, which rounds to 0 in float and loses the
// sample.
INSTANTIATE_TEST_SUITE_P(
    Cases, DcBlockerFilter,
    ::testing::Values(
        FilterCase{"pass_through_at_one", 1.0f, {0.5f, -1.0f, 2.0f, 1e-40f}, {0.5f, -1.0f, 2.0f, 1e-40f}},
        FilterCase{"above_one_acts_as_pass_through", 7.5f, {0.5f, -1.0f, 2.0f}, {0.5f, -1.0f, 2.0f}},
        FilterCase{"zero_is_a_difference", 0.0f, {1.0f, 3.0f, 2.0f, 2.0f}, {1.0f, 2.0f, -1.0f, 0.0f}},
        FilterCase{"negative_acts_as_zero", -0.5f, {1.0f, 3.0f, 2.0f}, {1.0f, 2.0f, -1.0f}},
        FilterCase{"nan_acts_as_zero", kNaN, {1.0f, 3.0f, 2.0f}, {1.0f, 2.0f, -1.0f}},
        // From rest, a constant c gives c first and then each output times R.
        FilterCase{
            "constant_from_rest_decays_by_r", 0.5f, {1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.5f, 0.25f, 0.125f}},
        // (x - previous x) first, then the previous output times R: 0.75 - 1 + 1 * 0.25 is not 0.
        FilterCase{
            "difference_then_feedback", 0.25f, {1.0f, 0.75f}, {1.0f, (0.75f - 1.0f) + (1.0f * 0.25f)}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// With R = 0 the feedback term vanishes and only x - previous x is left, which is the Derivator's
// whole formula. A change to either module's arithmetic that the other does not share shows up
// here.
TEST(DcBlocker, coefficient_zero_matches_the_derivator)
{
    const std::vector<float> input = {0.0f, 0.3f, -0.7f, 0.1f, 1e-39f, 0.25f, 0.25f, -3.0f};
    const RenderResult dc = renderDcBlocker(streamed(input), 0.0f);
    const RenderResult derivative = renderDerivator(streamed(input));
    expectSamples(dc.outputs.at(dc::Output), derivative.outputs.at(der::Output));
}

// At sample 0 the formula gives (0 - 0) + 0 * 0.5 = 0, so there is no decay to wait for. The
// samples are compared by bits, so -0.0 would fail.
TEST(DcBlocker, static_zero_input_settles_at_its_first_sample_and_sleeps)
{
    const RenderResult result = renderDcBlocker(constant(0.0f), 0.5f, 512);
    EXPECT_EQ(staticFrom(result, dc::Output), std::optional<std::int64_t>(0));
    EXPECT_FALSE(result.sleep.empty());
    for (float sample : result.outputs.at(dc::Output))
        ASSERT_TRUE(sameBits(sample, 0.0f));
    EXPECT_EQ(result.allocations, 0u);
}

// Settling needs an output of zero, not just an unchanging one: here the output stays at 0.25, so
// no static report and no sleep request may appear in all 2048 samples.
TEST(DcBlocker, static_nonzero_input_in_pass_through_never_settles)
{
    const RenderResult result = renderDcBlocker(constant(0.25f), 1.0f, 2048);
    EXPECT_EQ(staticFrom(result, dc::Output), std::nullopt);
    EXPECT_TRUE(result.sleep.empty());
    for (float sample : result.outputs.at(dc::Output))
        ASSERT_TRUE(sameBits(sample, 0.25f));
}

// While the input is 1.0 the output falls from 1 to 1/128 at sample 7. At sample 8 the input drops
// to 0.0, giving (0 - 1) + 1/256 = -0.99609375, and about 150 halvings later that is zero. The
// 1024 samples leave room for this and for the 64 samples checked after it.
TEST(DcBlocker, decay_reaching_exact_zero_marks_output_static_at_that_sample)
{
    // With R = 0.5 every step halves the output exactly, down through the denormals to 0.
    const RenderResult result = renderDcBlocker(streamed(std::vector<float>(8, 1.0f)), 0.5f, 1024);
    const auto& out = result.outputs.at(dc::Output);
    // The search starts at sample 8, where the input has ended, so it looks only at the final
    // decay.
    const auto firstZero = std::find_if(out.begin() + 8, out.end(), [](float v) { return v == 0.0f; });
    // Has to stop the test on failure, since the lines below count from this iterator and read
    // past it.
    ASSERT_NE(firstZero, out.end());
    const std::int64_t settledAt = firstZero - out.begin();
    EXPECT_EQ(staticFrom(result, dc::Output), std::optional<std::int64_t>(settledAt));
    // The decay comes down from below, so the settling sample itself may be -0.0.
    EXPECT_TRUE(std::all_of(firstZero, out.begin() + settledAt + 64, [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(result.sleep.empty());
}

// Near the bottom of the denormal range, rounding stops the decay: four times the smallest
// denormal, times 0.9, is 3.6 steps and rounds back to four. The output then repeats forever
// without being zero, so the module can neither settle nor sleep. Flushing turns the value into 0
// as soon as it leaves the normal range. The decay gets there in under a thousand samples, well
// within 8192.
TEST(DcBlocker, decay_above_one_half_rests_on_a_denormal_unless_denormals_are_flushed)
{
    const auto input = streamed(std::vector<float>(8, 1.0f));
    const RenderResult kept = renderDcBlocker(input, 0.9f, 8192);
    EXPECT_EQ(staticFrom(kept, dc::Output), std::nullopt);
    EXPECT_TRUE(kept.sleep.empty());
    const float last = kept.outputs.at(dc::Output).back();
    EXPECT_NE(last, 0.0f);
    EXPECT_EQ(std::fpclassify(last), FP_SUBNORMAL);

    // Same input and block size as above; only the flush flag differs, so it alone accounts for
    // the different outcome.
    const RenderResult flushed = renderDcBlocker(input, 0.9f, 8192, 64, true);
    EXPECT_NE(staticFrom(flushed, dc::Output), std::nullopt);
    EXPECT_FALSE(flushed.sleep.empty());
}

// Samples 0 to 4 are copied at R = 1. From sample 5 on R = 0 gives 4 - 5 = -1, 4 - 4 = 0 and 1 - 4
// = -3. The -1 shows that the previous input is tracked during pass-through too; a stale 0.0 would
// give 4.
TEST(DcBlocker, coefficient_event_takes_effect_at_its_sample)
{
    RenderRequest request;
    request.length = 8;
    request.inputs[dc::Input] = streamed({1.0f, 3.0f, 2.0f, 2.0f, 5.0f, 4.0f, 4.0f, 1.0f});
    request.sets.push_back({dc::Coefficient, 0, semhost::floatBytes(1.0f)});
    request.sets.push_back({dc::Coefficient, 5, semhost::floatBytes(0.0f)});
    request.outputs = {dc::Output};
    const RenderResult result = semhost::render(dspPack(), dcBlocker, request);
    expectSamples(result.outputs.at(dc::Output), {1.0f, 3.0f, 2.0f, 2.0f, 5.0f, -1.0f, 0.0f, -3.0f});
}

// The coefficient events at 63 and 64 sit on either side of the reference run's first block
// boundary. The last one leaves R at 0.5, so that the decay after the 300 input samples can reach
// zero; a final 0.99 could rest on a denormal and never settle.
TEST(DcBlocker, output_and_reports_do_not_depend_on_the_block_size)
{
    std::vector<float> input;
    for (int i = 0; i < 300; ++i)
        input.push_back(static_cast<float>((i * 37) % 11) * 0.1f - 0.4f);
    RenderRequest request;
    request.length = 1200;
    request.inputs[dc::Input] = streamed(input);
    request.sets = {{dc::Coefficient, 0, semhost::floatBytes(0.99f)},
                    {dc::Coefficient, 1, semhost::floatBytes(0.5f)},
                    {dc::Coefficient, 63, semhost::floatBytes(0.25f)},
                    {dc::Coefficient, 64, semhost::floatBytes(0.5f)}};
    request.outputs = {dc::Output};

    request.settings.blockSize = 64;
    const RenderResult reference = semhost::render(dspPack(), dcBlocker, request);
    // Guards the dereference on the next line, and makes sure the runs are compared on a signal
    // that does settle.
    ASSERT_NE(staticFrom(reference, dc::Output), std::nullopt);
    const std::int64_t settled = *staticFrom(reference, dc::Output);
    // 63 and 65 lie just beside the reference size of 64, 7 does not divide it, and 1 puts every
    // event at the start of a block.
    for (std::int32_t block : {1, 2, 7, 63, 65, 256})
    {
        request.settings.blockSize = block;
        const RenderResult result = semhost::render(dspPack(), dcBlocker, request);
        SCOPED_TRACE("block size " + std::to_string(block));
        // After settling the host holds 0.0 whatever the block size: the wind-down writes at least a
        // block of it before the module sleeps.
        const auto& out = result.outputs.at(dc::Output);
        expectSamples(out, reference.outputs.at(dc::Output));
        EXPECT_EQ(staticFrom(result, dc::Output), std::optional<std::int64_t>(settled));
        EXPECT_EQ(result.allocations, 0u);
    }
}

TEST(DcBlocker, settles_without_a_streaming_report_because_inputs_start_reported)
{
    // No report for Input at all: the first handler still sees it as reported, static, and settles.
    semhost::AudioSession session(dspPack(), dcBlocker);
    session.scheduleValue(dc::Coefficient, 0, semhost::floatBytes(0.5f));
    // The block is filled by hand because no render request supplies the input here. Zeros let the
    // formula give 0 at sample 0, so the static report is due at once.
    std::fill_n(session.buffer(dc::Input), session.settings().blockSize, 0.0f);
    session.processBlock(session.settings().blockSize);
    // Must be an assertion, as back() on an empty list is undefined.
    ASSERT_FALSE(session.streamingReports().empty());
    EXPECT_EQ(session.streamingReports().back().pin, dc::Output);
    EXPECT_FALSE(session.streamingReports().back().streaming);
    EXPECT_EQ(session.streamingReports().back().sample, 0);
}

// One NaN spoils two outputs: its own, and the next, where it is the previous input (1 - NaN).
// Both are checked with isnan, since NaN never compares equal.
TEST(Derivator, outputs_the_difference_to_the_previous_sample)
{
    const RenderResult result = renderDerivator(streamed({1.0f, 3.0f, 2.0f, 2.0f, -0.0f, kNaN, 1.0f}));
    const auto& out = result.outputs.at(der::Output);
    expectSamples(out, {1.0f, 2.0f, -1.0f, 0.0f, -2.0f});
    EXPECT_TRUE(std::isnan(out[5]));
    EXPECT_TRUE(std::isnan(out[6]));
    EXPECT_EQ(result.allocations, 0u);
}

// A zero difference settles the output only once the input is static. In the last case samples 1
// and 2 are already 0, but the input still streams; the fall gives 0 - 2 = -2 at sample 3, and
// sample 4 is the first that counts.
TEST(Derivator, static_input_settles_at_the_first_zero_difference)
{
    struct Case
    {
        const char* name;
        AudioInput input;
        std::vector<float> expected;
        // Sample of the static report, and also the start of the 64 samples that must be exactly
        // +0.0.
        std::int64_t settledAt;
    };
    const Case cases[] = {
        // A static value different from the last input (0.0 at rest) gives one step, then silence.
        {"static_from_rest", constant(0.5f), {0.5f, 0.0f, 0.0f}, 1},
        {"static_zero_at_once", constant(0.0f), {0.0f, 0.0f}, 0},
        // A stream of 2.0 that ends: the fall to 0.0 is the step, the next sample is silent.
        {"after_a_step", streamed({2.0f, 2.0f, 2.0f}), {2.0f, 0.0f, 0.0f, -2.0f, 0.0f}, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RenderResult result = renderDerivator(c.input, 512);
        expectSamples(result.outputs.at(der::Output), c.expected);
        EXPECT_EQ(staticFrom(result, der::Output), std::optional<std::int64_t>(c.settledAt));
        EXPECT_FALSE(result.sleep.empty());
        EXPECT_TRUE(std::all_of(result.outputs.at(der::Output).begin() + c.settledAt,
                                result.outputs.at(der::Output).begin() + c.settledAt + 64,
                                [](float v) { return sameBits(v, 0.0f); }));
    }
}

// The third report follows from the values: 0.5 - 0 = 0.5 at sample 0 is still a step, and 0.5 -
// 0.5 = 0 at sample 1 settles.
TEST(Derivator, every_handler_call_tells_the_host_it_streams)
{
    // Graph start marks Output streaming, and the handler of the same stamp tells the host again.
    const RenderResult result = renderDerivator(constant(0.5f), 256);
    ASSERT_GE(result.streaming.size(), 3u);
    EXPECT_EQ(result.streaming[0].sample, 0);
    EXPECT_TRUE(result.streaming[0].streaming);
    EXPECT_EQ(result.streaming[1].sample, 0);
    EXPECT_TRUE(result.streaming[1].streaming);
    EXPECT_EQ(result.streaming[2].sample, 1);
    EXPECT_FALSE(result.streaming[2].streaming);
}

// The input steps from 0.5 to 0.75 at sample 100, inside the block that covers 96 to 111, so
// waking has to work in mid-block. The expected 0.75 - 0.5 = 0.25 proves that the previous input
// outlives the sleep; starting again from rest would give 0.75.
TEST(Derivator, wakes_from_sleep_and_resumes_from_the_last_input)
{
    constexpr std::int32_t block = 16;
    semhost::AudioSettings settings;
    settings.blockSize = block;
    semhost::AudioSession session(dspPack(), derivator, settings);
    session.scheduleStreaming(der::Input, 0, false);
    session.scheduleStreaming(der::Input, 100, true);

    std::vector<float> out;
    bool slept = false;
    while (session.position() < 160)
    {
        const std::int64_t start = session.position();
        float* in = session.buffer(der::Input);
        for (std::int32_t i = 0; i < block; ++i)
            in[i] = start + i < 100 ? 0.5f : 0.75f;
        // A false result means the module is asleep after the block. The flag collects this over
        // all blocks, because the module is woken again before the loop ends.
        slept |= !session.processBlock(block);
        const float* o = session.buffer(der::Output);
        out.insert(out.end(), o, o + block);
    }
    EXPECT_TRUE(slept);
    EXPECT_FALSE(session.sleepRequests().empty());
    EXPECT_TRUE(sameBits(out[0], 0.5f));
    EXPECT_TRUE(sameBits(out[99], 0.0f)); // the host's buffer kept the silence while the module slept
    EXPECT_TRUE(sameBits(out[100], 0.25f));
    EXPECT_TRUE(sameBits(out[101], 0.0f));
    EXPECT_EQ(session.allocations(), 0u);
    // Without an installed counter the zero above would prove nothing.
    EXPECT_TRUE(semhost::alloc_counter::installed());
}

} // namespace
