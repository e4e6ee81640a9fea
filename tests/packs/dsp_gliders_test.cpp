// Glider and Glider2 through the loaded OrvexDSPModules pack: fixed-time and fixed-rate glides, the
// limited last step, bypass and bad times, NaN, and the sample at which a glide settles.
//
// Most cases run at 1024 Hz with glide time inputs of 2^-12 and 2^-11: 10 times those is 2.5 and 5
// samples' worth exactly, so every step can be written down.
#include "dsp_scenario.h"
#include "pack_fixture.h"

#include "gliders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using namespace packtest;
namespace g1 = orvex::glider;
namespace g2 = orvex::glider2;

const float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float twoAndAHalfSamples = 0x1p-12f; // at 1024 Hz
constexpr float fiveSamples = 0x1p-11f;        // at 1024 Hz

semhost::Bytes mode(std::int32_t value)
{
    return semhost::intBytes(value);
}

// The float next to `from` on the side of `to`.
float oneFloatFrom(float from, float to)
{
    return std::nextafter(from, to);
}

// Number of floats from a to b (both positive): the samples a glide of one float per sample takes.
std::int64_t floatsBetween(float a, float b)
{
    return static_cast<std::int64_t>(bitsOf(b)) - static_cast<std::int64_t>(bitsOf(a));
}

Scenario glider(Signal input, Signal time, Signal bypass, std::int32_t glideMode, std::int64_t length,
                float sampleRate = 1024.0f)
{
    return {{std::move(input), std::move(time), std::move(bypass)},
            {{g1::GlideMode, 0, mode(glideMode)}},
            length,
            sampleRate};
}

Scenario glider2(Signal input, Signal rise, Signal fall, Signal bypass, std::int32_t glideMode,
                 std::int64_t length, float sampleRate = 1024.0f)
{
    return {{std::move(input), std::move(rise), std::move(fall), std::move(bypass)},
            {{g2::GlideMode, 0, mode(glideMode)}},
            length,
            sampleRate};
}

// A first sample bypassed onto `from`, then a static target `to`: the glide starts from a chosen value.
Signal fromTo(std::int32_t pin, float from, float to)
{
    return steps(pin, {{0, from}, {1, to}});
}

// A target of -0.0 while streaming and bypassed, then static at +0.0 from sample 10 with the bypass
// off until sample 20 and on again from there: the output arrives at once (-0.0 equals +0.0) and
// settles on -0.0, which a bypassed sample must not turn into +0.0 later in the same block.
Signal signedZeroTarget(std::int32_t pin)
{
    return {pin, [](std::int64_t s) { return s < 10 ? -0.0f : 0.0f; }, {{0, true}, {10, false}}};
}

Signal bypassedAroundTen(std::int32_t pin)
{
    return streaming(pin, [](std::int64_t s) { return s < 10 || s >= 20 ? 1.0f : 0.0f; });
}

class GliderCases : public testing::TestWithParam<Case>
{
};

TEST_P(GliderCases, glides_and_settles_at_the_stated_sample)
{
    expectCase("Glider", g1::Output, GetParam());
}

const std::int64_t stallRise = floatsBetween(0.5f, 0.51f);
const std::int64_t stallAboveFour = floatsBetween(4.0f, 4.001f);

