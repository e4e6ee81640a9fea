// AudioBuffer2 and AudioBuffer, driven through the loaded OrvexDSPModules pack as a host drives them.
#include "dsp_render.h"
#include "pack_fixture.h"

#include "audio_buffers.h"
#include "heap_bytes.h"

#include "semhost/audio_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <optional>

using packtest::dspPack;
using packtest::sameBits;
using packtest::streamed;
using semhost::AudioInput;
using semhost::ControlSet;
using semhost::RenderRequest;
using semhost::RenderResult;

namespace
{

namespace ab2 = orvex::audio_buffer2;
namespace ab = orvex::audio_buffer;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// The pins both samplers have, by module.
struct Sampler
{
    const char* identifier;
    std::int32_t fadeLength;
    std::int32_t output;
};
constexpr Sampler kAudioBuffer2{"AudioBuffer2", ab2::FadeLength, ab2::Output};
constexpr Sampler kAudioBuffer{"AudioBuffer", ab::FadeLength, ab::Output};

// A Control signal made of runs: {-1, 10} records for 10 samples, {1, 5} plays for 5.
std::vector<float> runs(std::initializer_list<std::pair<float, int>> pieces)
{
    std::vector<float> samples;
    for (const auto& [value, count] : pieces)
        samples.insert(samples.end(), static_cast<std::size_t>(count), value);
    return samples;
}

// 1, 2, 3, ...: every recorded sample tells where it came from.
std::vector<float> counting(std::size_t count, float first = 1.0f)
{
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n)
        samples[n] = first + static_cast<float>(n);
    return samples;
}

struct Scene
{
    std::vector<float> input;
    std::vector<float> control;
    std::vector<float> pitch; // empty: static 0.0
    std::vector<ControlSet> settings;
    std::int64_t length = 0; // 0: the Control signal's length plus 16
};

RenderResult render(const Sampler& module, const Scene& scene, std::int32_t block = 64)
{
    RenderRequest request;
    request.settings.blockSize = block;
    request.length = scene.length > 0 ? scene.length : static_cast<std::int64_t>(scene.control.size()) + 16;
    request.inputs[ab2::Input] = streamed(scene.input);
    request.inputs[ab2::Control] = streamed(scene.control);
    if (!scene.pitch.empty())
        request.inputs[ab2::Pitch] = streamed(scene.pitch);
    request.sets = scene.settings;
    request.outputs = {module.output};
    return semhost::render(dspPack(), module.identifier, request);
}

std::vector<std::pair<std::int64_t, bool>> outputReports(const RenderResult& result, std::int32_t pin)
{
    std::vector<std::pair<std::int64_t, bool>> reports;
    for (const auto& report : result.streaming)
        if (report.pin == pin)
            reports.emplace_back(report.sample, report.streaming);
    return reports;
}

