/*
 * Drives one audio module through a scripted run, block by block, and checks what comes out. The
 * signal builders pair a function of the absolute sample with the streaming reports that go with
 * it, so an input holds the same samples at any block size. A run schedules all values and reports
 * before its first block, then fills the inputs, processes and collects the output until the
 * scenario's length is reached. The two checking functions build on that: one compares a run with
 * a table entry, the other compares runs at several block sizes.
 */
#include "dsp_scenario.h"

#include "pack_fixture.h"

#include "semhost/alloc_counter.h"
#include "semhost/audio_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace packtest
{

Signal still(std::int32_t pin, float value)
{
    return {pin, [value](std::int64_t) { return value; }, {{0, false}}};
}

Signal steps(std::int32_t pin, std::vector<std::pair<std::int64_t, float>> changes)
{
    Signal signal{pin, {}, {}};
    for (const auto& change : changes)
        signal.reports.push_back({change.first, false});
    // The last change at or before the sample wins, so changes must be in ascending order. With
    // {0, 0.5} and {100, 1.0}, sample 99 gives 0.5 and sample 100 gives 1.0; before the first
    // change the value is 0.0.
    signal.sample = [changes](std::int64_t at)
    {
        float value = 0.0f;
        for (const auto& [from, level] : changes)
            if (at >= from)
                value = level;
        return value;
    };
    return signal;
}

Signal stream(std::int32_t pin, std::vector<float> samples)
{
    // Read before the lambda's capture moves the vector away.
    const auto length = static_cast<std::int64_t>(samples.size());
    return {pin,
            [samples = std::move(samples)](std::int64_t at) {
                return at < static_cast<std::int64_t>(samples.size()) ? samples[static_cast<std::size_t>(at)]
                                                                      : 0.0f;
            },
            {{0, true}, {length, false}}};
}

Signal streaming(std::int32_t pin, std::function<float(std::int64_t)> sample)
{
    return {pin, std::move(sample), {{0, true}}};
}

Outcome run(const char* identifier, std::int32_t outputPin, const Scenario& scenario, std::int32_t blockSize)
{
    semhost::AudioSettings settings;
    settings.blockSize = blockSize;
    settings.sampleRate = scenario.sampleRate;
    semhost::AudioSession session(dspPack(), identifier, settings);
    // Values first: of one sample, the reports and values reach the handler together either way.
    for (const auto& set : scenario.values)
        session.scheduleValue(set.pin, set.sample, set.value);
    for (const auto& signal : scenario.signals)
        for (const auto& [sample, isStreaming] : signal.reports)
            session.scheduleStreaming(signal.pin, sample, isStreaming);

    Outcome result;
    while (session.position() < scenario.length)
    {
        // The last block is cut to what remains: a length of 100 at block size 64 runs 64 samples,
        // then 36.
        const std::int64_t start = session.position();
        const auto count =
            static_cast<std::int32_t>(std::min<std::int64_t>(blockSize, scenario.length - start));
        for (const auto& signal : scenario.signals)
        {
            float* in = session.buffer(signal.pin);
            for (std::int32_t i = 0; i < count; ++i)
                in[i] = signal.sample(start + i);
        }
        // Output is collected for a skipped block too, so an index into it stays the absolute
        // sample.
        if (!session.processBlock(count))
            result.skippedBlocks.push_back(start);
        const float* out = session.buffer(outputPin);
        result.output.insert(result.output.end(), out, out + count);
    }
    result.reports = reportsOf(session.streamingReports(), outputPin);
    result.sleeps = session.sleepRequests();
    result.allocations = session.allocations();
    // Without the counter installed, a count of zero allocations would prove nothing.
    EXPECT_TRUE(semhost::alloc_counter::installed());
    return result;
}

Outcome expectCase(const char* identifier, std::int32_t outputPin, const Case& c)
{
    const Outcome result = run(identifier, outputPin, c.scenario);
    for (const auto& [position, expected] : c.samples)
    {
        // A position past the end fails the case but leaves the other positions to be checked.
        if (position >= static_cast<std::int64_t>(result.output.size()))
        {
            ADD_FAILURE() << "sample " << position << " is past the run's length";
            continue;
        }
        const float actual = result.output[static_cast<std::size_t>(position)];
        EXPECT_TRUE(sameBits(actual, expected))
            << "sample " << position << ": got " << actual << ", expected " << expected;
    }
    EXPECT_EQ(result.reports, c.reports);
    EXPECT_EQ(result.sleeps, c.sleeps);
    EXPECT_EQ(result.allocations, 0u);
    return result;
}

Outcome expectSameAtEveryBlockSize(const char* identifier, std::int32_t outputPin, const Scenario& scenario)
{
    const Outcome reference = run(identifier, outputPin, scenario, 64);
    EXPECT_EQ(reference.allocations, 0u);
    // Blocks of 7 put their boundaries at other samples than blocks of 64. Skipped blocks are not
    // compared, since their starts depend on the block size.
    for (const std::int32_t block : {1, 7, 4096})
    {
        SCOPED_TRACE("block size " + std::to_string(block));
        const Outcome other = run(identifier, outputPin, scenario, block);
        EXPECT_EQ(other.reports, reference.reports);
        EXPECT_EQ(other.allocations, 0u);
        EXPECT_EQ(other.output.size(), reference.output.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < std::min(other.output.size(), reference.output.size()); ++i)
            if (!sameBits(other.output[i], reference.output[i]) && differing++ < 5)
                ADD_FAILURE() << "sample " << i << ": " << other.output[i] << " at this block size, "
                              << reference.output[i] << " at 64";
    }
    return reference;
}

} // namespace packtest