INSTANTIATE_TEST_SUITE_P(
    Table, GliderCases,
    testing::Values(
        // 0.4 per sample towards 1.0: 0.4, 0.8, and 1.2 limited to the target.
        Case{"fixed_time_limits_the_last_step",
             glider(still(g1::Input, 1.0f), still(g1::GlideTime, twoAndAHalfSamples), still(g1::Bypass, 0.0f),
                    0, 256),
             {{0, 0.4f}, {1, 0.8f}, {2, 1.0f}, {255, 1.0f}},
             {{0, true}, {2, false}},
             {64}},
        // From 0.4 the new glide to -1.0 again lasts 2.5 samples: 1.4 / 2.5 per sample.
        Case{"new_target_mid_glide_takes_the_full_time_again",
             glider(steps(g1::Input, {{0, 1.0f}, {1, -1.0f}}), still(g1::GlideTime, twoAndAHalfSamples),
                    still(g1::Bypass, 0.0f), 0, 256),
             {{0, 0.4f}, {1, -0.16f}, {2, -0.72f}, {3, -1.0f}},
             {{0, true}, {1, true}, {3, false}},
             {64}},
        Case{"fixed_time_keeps_its_step_when_the_time_changes",
             glider(still(g1::Input, 1.0f), steps(g1::GlideTime, {{0, twoAndAHalfSamples}, {1, fiveSamples}}),
                    still(g1::Bypass, 0.0f), 0, 256),
             {{0, 0.4f}, {1, 0.8f}, {2, 1.0f}},
             {{0, true}, {2, false}},
             {64}},
        // 0.1 per glide time: 0.04 per sample, then 0.02 once the time doubles.
        Case{"fixed_rate_follows_a_time_change_at_once",
             glider(still(g1::Input, 1.0f), steps(g1::GlideTime, {{0, twoAndAHalfSamples}, {1, fiveSamples}}),
                    still(g1::Bypass, 0.0f), 1, 256),
             {{0, 0.04f}, {1, 0.06f}, {48, 0.9999995827674866f}, {49, 1.0f}},
             {{0, true}, {49, false}},
             {64}},
        // One second at 48 kHz: 0.5 / 48000 per sample; the float running sum arrives 31 samples early.
        Case{"fixed_time_one_second_at_48k",
             glider(still(g1::Input, 0.5f), still(g1::GlideTime, 0.1f), still(g1::Bypass, 0.0f), 0, 48100,
                    48000.0f),
             {{0, 0.5f / 48000.0f}, {47968, 0.49999934434890747f}, {47969, 0.5f}, {48099, 0.5f}},
             {{0, true}, {47969, false}},
             {48000}},
        Case{"fixed_rate_takes_five_seconds_to_half",
             glider(still(g1::Input, 0.5f), still(g1::GlideTime, 0.1f), still(g1::Bypass, 0.0f), 1, 240000,
                    48000.0f),
             {{0, 0.1f / 48000.0f}, {239723, 0.49999839067459106f}, {239724, 0.5f}},
             {{0, true}, {239724, false}},
             {239744}},
        // Ten seconds from 0.5 to 0.51: the step is below half a float at 0.5 and would round away;
        // the output moves one float per sample instead and arrives.
        Case{"step_below_half_a_float_still_arrives",
             glider(fromTo(g1::Input, 0.5f, 0.51f), still(g1::GlideTime, 1.0f),
                    fromTo(g1::Bypass, 1.0f, 0.0f), 0, stallRise + 100, 48000.0f),
             {{0, 0.5f},
              {1, oneFloatFrom(0.5f, 1.0f)},
              {stallRise - 1, oneFloatFrom(0.51f, 0.0f)},
              {stallRise, 0.51f},
              {stallRise + 99, 0.51f}},
             {{0, true}, {0, false}, {1, true}, {stallRise, false}},
             {(stallRise / 64 + 1) * 64}},
        Case{"fixed_rate_above_four_still_arrives",
             glider(fromTo(g1::Input, 4.0f, 4.001f), still(g1::GlideTime, 1.0f),
                    fromTo(g1::Bypass, 1.0f, 0.0f), 1, stallAboveFour + 100, 48000.0f),
             {{1, oneFloatFrom(4.0f, 5.0f)}, {stallAboveFour, 4.001f}},
             {{0, true}, {0, false}, {1, true}, {stallAboveFour, false}},
             {(stallAboveFour / 64 + 1) * 64}},
        // 1e-44 over ten seconds is a step that underflows to 0.0: from 0.0 the output climbs the
        // denormals one by one, 2^-149 at a time, up to 7 * 2^-149, the float nearest 1e-44.
        Case{"step_that_underflows_still_arrives",
             glider(still(g1::Input, 1e-44f), still(g1::GlideTime, 1.0f), still(g1::Bypass, 0.0f), 0, 256,
                    48000.0f),
             {{0, 0x1p-149f}, {1, 0x1p-148f}, {5, 6 * 0x1p-149f}, {6, 1e-44f}, {255, 1e-44f}},
             {{0, true}, {6, false}},
             {64}},
        // A time of 0.0, negative or NaN, and a Bypass of 0.5 or NaN, each pass the input through.
        Case{"zero_time_passes_through",
             glider(stream(g1::Input, {0.3f, 0.6f, 0.9f, 1.2f}), still(g1::GlideTime, 0.0f),
                    still(g1::Bypass, 0.0f), 0, 256),
             {{0, 0.3f}, {1, 0.6f}, {2, 0.9f}, {3, 1.2f}, {4, 0.0f}},
             {{0, true}, {0, true}, {4, false}},
             {64}},
        Case{"negative_time_passes_through",
             glider(stream(g1::Input, {0.3f, 0.6f, 0.9f, 1.2f}), still(g1::GlideTime, -1.0f),
                    still(g1::Bypass, 0.0f), 0, 256),
             {{0, 0.3f}, {1, 0.6f}, {2, 0.9f}, {3, 1.2f}, {4, 0.0f}},
             {{0, true}, {0, true}, {4, false}},
             {64}},
        Case{"nan_time_passes_through",
             glider(stream(g1::Input, {0.3f, 0.6f, 0.9f, 1.2f}), still(g1::GlideTime, nan),
                    still(g1::Bypass, 0.0f), 0, 256),
             {{0, 0.3f}, {1, 0.6f}, {2, 0.9f}, {3, 1.2f}, {4, 0.0f}},
             {{0, true}, {0, true}, {4, false}},
             {64}},
        Case{"bypass_at_one_half_passes_through",
             glider(stream(g1::Input, {0.3f, 0.6f, 0.9f, 1.2f}), still(g1::GlideTime, 0.1f),
                    still(g1::Bypass, 0.5f), 0, 256),
             {{0, 0.3f}, {1, 0.6f}, {2, 0.9f}, {3, 1.2f}, {4, 0.0f}},
             {{0, true}, {0, true}, {4, false}},
             {64}},
        Case{"nan_bypass_passes_through",
             glider(stream(g1::Input, {0.3f, 0.6f, 0.9f, 1.2f}), still(g1::GlideTime, 0.1f),
                    still(g1::Bypass, nan), 0, 256),
             {{0, 0.3f}, {1, 0.6f}, {2, 0.9f}, {3, 1.2f}, {4, 0.0f}},
             {{0, true}, {0, true}, {4, false}},
             {64}},
        Case{"bypass_just_below_one_half_glides",
             glider(still(g1::Input, 1.0f), still(g1::GlideTime, twoAndAHalfSamples),
                    still(g1::Bypass, 0.49999997f), 0, 256),
             {{0, 0.4f}, {1, 0.8f}, {2, 1.0f}},
             {{0, true}, {2, false}},
             {64}},
        // Above 1.0 the time is ten seconds: 1 / 10240 per sample at 1024 Hz.
        Case{"time_above_one_acts_as_ten_seconds",
             glider(still(g1::Input, 1.0f), still(g1::GlideTime, 7.0f), still(g1::Bypass, 0.0f), 0, 256),
             {{0, 1.0f / 10240.0f}, {1, 2.0f / 10240.0f}},
             {{0, true}},
             {}},
        Case{"nan_target_counts_as_reached",
             glider(still(g1::Input, nan), still(g1::GlideTime, 0.1f), still(g1::Bypass, 0.0f), 0, 256),
             {{0, 0.0f}, {200, 0.0f}},
             {{0, true}, {0, false}},
             {64}},
        // A NaN output stays until a bypassed sample (4) sets it to the target; then the static 0.0
        // from sample 6 is glided to in 2.5 samples.
        Case{"nan_output_waits_for_a_bypassed_sample",
             glider(stream(g1::Input, {nan, nan, 1.0f, 1.0f, 1.0f, 1.0f}),
                    still(g1::GlideTime, twoAndAHalfSamples),
                    stream(g1::Bypass, {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}), 0, 256),
             {{0, nan}, {3, nan}, {4, 1.0f}, {5, 1.0f}, {6, 0.6f}, {7, 0.20000001788139343f}, {8, 0.0f}},
             {{0, true}, {0, true}, {8, false}},
             {64}},
        // A NaN output meets the settle test, but a streaming Bypass can still set it to the target:
        // the module keeps computing until the bypassed sample at 100 does, and settles there.
        Case{"nan_output_does_not_settle_while_bypass_streams",
             glider(stream(g1::Input, {nan}), still(g1::GlideTime, twoAndAHalfSamples),
                    streaming(g1::Bypass, [](std::int64_t s) { return s == 0 || s == 100 ? 1.0f : 0.0f; }), 0,
                    256),
             {{0, nan}, {1, nan}, {99, nan}, {100, 0.0f}, {255, 0.0f}},
             {{0, true}, {0, true}, {100, false}},
             {128}},
        // A streaming time of 0.0 passes the input through as a bypass does.
        Case{"nan_output_does_not_settle_while_the_time_streams",
             glider(stream(g1::Input, {nan}),
                    streaming(g1::GlideTime,
                              [](std::int64_t s) { return s == 100 ? 0.0f : twoAndAHalfSamples; }),
                    streaming(g1::Bypass, [](std::int64_t s) { return s == 0 ? 1.0f : 0.0f; }), 0, 256),
             {{0, nan}, {99, nan}, {100, 0.0f}, {255, 0.0f}},
             {{0, true}, {0, true}, {100, false}},
             {128}},
        // A new static target wakes a settled module: streaming from its sample, settled on arrival.
        Case{"new_static_target_wakes_a_settled_module",
             glider(steps(g1::Input, {{0, 1.0f}, {200, 0.0f}}), still(g1::GlideTime, twoAndAHalfSamples),
                    still(g1::Bypass, 0.0f), 0, 400),
             {{2, 1.0f}, {199, 1.0f}, {200, 0.6f}, {201, 0.20000001788139343f}, {202, 0.0f}, {399, 0.0f}},
             {{0, true}, {2, false}, {200, true}, {202, false}},
             {64, 256}},
        // Time, mode and bypass reports leave a settled module asleep.
        Case{"time_and_bypass_reports_do_not_wake_it",
             {{still(g1::Input, 1.0f), steps(g1::GlideTime, {{0, twoAndAHalfSamples}, {200, 0.0f}}),
               steps(g1::Bypass, {{0, 0.0f}, {300, 1.0f}})},
              {{g1::GlideMode, 0, mode(0)}, {g1::GlideMode, 250, mode(1)}},
              400,
              1024.0f},
             {{2, 1.0f}, {399, 1.0f}},
             {{0, true}, {2, false}},
             {64, 192, 256}},
        Case{"settled_on_negative_zero_holds_it_through_a_later_bypass",
             glider(signedZeroTarget(g1::Input), still(g1::GlideTime, twoAndAHalfSamples),
                    bypassedAroundTen(g1::Bypass), 0, 256),
             {{9, -0.0f}, {10, -0.0f}, {20, -0.0f}, {63, -0.0f}, {255, -0.0f}},
             {{0, true}, {0, true}, {10, false}},
             {64}}),
    caseName);