// The expected output from `from` on, then 0.0 for the rest of the render.
void expectOutput(const std::vector<float>& actual, std::int64_t from, const std::vector<float>& expected)
{
    ASSERT_GE(actual.size(), static_cast<std::size_t>(from) + expected.size());
    for (std::size_t n = 0; n < actual.size(); ++n)
    {
        const auto at = static_cast<std::int64_t>(n) - from;
        const float wanted = at >= 0 && at < static_cast<std::int64_t>(expected.size())
                                 ? expected[static_cast<std::size_t>(at)]
                                 : 0.0f;
        EXPECT_TRUE(sameBits(actual[n], wanted))
            << "sample " << n << ": got " << actual[n] << ", expected " << wanted;
    }
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------------------------------
// Behaviour both samplers share

struct PlaybackCase
{
    const char* name;
    Scene scene;
    std::int64_t playsFrom;                 // the first sample of playback
    std::vector<float> expected;            // Output from playsFrom on; 0.0 before and after
    std::optional<std::int64_t> staticFrom; // where Output is last marked static; none: still streaming
};

Scene withFade(Scene scene, std::int32_t fadePin, std::int32_t fade)
{
    scene.settings.insert(scene.settings.begin(), {fadePin, 0, semhost::intBytes(fade)});
    return scene;
}

std::vector<PlaybackCase> playbackCases(const Sampler& module)
{
    const std::int32_t fade = module.fadeLength;
    std::vector<PlaybackCase> cases;
    // Positions 0, 1, 2 ... have t = 0 and give the recorded samples exactly; the sample after the
    // last one is 0.0 and marks Output static.
    cases.push_back({"hundred_samples_play_back_exactly",
                     {counting(200), runs({{-1.0f, 100}, {1.0f, 120}}), {}, {}},
                     100,
                     counting(100),
                     200});
    // Rate 2.0: every second recorded sample.
    {
        std::vector<float> everySecond;
        for (int n = 0; n < 100; n += 2)
            everySecond.push_back(static_cast<float>(n + 1));
        cases.push_back({"pitch_plus_a_tenth_doubles_the_speed",
                         {counting(200), runs({{-1.0f, 100}, {1.0f, 80}}), std::vector<float>(180, 0.1f), {}},
                         100,
                         everySecond,
                         150});
    }
    // Rate 0.5: the in-between samples are interpolated. Inside a straight line the cubic is exact;
    // at the first sample its left neighbour is the sample itself, at the last its right neighbours.
    {
        std::vector<float> halfSpeed;
        for (int n = 0; n < 199; ++n)
            halfSpeed.push_back(n % 2 == 0 ? static_cast<float>(n / 2 + 1)
                                           : static_cast<float>(n / 2) + 1.5f);
        halfSpeed[1] = 1.4375f;
        halfSpeed[197] = 99.5625f;
        cases.push_back(
            {"pitch_minus_a_tenth_halves_the_speed_and_interpolates",
             {counting(400), runs({{-1.0f, 100}, {1.0f, 210}}), std::vector<float>(310, -0.1f), {}},
             100,
             halfSpeed,
             299});
    }
    // A very negative pitch gives rate 0.0: the first sample repeats for as long as Control plays.
    cases.push_back({"rate_zero_holds_the_position",
                     {counting(20), runs({{-1.0f, 5}, {1.0f, 10}}), std::vector<float>(15, -20.0f), {}, 15},
                     5,
                     std::vector<float>(10, 1.0f),
                     std::nullopt});
    // A NaN pitch keeps the rate (here 2.0 from the first playing sample).
    cases.push_back({"nan_pitch_keeps_the_rate",
                     {counting(20),
                      runs({{-1.0f, 8}, {1.0f, 8}}),
                      concat(std::vector<float>(9, 0.1f), std::vector<float>(7, kNaN)),
                      {}},
                     8,
                     {1.0f, 3.0f, 5.0f, 7.0f},
                     12});
    // Play after one and after two recorded samples does nothing; recording then goes on.
    cases.push_back({"one_sample_recording_does_not_play",
                     {counting(20), runs({{-1.0f, 1}, {1.0f, 2}, {-1.0f, 2}, {1.0f, 6}}), {}, {}},
                     5,
                     {1.0f, 4.0f, 5.0f},
                     8});
    cases.push_back({"two_sample_recording_does_not_play",
                     {counting(20), runs({{-1.0f, 2}, {1.0f, 2}, {-1.0f, 1}, {1.0f, 6}}), {}, {}},
                     5,
                     {1.0f, 2.0f, 5.0f},
                     8});
    // A NaN Control records, -0.0 stops.
    cases.push_back({"nan_records_and_negative_zero_stops",
                     {counting(20), runs({{kNaN, 3}, {-0.0f, 1}, {1.0f, 5}}), {}, {}},
                     4,
                     {1.0f, 2.0f, 3.0f},
                     7});
    // Holding Control up plays once; touching zero re-arms.
    cases.push_back({"plays_once_until_control_touches_zero",
                     {counting(20), runs({{-1.0f, 3}, {1.0f, 6}, {0.0f, 1}, {1.0f, 4}}), {}, {}},
                     3,
                     {1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 3.0f},
                     13});
    // Fade-in: the start sample and the next one at 1/3, then 2/3, then full. Fade-out after the end:
    // the full-level last sample, the stop sample, then lastSample × 2/3 and × 1/3.
    cases.push_back(
        {"fades_in_and_out_around_a_playback",
         withFade({std::vector<float>(20, 1.0f), runs({{-1.0f, 5}, {1.0f, 10}}), {}, {}}, fade, 2),
         5,
         {1.0f / 3.0f, 1.0f * (1.0f / 3.0f), 1.0f * (2.0f / 3.0f), 1.0f, 1.0f, (2.0f * 1.0f) / 3.0f,
          (1.0f * 1.0f) / 3.0f},
         12});
    // Recording while playing starts the new recording at once; the played sound fades out from its
    // last value over Fade Length samples. The new recording starts at index 0 (18 = input sample 17).
    cases.push_back({"record_while_playing_fades_out_and_records_anew",
                     withFade({concat(std::vector<float>(17, 1.0f), counting(20, 18.0f)),
                               runs({{-1.0f, 10}, {1.0f, 7}, {-1.0f, 13}, {1.0f, 1}, {0.0f, 10}}),
                               {},
                               {}},
                              fade, 4),
                     10,
                     {0.2f,
                      1.0f * 0.2f,
                      1.0f * 0.4f,
                      1.0f * (3.0f / 5.0f),
                      1.0f * 0.8f,
                      1.0f,
                      1.0f,
                      0.8f,
                      (3.0f * 1.0f) / 5.0f,
                      0.4f,
                      0.2f,
                      0.0f,
                      0.0f,
                      0.0f,
                      0.0f,
                      0.0f,
                      0.0f,
                      0.0f,
                      0.0f,
                      0.0f,
                      18.0f / 5.0f,
                      (4.0f * (18.0f / 5.0f)) / 5.0f,
                      (3.0f * (18.0f / 5.0f)) / 5.0f,
                      (2.0f * (18.0f / 5.0f)) / 5.0f,
                      (1.0f * (18.0f / 5.0f)) / 5.0f},
                     35});
    // Stop during playback fades out from the stop sample on.
    cases.push_back(
        {"stop_fades_out_from_the_stop_sample",
         withFade({std::vector<float>(20, 1.0f), runs({{-1.0f, 10}, {1.0f, 5}, {0.0f, 6}}), {}, {}}, fade, 1),
         10,
         {0.5f, 0.5f, 1.0f, 1.0f, 1.0f, (1.0f * 1.0f) / 2.0f},
         16});
    // A negative Fade Length counts as 0.
    cases.push_back({"negative_fade_length_is_no_fade",
                     withFade({counting(10), runs({{-1.0f, 3}, {1.0f, 5}}), {}, {}}, fade, -5),
                     3,
                     {1.0f, 2.0f, 3.0f},
                     6});
    // Lowering Fade Length from 48000 to 0 in the middle of a fade-in: the gain goes straight to 1.0
    // rather than to (0 + 1 - 47998) / 1, an inverted burst that the fade-out would carry on.
    {
        Scene scene{std::vector<float>(30, 1.0f), runs({{-1.0f, 10}, {1.0f, 10}, {0.0f, 5}}), {}, {}};
        scene.settings = {{fade, 0, semhost::intBytes(48000)}, {fade, 13, semhost::intBytes(0)}};
        cases.push_back({"fade_length_lowered_during_a_fade_in_caps_the_count",
                         scene,
                         10,
                         {1.0f / 48001.0f, 1.0f * (1.0f / 48001.0f), 1.0f * (2.0f / 48001.0f), 1.0f, 1.0f,
                          1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
                         20});
    }
    // Lowering Fade Length from 8 to 2 in the middle of a fade-out: the fade goes on over the 2
    // samples of the new length, rather than falling silent and then rising again to 2/3 of the last
    // sample once the count has come down to the new length.
    {
        Scene scene{std::vector<float>(50, 1.0f), runs({{-1.0f, 20}, {1.0f, 10}, {0.0f, 10}}), {}, {}};
        scene.settings = {{fade, 0, semhost::intBytes(8)}, {fade, 33, semhost::intBytes(2)}};
        cases.push_back({"fade_length_lowered_during_a_fade_out_shortens_it",
                         scene,
                         20,
                         {1.0f / 9.0f, 1.0f / 9.0f, 2.0f / 9.0f, 3.0f / 9.0f, 4.0f / 9.0f, 5.0f / 9.0f,
                          6.0f / 9.0f, 7.0f / 9.0f, 8.0f / 9.0f, 1.0f, 8.0f / 9.0f, 7.0f / 9.0f, 6.0f / 9.0f,
                          2.0f / 3.0f, 1.0f / 3.0f},
                         35});
    }
    // The largest Fade Length is taken as 2147483646, so that the divisor 2^31 does not overflow into
    // a negative int.
    // The fade-out after Stop at 7 then lasts almost forever.
    cases.push_back(
        {"largest_fade_length_does_not_overflow",
         withFade({std::vector<float>(10, 1.0f), runs({{-1.0f, 4}, {1.0f, 3}, {0.0f, 3}}), {}, {}, 12}, fade,
                  kIntMax),
         4,
         {0x1p-31f, 0x1p-31f, 0x1p-30f, 0x1p-30f, 0x1p-30f, 0x1p-30f, 0x1p-30f, 0x1p-30f},
         std::nullopt});
    return cases;
}

class SamplerPlayback : public testing::TestWithParam<const Sampler*>
{
};

TEST_P(SamplerPlayback, plays_each_case_sample_for_sample)
{
    const Sampler& module = *GetParam();
    for (const auto& c : playbackCases(module))
    {
        SCOPED_TRACE(c.name);
        const RenderResult result = render(module, c.scene);
        expectOutput(result.outputs.at(module.output), c.playsFrom, c.expected);
        const auto reports = outputReports(result, module.output);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(),
                  c.staticFrom ? std::make_pair(*c.staticFrom, false) : std::make_pair(c.playsFrom, true));
        EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(c.playsFrom, true)),
                  reports.end());
        EXPECT_EQ(result.allocations, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, SamplerPlayback, testing::Values(&kAudioBuffer2, &kAudioBuffer),
                         [](const auto& testParam) { return std::string(testParam.param->identifier); });

TEST(AudioBuffer2, full_memory_keeps_the_first_480000_samples)
{
    // The last recorded samples, seen through AudioBuffer2's start offset.
    constexpr int total = orvex::samplers::memorySamples + 5;
    RenderRequest request;
    request.length = total + 10;
    request.inputs[ab2::Input] = streamed(counting(total + 10, 0.0f));
    request.inputs[ab2::Control] = streamed(runs({{-1.0f, total}, {1.0f, 10}}));
    request.sets = {{ab2::StartOffset, 0, semhost::intBytes(orvex::samplers::memorySamples - 3)}};
    request.outputs = {ab2::Output};
    const RenderResult result = semhost::render(dspPack(), "AudioBuffer2", request);
    expectOutput(result.outputs.at(ab2::Output), total, {479997.0f, 479998.0f, 479999.0f});
    ASSERT_FALSE(result.controls.empty());
    EXPECT_EQ(result.controls.back().value, semhost::intBytes(orvex::samplers::memorySamples));
    EXPECT_EQ(result.allocations, 0u);
}

// ---------------------------------------------------------------------------------------------------
// AudioBuffer2: offset, reverse and Recorded Length

struct OffsetCase
{
    const char* name;
    bool reverse;
    std::int32_t offset;
    std::vector<float> expected; // from the start of playback
};

TEST(AudioBuffer2, starts_at_the_offset_forwards_and_backwards_and_never_reads_outside_the_recording)
{
    // A 20-sample recording of 101, 102, ... is replaced by one of 1 .. 10: what lies beyond index 9
    // is the old recording, which an offset past the end must not play.
    const auto input = concat(counting(21, 101.0f), counting(20));
    const auto control = runs({{-1.0f, 20}, {0.0f, 1}, {-1.0f, 10}, {1.0f, 15}});
    const OffsetCase cases[] = {
        {"forwards_from_the_start", false, 0, counting(10)},
        {"forwards_from_an_offset", false, 3, counting(7, 4.0f)},
        {"negative_offset_counts_as_zero", false, -4, counting(10)},
        {"reversed_from_the_last_sample", true, 0, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"reversed_from_an_offset", true, 3, {7, 6, 5, 4, 3, 2, 1}},
        {"offset_equal_to_the_length_plays_silence", false, 10, {}},
        {"offset_beyond_the_end_plays_silence", false, 15, {}},
        {"largest_offset_plays_silence", false, kIntMax, {}},
        {"reversed_offset_equal_to_the_length_plays_silence", true, 10, {}},
        {"reversed_largest_offset_plays_silence", true, kIntMax, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene scene{input, control, {}, {}};
        scene.settings = {{ab2::Reverse, 0, semhost::boolBytes(c.reverse)},
                          {ab2::StartOffset, 0, semhost::intBytes(c.offset)}};
        const RenderResult result = render(kAudioBuffer2, scene);
        expectOutput(result.outputs.at(ab2::Output), 31, c.expected);
        const auto reports = outputReports(result, ab2::Output);
        // Streaming at the start sample, static once playback has ended (the sample after the last).
        const std::int64_t end = 31 + std::max<std::int64_t>(1, static_cast<std::int64_t>(c.expected.size()));
        const std::vector<std::pair<std::int64_t, bool>> tail = {{31, true}, {end, false}};
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(std::vector(reports.end() - 2, reports.end()), tail);
        EXPECT_EQ(result.allocations, 0u);
    }
}

TEST(AudioBuffer2, reverse_changed_during_playback_turns_at_the_next_sample)
{
    Scene scene{counting(40), runs({{-1.0f, 10}, {1.0f, 20}}), {}, {}};
    scene.settings = {{ab2::Reverse, 13, semhost::boolBytes(true)}};
    const RenderResult result = render(kAudioBuffer2, scene);
    // Positions 0, 1, 2, 3 forwards; reversed from 3 on: 2, 1, 0, then below 0.
    expectOutput(result.outputs.at(ab2::Output), 10, {1, 2, 3, 4, 3, 2, 1});
}

TEST(AudioBuffer2, sends_recorded_length_when_a_recording_ends_and_only_when_it_changed)
{
    // Recordings of 5 (ended by Stop), 5 (ended by Play: unchanged, not sent), 7 (ended by Play) and
    // 1 (Play does not start it, but ends nothing either: the length is sent, recording goes on).
    const auto control = runs({{-1.0f, 5},
                               {0.0f, 3},
                               {-1.0f, 5},
                               {1.0f, 10},
                               {-1.0f, 7},
                               {1.0f, 10},
                               {0.0f, 1},
                               {-1.0f, 1},
                               {1.0f, 2},
                               {-1.0f, 4},
                               {0.0f, 3}});
    for (const std::int32_t block : {1, 7, 64})
    {
        SCOPED_TRACE("block size " + std::to_string(block));
        const RenderResult result = render(kAudioBuffer2, {counting(control.size()), control, {}, {}}, block);
        // The value is stamped at the start of the sub-block in which the recording ended; graph start
        // sends the initial 0.
        const std::vector<std::pair<std::int64_t, std::int32_t>> sent = {
            {0, 0}, {5, 5}, {30, 7}, {42, 1}, {48, 5}};
        ASSERT_EQ(result.controls.size(), sent.size());
        for (std::size_t n = 0; n < sent.size(); ++n)
        {
            EXPECT_EQ(result.controls[n].pin, ab2::RecordedLength);
            EXPECT_EQ(result.controls[n].value, semhost::intBytes(sent[n].second)) << "send " << n;
            EXPECT_LE(result.controls[n].sample, sent[n].first) << "send " << n;
            EXPECT_GT(result.controls[n].sample, sent[n].first - block) << "send " << n;
        }
        EXPECT_EQ(result.allocations, 0u);
    }
}

// ---------------------------------------------------------------------------------------------------
// Sleep, and block sizes

TEST(AudioBuffer2, sleeps_when_stopped_and_wakes_only_on_a_control_report)
{
    constexpr std::int32_t block = 16;
    semhost::AudioSettings settings;
    settings.blockSize = block;
    semhost::AudioSession session(dspPack(), "AudioBuffer2", settings);
    // Asleep from the start; then changes of everything but Control, and a Control stream from 200.
    session.scheduleStreaming(ab2::Input, 0, false);
    session.scheduleStreaming(ab2::Control, 0, false);
    session.scheduleStreaming(ab2::Pitch, 0, false);
    session.scheduleValue(ab2::FadeLength, 64, semhost::intBytes(1));
    session.scheduleValue(ab2::StartOffset, 80, semhost::intBytes(1));
    session.scheduleValue(ab2::Reverse, 96, semhost::boolBytes(true));
    session.scheduleStreaming(ab2::Input, 112, true);
    session.scheduleStreaming(ab2::Pitch, 128, true);
    session.scheduleStreaming(ab2::Control, 200, true);

    std::vector<float> out;
    std::vector<std::int64_t> processed;
    while (session.position() < 240)
    {
        const std::int64_t start = session.position();
        for (std::int32_t i = 0; i < block; ++i)
        {
            const std::int64_t n = start + i;
            session.buffer(ab2::Input)[i] = static_cast<float>(n);
            // From 200: record 4 samples (200 .. 203), then play.
            session.buffer(ab2::Control)[i] = n < 200 ? 0.0f : n < 204 ? -1.0f : 1.0f;
            session.buffer(ab2::Pitch)[i] = 0.0f;
        }
        if (session.processBlock(block))
            processed.push_back(start);
        const float* o = session.buffer(ab2::Output);
        out.insert(out.end(), o, o + block);
    }
    // Asleep after the first blocks; each event block is processed and sleeps again at once.
    ASSERT_FALSE(session.sleepRequests().empty());
    EXPECT_EQ(session.sleepRequests().front(), 16);
    EXPECT_EQ(processed, (std::vector<std::int64_t>{0, 16, 64, 80, 96, 112, 128, 192, 208, 224}));
    for (std::int64_t n = 0; n < 204; ++n)
        ASSERT_TRUE(sameBits(out[static_cast<std::size_t>(n)], 0.0f)) << "sample " << n;
    // Woken by Control, it uses what it stored while asleep: reversed from offset 1 (index 2, the
    // input sample 202) with a fade of 1.
    EXPECT_TRUE(sameBits(out[204], 202.0f / 2.0f));
    EXPECT_TRUE(sameBits(out[205], 201.0f * 0.5f));
    EXPECT_TRUE(sameBits(out[206], 200.0f));
    EXPECT_EQ(session.allocations(), 0u);
}

TEST(AudioBuffer, output_and_reports_do_not_depend_on_the_block_size)
{
    // Record, play at a changing pitch with fades, record over the playback, play reversed (for
    // AudioBuffer2), stop; the Control stream ends at 900 and the module sleeps.
    std::vector<float> pitch;
    for (int n = 0; n < 900; ++n)
        pitch.push_back(static_cast<float>(n % 7) * 0.03f - 0.1f);
    const auto control =
        runs({{-1.0f, 150}, {1.0f, 200}, {-1.0f, 120}, {0.0f, 3}, {1.0f, 280}, {0.5f, 40}, {0.0f, 107}});
    std::vector<float> input;
    for (int n = 0; n < 900; ++n)
        input.push_back(static_cast<float>((n * 37) % 101) * 0.02f - 1.0f);
    for (const Sampler* module : {&kAudioBuffer2, &kAudioBuffer})
    {
        SCOPED_TRACE(module->identifier);
        Scene scene{
            input,
            control,
            pitch,
            {{module->fadeLength, 0, semhost::intBytes(24)}, {module->fadeLength, 470, semhost::intBytes(3)}},
            9000};
        if (module == &kAudioBuffer2)
            scene.settings.push_back({ab2::Reverse, 400, semhost::boolBytes(true)});
        const RenderResult reference = render(*module, scene, 1);
        ASSERT_FALSE(reference.sleep.empty());
        const auto& played = reference.outputs.at(module->output);
        EXPECT_GT(std::count_if(played.begin(), played.end(), [](float v) { return v != 0.0f; }), 250);
        for (const std::int32_t block : {7, 64, 4096})
        {
            SCOPED_TRACE("block size " + std::to_string(block));
            const RenderResult result = render(*module, scene, block);
            expectOutput(result.outputs.at(module->output), 0, reference.outputs.at(module->output));
            EXPECT_EQ(outputReports(result, module->output), outputReports(reference, module->output));
            ASSERT_EQ(result.controls.size(), reference.controls.size());
            for (std::size_t n = 0; n < result.controls.size(); ++n)
                EXPECT_EQ(result.controls[n].value, reference.controls[n].value);
            EXPECT_FALSE(result.sleep.empty());
            EXPECT_EQ(result.allocations, 0u);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Instances

TEST(AudioBuffer, one_instance_holds_its_memory_and_a_thousand_leave_nothing_behind)
{
    if (!packtest::heapBytesInUse())
        GTEST_SKIP() << "this platform's heap cannot be measured from here";
    for (const Sampler* module : {&kAudioBuffer2, &kAudioBuffer})
    {
        SCOPED_TRACE(module->identifier);
        // One instance, as the factory creates it (from a pack already loaded).
        semhost::Pack& pack = dspPack();
        const auto before = *packtest::heapBytesInUse();
        gmpi::IMpUnknown* instance =
            pack.create(module->identifier, 0, semhost::CreationRequest::ThenSetHost, nullptr);
        const auto held = static_cast<std::int64_t>(*packtest::heapBytesInUse() - before);
        instance->release();
        std::cout << module->identifier << ": one instance holds " << held << " bytes\n";
        const auto memoryBytes = static_cast<std::int64_t>(orvex::samplers::memorySamples * sizeof(float));
        EXPECT_GE(held, memoryBytes);
        EXPECT_LT(held, memoryBytes + 8192);

        // A thousand, each opened, run through a recording and a playback, and destroyed.
        const auto run = [&]
        {
            semhost::AudioSession session(dspPack(), module->identifier);
            for (int block = 0; block < 4; ++block)
            {
                std::fill_n(session.buffer(ab2::Control), 64, block < 2 ? -1.0f : 1.0f);
                session.processBlock(64);
            }
        };
        run();
        const auto start = *packtest::heapBytesInUse();
        for (int n = 0; n < 1000; ++n)
            run();
        EXPECT_LT(packtest::heapGrowthSince(start), 1000);
    }
}

} // namespace
