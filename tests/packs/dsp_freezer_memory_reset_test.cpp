// Freezer and Memory/Reset through the loaded OrvexDSPModules pack: gate levels, hold modes, the
// latch's alternation, the streaming hand-over of the routed input, and when each may sleep.
#include "dsp_scenario.h"
#include "pack_fixture.h"

#include "freezer_memory_reset.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

using namespace packtest;
namespace fr = orvex::freezer;
namespace mr = orvex::memory_reset;

const float nan = std::numeric_limits<float>::quiet_NaN();

// A streaming input whose every sample shows where it came from: sample s is s + offset.
Signal ramp(std::int32_t pin, float offset = 0.0f)
{
    return streaming(pin, [offset](std::int64_t s) { return static_cast<float>(s) + offset; });
}

Signal gate(std::int32_t pin, std::function<bool(std::int64_t)> isHigh)
{
    return streaming(pin, [isHigh = std::move(isHigh)](std::int64_t s) { return isHigh(s) ? 1.0f : 0.0f; });
}

Scenario freezer(Signal input, Signal gateSignal, std::int32_t polarity, std::int32_t holdMode,
                 std::int64_t length)
{
    return {{std::move(input), std::move(gateSignal)},
            {{fr::Polarity, 0, semhost::intBytes(polarity)}, {fr::HoldMode, 0, semhost::intBytes(holdMode)}},
            length};
}

class FreezerCases : public testing::TestWithParam<Case>
{
};

