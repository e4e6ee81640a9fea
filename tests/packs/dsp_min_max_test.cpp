// MinMax and MinMaxIndex, driven through the loaded OrvexDSPModules pack as a host drives them.
#include "dsp_render.h"
#include "pack_fixture.h"

#include "heap_bytes.h"
#include "min_max.h"

#include "semhost/audio_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

using packtest::constant;
using packtest::dspPack;
using packtest::expectSamples;
using packtest::sameBits;
using packtest::streamed;
using semhost::AudioInput;
using semhost::RenderRequest;
using semhost::RenderResult;

namespace
{

namespace mm = orvex::min_max;
namespace mmi = orvex::min_max_index;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One streaming report reduced to the three values the tests state. The defaulted comparison
// covers all three, so a vector of these checks pin, sample and state together, and in order.
struct Report
{
    std::int32_t pin;
    // Counted from the start of the render and not of the block: a stream that ends at 100 is
    // reported at 100 with blocks of 64 too. This is what lets reports be compared between block
    // sizes.
    std::int64_t sample;
    bool streaming;
    bool operator==(const Report&) const = default;
};

// GoogleTest finds this by argument lookup and prints a failed comparison with it: a pin going
// static at sample 100 reads as the pin number followed by "=off@100".
std::ostream& operator<<(std::ostream& out, const Report& report)
{
    return out << report.pin << (report.streaming ? "=on@" : "=off@") << report.sample;
}

// Copies the reports one for one, keeping their order and any repeats. The tests rely on both: an
// "on" sent twice at sample 0 has to show up twice.
std::vector<Report> reportsOf(const RenderResult& result)
{
    std::vector<Report> reports;
    for (const auto& report : result.streaming)
        reports.push_back({report.pin, report.sample, report.streaming});
    return reports;
}

// ---------------------------------------------------------------------------------------------------
// MinMax

RenderResult renderMinMax(AudioInput input, std::int64_t length, std::int32_t block = 64)
{
    RenderRequest request;
    request.settings.blockSize = block;
    request.length = length;
    request.inputs[mm::Input] = std::move(input);
    request.outputs = {mm::Minimum, mm::Maximum};
    return semhost::render(dspPack(), "MinMax", request);
}

// One input stream and the running extremes expected for it, with an entry in each list for each
// input sample. The lists cover only the head of the 64-sample render.
struct MinMaxCase
{
    const char* name;
    std::vector<float> input;
    std::vector<float> minimum;
    std::vector<float> maximum;
};

// The extremes are a running state, so each entry depends on all inputs before it. For -2, 3, -5,
// 1 the minimum goes from its initial 0.0 to -2, stays there at 3, and drops to -5, where the
// final 1 leaves it. With NaN first, the minimum goes 0.0, NaN, 5.0, and 7.0 no longer replaces
// it.
TEST(MinMax, follows_the_extremes_since_creation)
{
    const MinMaxCase cases[] = {
        // Both start at 0.0, so the minimum of a positive input stays there.
        {"positive_input_leaves_the_minimum_at_zero",
         {0.5f, 0.5f, 0.25f},
         {0.0f, 0.0f, 0.0f},
         {0.5f, 0.5f, 0.5f}},
        {"alternating_signs",
         {-2.0f, 3.0f, -5.0f, 1.0f},
         {-2.0f, -2.0f, -5.0f, -5.0f},
         {0.0f, 3.0f, 3.0f, 3.0f}},
        // A NaN becomes the minimum and is replaced by whatever follows; the maximum ignores it.
        {"nan_is_the_minimum_for_one_sample",
         {1.0f, kNaN, 2.0f, -1.0f},
         {0.0f, kNaN, 2.0f, -1.0f},
         {1.0f, 1.0f, 2.0f, 2.0f}},
        {"nan_first_lets_a_positive_minimum_in", {kNaN, 5.0f, 7.0f}, {kNaN, 5.0f, 5.0f}, {0.0f, 5.0f, 7.0f}},
        // -0.0 is not below 0.0 and not above it: the extremes keep their first zero.
        {"signed_zeros_change_nothing", {-0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RenderResult result = renderMinMax(streamed(c.input), 64);
        expectSamples(result.outputs.at(mm::Minimum), c.minimum, "Minimum");
        expectSamples(result.outputs.at(mm::Maximum), c.maximum, "Maximum");
        EXPECT_EQ(result.allocations, 0u);
    }
}

TEST(MinMax, marks_both_outputs_with_the_input_state_and_sleeps_while_it_is_static)
{
    // A constant input: static from the start, the extremes from the first sample on.
    const RenderResult held = renderMinMax(constant(0.5f), 512);
    // The first pair marks the outputs streaming, the second static, both at sample 0. The vectors
    // are compared in order, so Minimum has to come before Maximum within each pair.
    EXPECT_EQ(reportsOf(held), (std::vector<Report>{{mm::Minimum, 0, true},
                                                    {mm::Maximum, 0, true},
                                                    {mm::Minimum, 0, false},
                                                    {mm::Maximum, 0, false}}));
    EXPECT_FALSE(held.sleep.empty());
    // Checks all 512 samples, including those that fall while the module sleeps: the output
    // buffers must go on holding the extremes when nothing is being computed.
    for (float sample : held.outputs.at(mm::Maximum))
        ASSERT_TRUE(sameBits(sample, 0.5f));
    for (float sample : held.outputs.at(mm::Minimum))
        ASSERT_TRUE(sameBits(sample, 0.0f));

    // A stream that ends at 100: streaming until then, and the extremes kept while asleep.
    std::vector<float> input(100, 0.0f);
    // Both extremes occur early in the stream. The zeros around them, and the 0.0 the input rests
    // at after the stream, lie between -3 and 4, so the last output samples show whether the
    // values were held.
    input[10] = -3.0f;
    input[20] = 4.0f;
    const RenderResult stream = renderMinMax(streamed(input), 512);
    // The input streams from sample 0, so the second pair repeats "on" instead of turning it off;
    // the repeat is expected, not merged. The static pair comes at 100, the first sample after the
    // 100 streamed ones.
    EXPECT_EQ(reportsOf(stream), (std::vector<Report>{{mm::Minimum, 0, true},
                                                      {mm::Maximum, 0, true},
                                                      {mm::Minimum, 0, true},
                                                      {mm::Maximum, 0, true},
                                                      {mm::Minimum, 100, false},
                                                      {mm::Maximum, 100, false}}));
    EXPECT_FALSE(stream.sleep.empty());
    EXPECT_TRUE(sameBits(stream.outputs.at(mm::Minimum).back(), -3.0f));
    EXPECT_TRUE(sameBits(stream.outputs.at(mm::Maximum).back(), 4.0f));
}

// The input drifts down by 0.002 per sample, so new minima keep turning up late in the stream. The
// NaN at 333 discards the minimum found so far: sample 334 is about 0.22 and becomes the minimum
// although it is positive, then 335, about -1.36, replaces it.
TEST(MinMax, output_and_reports_do_not_depend_on_the_block_size)
{
    std::vector<float> input;
    for (int n = 0; n < 700; ++n)
        input.push_back(static_cast<float>((n * 53) % 211) * 0.01f - 1.0f - static_cast<float>(n) * 0.002f);
    input[333] = kNaN;
    // With blocks of one sample every event falls on a block start, which makes this render the
    // reference. The length of 9000 leaves room after the end of the stream at 700 for a whole
    // static block of 4096, so sleep can be expected at that size too.
    const RenderResult reference = renderMinMax(streamed(input), 9000, 1);
    // The end of the stream at 700 falls on a block boundary for 7 (100 blocks), 60 samples into a
    // block for 64, and inside the first block for 4096.
    for (const std::int32_t block : {7, 64, 4096})
    {
        SCOPED_TRACE("block size " + std::to_string(block));
        const RenderResult result = renderMinMax(streamed(input), 9000, block);
        expectSamples(result.outputs.at(mm::Minimum), reference.outputs.at(mm::Minimum), "Minimum");
        expectSamples(result.outputs.at(mm::Maximum), reference.outputs.at(mm::Maximum), "Maximum");
        EXPECT_EQ(reportsOf(result), reportsOf(reference));
        EXPECT_FALSE(result.sleep.empty());
        EXPECT_EQ(result.allocations, 0u);
    }
}

// ---------------------------------------------------------------------------------------------------
// MinMaxIndex

RenderResult renderMinMaxIndex(std::vector<AudioInput> inputs, std::int64_t length, std::int32_t block = 64,
                               semhost::Pack& pack = dspPack())
{
    RenderRequest request;
    request.settings.blockSize = block;
    // The number of signals passed decides how many audio inputs the module is given, so it has to
    // be set from the vector; the loop below then puts signal k on pin FirstInput + k.
    request.settings.audioInputs = static_cast<std::int32_t>(inputs.size());
    request.length = length;
    for (std::size_t k = 0; k < inputs.size(); ++k)
        request.inputs[mmi::FirstInput + static_cast<std::int32_t>(k)] = std::move(inputs[k]);
    request.outputs = {mmi::Minimum, mmi::MinimumIndex, mmi::Maximum, mmi::MaximumIndex};
    return semhost::render(pack, "MinMaxIndex", request);
}

struct IndexCase
{
    const char* name;
    std::vector<float> inputs; // one value per input, held for the whole render
    float minimum;
    // Position among the inputs, counted from 0, not a pin number. The test turns it into the
    // output value by multiplying by 0.1.
    std::int32_t minimumAt;
    float maximum;
    std::int32_t maximumAt;
};

TEST(MinMaxIndex, selects_the_extremes_and_their_positions_at_each_sample)
{
    // The inputs are scanned in order at each sample. In the middle NaN case the minimum goes 1.0,
    // NaN, 3.0, so the smaller 1.0 on input 0 is lost and position 2 is expected. In the case of
    // eight inputs, -3.0 at 4 and 7.0 at 3 keep their places against the equal values at 6 and 5.
    const IndexCase cases[] = {
        // Of equal values the earlier input keeps the title.
        {"ties_go_to_the_earlier_input", {0.2f, 0.7f, 0.7f}, 0.2f, 0, 0.7f, 1},
        {"one_input_is_both", {0.3f}, 0.3f, 0, 0.3f, 0},
        {"position_three", {4.0f, 3.0f, 2.0f, 1.0f}, 1.0f, 3, 4.0f, 0},
        {"equal_minima", {-1.0f, 5.0f, -1.0f}, -1.0f, 0, 5.0f, 1},
        {"signed_zeros_are_equal", {0.0f, -0.0f}, 0.0f, 0, 0.0f, 0},
        // A NaN on input 0 is both; no later input replaces the maximum, the next replaces the minimum.
        {"nan_on_input_zero", {kNaN, 1.0f, 2.0f}, 1.0f, 1, kNaN, 0},
        // A NaN on input k is never the maximum but is the minimum, until the next input replaces it.
        {"nan_on_a_middle_input", {1.0f, kNaN, 3.0f}, 3.0f, 2, 3.0f, 2},
        {"nan_on_the_last_input", {1.0f, 2.0f, kNaN}, kNaN, 2, 2.0f, 1},
        {"eight_inputs", {0.5f, -0.25f, 2.0f, 7.0f, -3.0f, 7.0f, -3.0f, 1.0f}, -3.0f, 4, 7.0f, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<AudioInput> inputs;
        for (float value : c.inputs)
            inputs.push_back(constant(value));
        const RenderResult result = renderMinMaxIndex(inputs, 256);
        // Position 3 is expected as 3.0f * 0.1f. It is worked out in float because the outputs are
        // compared bit for bit.
        const auto index = [](std::int32_t at) { return static_cast<float>(at) * 0.1f; };
        // A failed ASSERT returns from this lambda only: it stops at the first wrong sample of one
        // pin, and the remaining pins are still checked.
        const auto expectAll = [&](std::int32_t pin, float expected, const char* what)
        {
            const auto& out = result.outputs.at(pin);
            for (std::size_t n = 0; n < out.size(); ++n)
                ASSERT_TRUE(sameBits(out[n], expected)) << what << " sample " << n << ": " << out[n];
        };
        expectAll(mmi::Minimum, c.minimum, "Minimum");
        expectAll(mmi::MinimumIndex, index(c.minimumAt), "Minimum Index");
        expectAll(mmi::Maximum, c.maximum, "Maximum");
        expectAll(mmi::MaximumIndex, index(c.maximumAt), "Maximum Index");
        EXPECT_EQ(result.allocations, 0u);
    }
}

TEST(MinMaxIndex, marks_all_four_outputs_streaming_while_any_input_streams)
{
    // Builds one report per output in pin order. This needs the four outputs to have consecutive
    // indexes from Minimum to MaximumIndex.
    const auto all = [](std::int64_t sample, bool streaming)
    {
        std::vector<Report> reports;
        for (std::int32_t pin = mmi::Minimum; pin <= mmi::MaximumIndex; ++pin)
            reports.push_back({pin, sample, streaming});
        return reports;
    };
    const auto concat = [](std::vector<Report> a, const std::vector<Report>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    // Graph start marks the outputs streaming; the handler at 0 then marks them with the inputs' state.
    const RenderResult still = renderMinMaxIndex({constant(1.0f), constant(2.0f), constant(3.0f)}, 512);
    EXPECT_EQ(reportsOf(still), concat(all(0, true), all(0, false)));
    EXPECT_FALSE(still.sleep.empty());

    // One input streams until 100, another until 300.
    const RenderResult moving = renderMinMaxIndex(
        {constant(1.0f), streamed(std::vector<float>(100, 5.0f)), streamed(std::vector<float>(300, -5.0f))},
        512);
    // At 100 one input goes static while another still streams, so the outputs are marked
    // streaming once more. Only at 300, when the last stream ends, do they turn static.
    EXPECT_EQ(reportsOf(moving),
              concat(concat(concat(all(0, true), all(0, true)), all(100, true)), all(300, false)));
    EXPECT_FALSE(moving.sleep.empty());
    // The first sleep may not come before the last streaming input has stopped.
    EXPECT_GE(moving.sleep.front(), 300);
    // Nothing is remembered from sample to sample, unlike in MinMax. At 99 the 5.0 on input 1
    // wins; at 100 that input is 0.0 and the constant 1.0 takes over. At 300 the inputs are 1.0,
    // 0.0 and 0.0, so the minimum returns from -5.0 to 0.0.
    EXPECT_TRUE(sameBits(moving.outputs.at(mmi::Maximum)[99], 5.0f));
    EXPECT_TRUE(sameBits(moving.outputs.at(mmi::Maximum)[100], 1.0f));
    EXPECT_TRUE(sameBits(moving.outputs.at(mmi::Minimum)[299], -5.0f));
    EXPECT_TRUE(sameBits(moving.outputs.at(mmi::MinimumIndex)[299], 2.0f * 0.1f));
    EXPECT_TRUE(sameBits(moving.outputs.at(mmi::Minimum)[300], 0.0f));
}

TEST(MinMaxIndex, output_and_reports_do_not_depend_on_the_block_size)
{
    std::vector<AudioInput> inputs;
    for (int k = 0; k < 8; ++k)
    {
        std::vector<float> samples;
        // The lengths run from 200 to 830 in steps of 90, so each input goes static at a different
        // sample and the outputs stay streaming until the longest has ended.
        for (int n = 0; n < 200 + 90 * k; ++n)
            samples.push_back(static_cast<float>((n * (k + 3) * 29) % 97) * 0.02f - 1.0f);
        // At sample 150 the minimum found among inputs 0 to 5 is lost to this NaN, and inputs 6
        // and 7 alone decide it.
        if (k == 5)
            samples[150] = kNaN;
        inputs.push_back(streamed(samples));
    }
    const RenderResult reference = renderMinMaxIndex(inputs, 9000, 1);
    for (const std::int32_t block : {7, 64, 4096})
    {
        SCOPED_TRACE("block size " + std::to_string(block));
        const RenderResult result = renderMinMaxIndex(inputs, 9000, block);
        for (const auto& [pin, samples] : reference.outputs)
            expectSamples(result.outputs.at(pin), samples, ("pin " + std::to_string(pin)).c_str());
        EXPECT_EQ(reportsOf(result), reportsOf(reference));
        EXPECT_FALSE(result.sleep.empty());
        EXPECT_EQ(result.allocations, 0u);
    }
}

TEST(MinMaxIndex, an_input_listed_where_an_output_sits_does_not_displace_it)
{
    // A description whose first entry is an audio input: the outputs keep indexes 0 to 3 and their
    // buffers, and the inputs from index 4 on are compared as usual.
    const auto description = packtest::programFolder() / "min-max-index-inputs-first.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the pack below reads it.
    std::ofstream(description) << R"({ "pack": "OrvexDSPModules", "modules": [
        { "identifier": "MinMaxIndex", "subtype": 0, "audioInputs": 2, "pins": [
            { "index": 0, "name": "Stray", "direction": "in", "type": "audio" },
            { "index": 1, "name": "Minimum Index", "direction": "out", "type": "audio" },
            { "index": 2, "name": "Maximum", "direction": "out", "type": "audio" },
            { "index": 3, "name": "Maximum Index", "direction": "out", "type": "audio" } ] } ] })";
    {
        // The inner scope ends the pack's lifetime before the description file is removed.
        semhost::Pack pack(packtest::programFolder() / "OrvexDSPModules.sem", description);
        RenderRequest request;
        request.length = 128;
        request.inputs[4] = constant(2.0f);
        request.inputs[5] = constant(3.0f);
        request.outputs = {mmi::Maximum, mmi::MaximumIndex};
        const RenderResult result = semhost::render(pack, "MinMaxIndex", request);
        // Of 2.0 on index 4 and 3.0 on index 5 the second input wins, which gives 3.0 here and
        // position 1, that is 0.1, below.
        for (float sample : result.outputs.at(mmi::Maximum))
            ASSERT_TRUE(sameBits(sample, 3.0f));
        for (float sample : result.outputs.at(mmi::MaximumIndex))
            ASSERT_TRUE(sameBits(sample, 0.1f));
    }
    std::filesystem::remove(description);
}

TEST(MinMaxIndex, a_thousand_instances_with_eight_inputs_leave_nothing_behind)
{
    if (!packtest::heapBytesInUse())
        GTEST_SKIP() << "this platform's heap cannot be measured from here";
    semhost::AudioSettings settings;
    settings.audioInputs = 8;
    // One full life of an instance: create it, feed eight streaming inputs, process a block, and
    // destroy it on return. Input k holds the value k, so the maximum sits at position 7; checking
    // that shows the instance really did its work.
    const auto run = [&]
    {
        semhost::AudioSession session(dspPack(), "MinMaxIndex", settings);
        for (std::int32_t k = 0; k < 8; ++k)
        {
            session.scheduleStreaming(mmi::FirstInput + k, 0, true);
            std::fill_n(session.buffer(mmi::FirstInput + k), 64, static_cast<float>(k));
        }
        session.processBlock(64);
        EXPECT_TRUE(sameBits(session.buffer(mmi::MaximumIndex)[63], 7.0f * 0.1f));
    };
    // A first run before the measurement keeps memory that is allocated once and then kept out of
    // the count.
    run();
    const auto start = *packtest::heapBytesInUse();
    for (int n = 0; n < 1000; ++n)
        run();
    // The limit is for all 1000 runs together: losing a single byte per run would already reach
    // it.
    EXPECT_LT(packtest::heapGrowthSince(start), 1000);
}

} // namespace