class Glider2Cases : public testing::TestWithParam<Case>
{
};

TEST_P(Glider2Cases, glides_each_way_in_its_own_time)
{
    expectCase("Glider2", g2::Output, GetParam());
}

const std::int64_t stallFall = floatsBetween(0.5f, 0.51f);

INSTANTIATE_TEST_SUITE_P(
    Table, Glider2Cases,
    testing::Values(
        // Up in 2.5 samples, down in 5 (the sixth step limited).
        Case{"rise_and_fall_use_their_own_times",
             glider2(steps(g2::Input, {{0, 1.0f}, {200, 0.0f}}), still(g2::RiseTime, twoAndAHalfSamples),
                     still(g2::FallTime, fiveSamples), still(g2::Bypass, 0.0f), 0, 400),
             {{0, 0.4f},
              {1, 0.8f},
              {2, 1.0f},
              {200, 0.8f},
              {201, 0.6f},
              {202, 0.40000003576278687f},
              {203, 0.20000003278255463f},
              {204, 0x1p-25f},
              {205, 0.0f}},
             {{0, true}, {2, false}, {200, true}, {205, false}},
             {64, 256}},
        Case{"fixed_rate_rises_and_falls_at_their_own_rates",
             glider2(steps(g2::Input, {{0, 1.0f}, {200, 0.0f}}), still(g2::RiseTime, twoAndAHalfSamples),
                     still(g2::FallTime, fiveSamples), still(g2::Bypass, 0.0f), 1, 400),
             {{0, 0.04f}, {1, 0.08f}, {24, 1.0f}, {200, 0.98f}, {250, 0.0f}},
             {{0, true}, {24, false}, {200, true}, {250, false}},
             {64, 256}},
        // A zero time in the direction of travel makes the step infinite: the target in one sample.
        Case{"zero_rise_time_jumps_up",
             glider2(steps(g2::Input, {{0, 1.0f}, {200, 0.0f}}), still(g2::RiseTime, 0.0f),
                     still(g2::FallTime, fiveSamples), still(g2::Bypass, 0.0f), 0, 400),
             {{0, 1.0f}, {200, 0.8f}, {205, 0.0f}},
             {{0, true}, {0, false}, {200, true}, {205, false}},
             {64, 256}},
        // -0.0 is a zero time too: the target in one sample, never a step of -infinity.
        Case{"negative_zero_rise_time_jumps_up",
             glider2(steps(g2::Input, {{0, 1.0f}, {200, 0.0f}}), still(g2::RiseTime, -0.0f),
                     still(g2::FallTime, fiveSamples), still(g2::Bypass, 0.0f), 0, 400),
             {{0, 1.0f}, {200, 0.8f}, {205, 0.0f}},
             {{0, true}, {0, false}, {200, true}, {205, false}},
             {64, 256}},
        Case{"negative_zero_fall_time_jumps_down_at_a_fixed_rate",
             glider2(steps(g2::Input, {{0, 1.0f}, {200, 0.0f}}), still(g2::RiseTime, twoAndAHalfSamples),
                     still(g2::FallTime, -0.0f), still(g2::Bypass, 0.0f), 1, 400),
             {{0, 0.04f}, {24, 1.0f}, {200, 0.0f}},
             {{0, true}, {24, false}, {200, true}, {200, false}},
             {64, 256}},
        Case{"nan_rise_time_counts_as_zero",
             glider2(steps(g2::Input, {{0, 1.0f}, {200, 0.0f}}), still(g2::RiseTime, nan),
                     still(g2::FallTime, fiveSamples), still(g2::Bypass, 0.0f), 0, 400),
             {{0, 1.0f}, {200, 0.8f}, {205, 0.0f}},
             {{0, true}, {0, false}, {200, true}, {205, false}},
             {64, 256}},
        Case{"both_times_zero_pass_through",
             glider2(stream(g2::Input, {0.3f, 0.6f, -0.9f}), still(g2::RiseTime, 0.0f),
                     still(g2::FallTime, 0.0f), still(g2::Bypass, 0.0f), 0, 256),
             {{0, 0.3f}, {1, 0.6f}, {2, -0.9f}, {3, 0.0f}},
             {{0, true}, {0, true}, {3, false}},
             {64}},
        Case{"negative_and_nan_times_both_count_as_zero",
             glider2(stream(g2::Input, {0.3f, 0.6f, -0.9f}), still(g2::RiseTime, -1.0f),
                     still(g2::FallTime, nan), still(g2::Bypass, 0.0f), 0, 256),
             {{0, 0.3f}, {1, 0.6f}, {2, -0.9f}, {3, 0.0f}},
             {{0, true}, {0, true}, {3, false}},
             {64}},
        Case{"bypass_at_one_half_passes_through",
             glider2(stream(g2::Input, {0.3f, 0.6f, -0.9f}), still(g2::RiseTime, twoAndAHalfSamples),
                     still(g2::FallTime, twoAndAHalfSamples), still(g2::Bypass, 0.5f), 0, 256),
             {{0, 0.3f}, {1, 0.6f}, {2, -0.9f}, {3, 0.0f}},
             {{0, true}, {0, true}, {3, false}},
             {64}},
        Case{"nan_output_does_not_settle_while_bypass_streams",
             glider2(stream(g2::Input, {nan}), still(g2::RiseTime, twoAndAHalfSamples),
                     still(g2::FallTime, twoAndAHalfSamples),
                     streaming(g2::Bypass, [](std::int64_t s) { return s == 0 || s == 100 ? 1.0f : 0.0f; }),
                     0, 256),
             {{0, nan}, {1, nan}, {99, nan}, {100, 0.0f}, {255, 0.0f}},
             {{0, true}, {0, true}, {100, false}},
             {128}},
        Case{"falling_step_that_underflows_still_arrives",
             glider2(still(g2::Input, -1e-44f), still(g2::RiseTime, 1.0f), still(g2::FallTime, 1.0f),
                     still(g2::Bypass, 0.0f), 0, 256, 48000.0f),
             {{0, -0x1p-149f}, {6, -1e-44f}},
             {{0, true}, {6, false}},
             {64}},
        Case{"falling_step_below_half_a_float_still_arrives",
             glider2(fromTo(g2::Input, 0.51f, 0.5f), still(g2::RiseTime, 1.0f), still(g2::FallTime, 1.0f),
                     fromTo(g2::Bypass, 1.0f, 0.0f), 0, stallFall + 100, 48000.0f),
             {{0, 0.51f},
              {1, oneFloatFrom(0.51f, 0.0f)},
              {stallFall - 1, oneFloatFrom(0.5f, 1.0f)},
              {stallFall, 0.5f}},
             {{0, true}, {0, false}, {1, true}, {stallFall, false}},
             {(stallFall / 64 + 1) * 64}},
        Case{"settled_on_negative_zero_holds_it_through_a_later_bypass",
             glider2(signedZeroTarget(g2::Input), still(g2::RiseTime, twoAndAHalfSamples),
                     still(g2::FallTime, twoAndAHalfSamples), bypassedAroundTen(g2::Bypass), 0, 256),
             {{9, -0.0f}, {10, -0.0f}, {20, -0.0f}, {63, -0.0f}, {255, -0.0f}},
             {{0, true}, {0, true}, {10, false}},
             {64}}),
    caseName);