TEST_P(FreezerCases, passes_or_holds_and_sleeps_only_when_nothing_can_change)
{
    expectCase("Freezer", fr::Output, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FreezerCases,
    testing::Values(
        // Passing forbids sleep after every batch; the end of the stream is only passed on.
        Case{"polarity_one_with_a_high_gate_passes",
             freezer(stream(fr::Input, {0.0f, 1.0f, 2.0f, 3.0f}), still(fr::Gate, 1.0f), 1, 0, 256),
             {{0, 0.0f}, {1, 1.0f}, {3, 3.0f}, {4, 0.0f}},
             {{0, true}, {0, true}, {4, false}},
             {}},
        // Frozen at the first sample with a static gate: asleep from the next block. The end of the
        // input stream at 300 keeps it asleep, frozen.
        Case{"polarity_zero_with_a_high_gate_holds_the_first_sample",
             freezer(Signal{fr::Input,
                            [](std::int64_t s) { return static_cast<float>(s) + 10.0f; },
                            {{0, true}, {300, false}}},
                     still(fr::Gate, 1.0f), 0, 0, 400),
             {{0, 10.0f}, {100, 10.0f}, {300, 10.0f}, {399, 10.0f}},
             {{0, true}, {0, true}, {0, false}},
             {64, 256}},
        // 2 never equals a gate level.
        Case{"other_polarity_values_freeze_at_once",
             freezer(ramp(fr::Input, 10.0f), still(fr::Gate, 0.0f), 2, 0, 256),
             {{0, 10.0f}, {200, 10.0f}},
             {{0, true}, {0, true}, {0, false}},
             {64}},
        Case{"hold_mode_one_at_the_first_sample_holds_zero",
             freezer(ramp(fr::Input, 10.0f), still(fr::Gate, 1.0f), 0, 1, 256),
             {{0, 0.0f}, {200, 0.0f}},
             {{0, true}, {0, true}, {0, false}},
             {64}},
        // 0.49999997 is low, 0.5 and NaN are high; Hold Mode 1 holds the sample before each freeze. The
        // gate stays low once static (from 4), and only then may the frozen module sleep.
        Case{"half_is_high_and_just_below_is_low",
             freezer(ramp(fr::Input, 10.0f), stream(fr::Gate, {0.49999997f, 0.5f, 0.49999997f, nan}), 1, 1,
                     256),
             {{0, 0.0f}, {1, 11.0f}, {2, 11.0f}, {3, 13.0f}, {4, 13.0f}, {200, 13.0f}},
             {{0, true}, {0, true}, {0, false}, {1, true}, {2, false}, {3, true}, {4, false}},
             {64}},
        Case{"inverted_polarity_passes_while_low",
             freezer(ramp(fr::Input, 10.0f), stream(fr::Gate, {0.49999997f, 0.5f, 0.49999997f, nan}), 0, 0,
                     256),
             {{0, 10.0f}, {1, 11.0f}, {2, 12.0f}, {3, 13.0f}, {4, 14.0f}, {200, 210.0f}},
             {{0, true}, {0, true}, {1, false}, {2, true}, {3, false}, {4, true}},
             {}},
        // The freeze falls on the first sample of the second block; the sample before it is the last of
        // the first block.
        Case{
            "hold_mode_one_holds_across_a_block_boundary",
            freezer(ramp(fr::Input, 10.0f), gate(fr::Gate, [](std::int64_t s) { return s < 64; }), 1, 1, 256),
            {{63, 73.0f}, {64, 73.0f}, {255, 73.0f}},
            {{0, true}, {0, true}, {64, false}},
            {}},
        Case{
            "hold_mode_zero_holds_the_freezing_sample",
            freezer(ramp(fr::Input, 10.0f), gate(fr::Gate, [](std::int64_t s) { return s < 64; }), 1, 0, 256),
            {{63, 73.0f}, {64, 74.0f}, {255, 74.0f}},
            {{0, true}, {0, true}, {64, false}},
            {}},
        // Frozen while the gate streams, the module stays awake and passes again when the gate returns.
        Case{"streaming_gate_keeps_a_frozen_module_awake",
             freezer(ramp(fr::Input), gate(fr::Gate, [](std::int64_t s) { return s < 100 || s >= 200; }), 1,
                     0, 400),
             {{99, 99.0f}, {100, 100.0f}, {199, 100.0f}, {200, 200.0f}, {399, 399.0f}},
             {{0, true}, {0, true}, {100, false}, {200, true}},
             {}},
        // Back to passing with a static input, the module stays awake while the gate streams, so it
        // meets the freeze at 300 and holds 1.0; the new Input value at 400 does not reach the output.
        Case{"streaming_gate_keeps_a_passing_module_awake",
             freezer(steps(fr::Input, {{0, 1.0f}, {400, 2.0f}}),
                     gate(fr::Gate, [](std::int64_t s) { return !(s >= 50 && s < 100) && s < 300; }), 1, 0,
                     600),
             {{0, 1.0f}, {299, 1.0f}, {300, 1.0f}, {400, 1.0f}, {599, 1.0f}},
             {{0, true}, {0, false}, {50, false}, {100, false}, {300, false}},
             {}},
        // With a static gate, freezing and returning to a static input both allow sleep.
        Case{"static_gate_and_input_sleep_after_each_change",
             freezer(still(fr::Input, 0.25f), steps(fr::Gate, {{0, 0.0f}, {200, 1.0f}}), 1, 0, 400),
             {{0, 0.25f}, {200, 0.25f}, {399, 0.25f}},
             {{0, true}, {0, false}, {0, false}, {200, false}},
             {64, 256}},
        // Woken by a gate report to passing with a streaming input: it passes and stays awake.
        Case{"static_gate_returning_to_a_streaming_input_streams",
             freezer(ramp(fr::Input), steps(fr::Gate, {{0, 0.0f}, {200, 1.0f}}), 1, 0, 400),
             {{0, 0.0f}, {199, 0.0f}, {200, 200.0f}, {399, 399.0f}},
             {{0, true}, {0, true}, {0, false}, {200, true}},
             {64}}),
    caseName);

TEST(Freezer, output_and_reports_do_not_depend_on_the_block_size)
{
    // A gate toggling every 97 samples, streaming, then static high from 3000 (frozen with Polarity 0);
    // Polarity and Hold Mode change on the way.
    const Scenario scenario{
        {streaming(fr::Input,
                   [](std::int64_t s) { return static_cast<float>((s * 37) % 101) * 0.01f - 0.5f; }),
         Signal{fr::Gate,
                [](std::int64_t s) { return s >= 3000 || (s / 97) % 2 == 1 ? 1.0f : 0.0f; },
                {{0, true}, {3000, false}}}},
        {{fr::Polarity, 0, semhost::intBytes(1)},
         {fr::HoldMode, 0, semhost::intBytes(1)},
         {fr::HoldMode, 500, semhost::intBytes(0)},
         {fr::Polarity, 1200, semhost::intBytes(0)}},
        5000};
    const Outcome result = expectSameAtEveryBlockSize("Freezer", fr::Output, scenario);
    EXPECT_EQ(staticFrom(result), std::optional<std::int64_t>(3000));
    EXPECT_FALSE(result.sleeps.empty());
}

Scenario latch(Signal a, Signal b, Signal set, Signal reset, std::int64_t length)
{
    return {{std::move(a), std::move(b), std::move(set), std::move(reset)}, {}, length};
}

class MemoryResetCases : public testing::TestWithParam<Case>
{
};

TEST_P(MemoryResetCases, routes_by_the_latch_and_hands_over_the_streaming_state)
{
    expectCase("Memory/Reset", mr::Output, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, MemoryResetCases,
    testing::Values(
        // Set is looked at while clear and Reset while latched: both high switch on every sample.
        Case{"both_high_alternate_every_sample",
             latch(still(mr::InputA, 1.0f), still(mr::InputB, 2.0f), still(mr::Set, 1.0f),
                   still(mr::Reset, 1.0f), 4),
             {{0, 2.0f}, {1, 1.0f}, {2, 2.0f}, {3, 1.0f}},
             {{0, true}, {0, false}, {1, false}, {2, false}, {3, false}},
             {}},
        // All four static: sleep is allowed at the end of the sub-block.
        Case{"high_reset_while_clear_changes_nothing",
             latch(still(mr::InputA, 1.0f), still(mr::InputB, 2.0f), still(mr::Set, 0.0f),
                   still(mr::Reset, 1.0f), 256),
             {{0, 1.0f}, {200, 1.0f}},
             {{0, true}, {0, false}},
             {64}},
        // The hand-over of Input A's state pending from the first handler survives the switch and is
        // done at the next sample, for Input B.
        Case{"high_set_while_latched_changes_nothing",
             latch(still(mr::InputA, 1.0f), still(mr::InputB, 2.0f), still(mr::Set, 1.0f),
                   still(mr::Reset, 0.0f), 256),
             {{0, 2.0f}, {1, 2.0f}, {200, 2.0f}},
             {{0, true}, {0, false}, {1, false}},
             {64}},
        Case{"nan_set_and_reset_are_high",
             latch(still(mr::InputA, 1.0f), still(mr::InputB, 2.0f),
                   stream(mr::Set, {0.0f, nan, 0.0f, 0.0f, 0.0f}),
                   stream(mr::Reset, {0.0f, 0.0f, 0.0f, nan, 0.0f}), 256),
             {{0, 1.0f}, {1, 2.0f}, {2, 2.0f}, {3, 1.0f}, {4, 1.0f}, {200, 1.0f}},
             {{0, true}, {0, false}, {1, false}, {3, false}},
             {64}},
        // Each switch passes on the streaming state of the input it switches to.
        Case{"switching_takes_the_new_inputs_state",
             latch(ramp(mr::InputA), still(mr::InputB, 5.0f),
                   gate(mr::Set, [](std::int64_t s) { return s == 50; }),
                   gate(mr::Reset, [](std::int64_t s) { return s == 80; }), 256),
             {{49, 49.0f}, {50, 5.0f}, {79, 5.0f}, {80, 80.0f}, {255, 255.0f}},
             {{0, true}, {0, true}, {50, false}, {80, true}},
             {}},
        // The routed input's report reaches the output at its sample; a report on the other input
        // does not, and only wakes the module for a moment.
        Case{"only_the_routed_inputs_report_is_handed_over",
             latch(stream(mr::InputA, std::vector<float>(100, 0.5f)),
                   steps(mr::InputB, {{0, 5.0f}, {300, 6.0f}}), still(mr::Set, 0.0f), still(mr::Reset, 0.0f),
                   400),
             {{99, 0.5f}, {100, 0.0f}, {300, 0.0f}},
             {{0, true}, {0, true}, {100, false}},
             {128, 320}},
        // A report at the switching sample is handed over at the sample after it.
        Case{"a_pending_hand_over_waits_for_a_sample_that_does_not_switch",
             latch(steps(mr::InputA, {{0, 1.0f}, {10, 1.5f}}), still(mr::InputB, 2.0f),
                   steps(mr::Set, {{0, 0.0f}, {10, 1.0f}}), still(mr::Reset, 0.0f), 256),
             {{0, 1.0f}, {9, 1.0f}, {10, 2.0f}, {11, 2.0f}},
             {{0, true}, {0, false}, {10, false}, {11, false}},
             {64}}),
    caseName);

TEST(MemoryReset, output_and_reports_do_not_depend_on_the_block_size)
{
    // Set and Reset pulses on streaming gates, both inputs streaming, then everything static from
    // 4000 with the latch clear.
    const auto signal = [](std::int32_t pin, std::function<float(std::int64_t)> sample) {
        return Signal{pin, std::move(sample), {{0, true}, {4000, false}}};
    };
    const Scenario scenario{
        {signal(mr::InputA, [](std::int64_t s) { return s < 4000 ? static_cast<float>(s % 13) : 0.75f; }),
         signal(mr::InputB, [](std::int64_t s) { return static_cast<float>(-(s % 7)); }),
         signal(mr::Set, [](std::int64_t s) { return s < 4000 && s % 211 < 3 ? 1.0f : 0.0f; }),
         signal(mr::Reset, [](std::int64_t s) { return s < 4000 && s % 157 == 0 ? 1.0f : 0.0f; })},
        {},
        6000};
    const Outcome result = expectSameAtEveryBlockSize("Memory/Reset", mr::Output, scenario);
    EXPECT_FALSE(result.sleeps.empty());
}

} // namespace