// A streaming target with steps, streaming times and bypass pulses, a mode change, then static
// targets glided to and settled on.
Signal target(std::int32_t pin)
{
    return {pin,
            [](std::int64_t s)
            {
                if (s < 700)
                    return static_cast<float>((s / 100) % 3) * 0.3f - 0.2f;
                return s < 2000 ? 0.25f : -0.5f;
            },
            {{0, true}, {700, false}, {2000, false}}};
}

Signal changingTime(std::int32_t pin, float base)
{
    return streaming(pin, [base](std::int64_t s) { return base + static_cast<float>(s / 500) * 0.0005f; });
}

Signal bypassPulses(std::int32_t pin)
{
    return streaming(pin, [](std::int64_t s) { return s % 900 < 30 ? 1.0f : 0.0f; });
}

TEST(Glider, output_and_reports_do_not_depend_on_the_block_size)
{
    const Scenario scenario{
        {target(g1::Input), changingTime(g1::GlideTime, 0.001f), bypassPulses(g1::Bypass)},
        {{g1::GlideMode, 0, mode(0)}, {g1::GlideMode, 1500, mode(1)}, {g1::GlideMode, 1800, mode(0)}},
        6000};
    const Outcome result = expectSameAtEveryBlockSize("Glider", g1::Output, scenario);
    ASSERT_TRUE(staticFrom(result).has_value());
    EXPECT_TRUE(sameBits(result.output.back(), -0.5f));
}

TEST(Glider2, output_and_reports_do_not_depend_on_the_block_size)
{
    const Scenario scenario{
        {target(g2::Input), changingTime(g2::RiseTime, 0.001f), changingTime(g2::FallTime, 0.002f),
         bypassPulses(g2::Bypass)},
        {{g2::GlideMode, 0, mode(0)}, {g2::GlideMode, 1500, mode(1)}, {g2::GlideMode, 1800, mode(0)}},
        6000};
    const Outcome result = expectSameAtEveryBlockSize("Glider2", g2::Output, scenario);
    ASSERT_TRUE(staticFrom(result).has_value());
    EXPECT_TRUE(sameBits(result.output.back(), -0.5f));
}

} // namespace
