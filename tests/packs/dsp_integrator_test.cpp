// Integrator through the loaded OrvexDSPModules pack: the clamped feedback, the settle test and what
// wakes a settled module.
#include "dsp_scenario.h"
#include "pack_fixture.h"

#include "integrator.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

using namespace packtest;
namespace in = orvex::integrator;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

Scenario withInputs(Signal input, Signal feedback, std::int64_t length)
{
    return {{std::move(input), std::move(feedback)}, {}, length};
}

class IntegratorCases : public testing::TestWithParam<Case>
{
};

TEST_P(IntegratorCases, accumulates_and_settles_at_the_stated_sample)
{
    expectCase("Integrator", in::Output, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntegratorCases,
    testing::Values(
        Case{"feedback_one_sums_its_input",
             withInputs(still(in::Input, 0.25f), still(in::Feedback, 1.0f), 256),
             {{0, 0.25f}, {1, 0.5f}, {2, 0.75f}, {255, 64.0f}},
             {{0, true}},
             {}},
        Case{"feedback_above_one_acts_as_one",
             withInputs(still(in::Input, 0.25f), still(in::Feedback, 3.0f), 256),
             {{0, 0.25f}, {1, 0.5f}, {2, 0.75f}, {255, 64.0f}},
             {{0, true}},
             {}},
        // The output equals the input; the second sample repeats the first and settles.
        Case{"feedback_zero_settles_at_the_first_repeated_output",
             withInputs(still(in::Input, 0.5f), still(in::Feedback, 0.0f), 256),
             {{0, 0.5f}, {1, 0.5f}, {200, 0.5f}},
             {{0, true}, {1, false}},
             {64}},
        // x - p and p in turn, for ever, when p is not x / 2.
        Case{"feedback_minus_one_alternates",
             withInputs(still(in::Input, 1.0f), still(in::Feedback, -1.0f), 256),
             {{0, 1.0f}, {1, 0.0f}, {2, 1.0f}, {255, 0.0f}},
             {{0, true}},
             {}},
        Case{"feedback_below_minus_one_acts_as_minus_one",
             withInputs(still(in::Input, 1.0f), still(in::Feedback, -5.0f), 256),
             {{0, 1.0f}, {1, 0.0f}, {2, 1.0f}, {255, 0.0f}},
             {{0, true}},
             {}},
        Case{"nan_feedback_acts_as_minus_one",
             withInputs(still(in::Input, 1.0f), still(in::Feedback, nan), 256),
             {{0, 1.0f}, {1, 0.0f}, {2, 1.0f}, {255, 0.0f}},
             {{0, true}},
             {}},
        // A stream of 0.5 leaves p = 0.5; the static input 1.0 then gives 1.0 - 0.5 = p at once.
        Case{"alternation_settles_when_the_output_is_half_the_input",
             withInputs(Signal{in::Input,
                               [](std::int64_t s) { return s < 1 ? 0.5f : 1.0f; },
                               {{0, true}, {1, false}}},
                        still(in::Feedback, -1.0f), 256),
             {{0, 0.5f}, {1, 0.5f}, {100, 0.5f}},
             {{0, true}, {1, false}},
             {64}},
        Case{"static_zero_with_feedback_one_holds_the_sum",
             withInputs(stream(in::Input, {0.25f, 0.25f, 0.25f, 0.25f}), still(in::Feedback, 1.0f), 512),
             {{3, 1.0f}, {4, 1.0f}, {300, 1.0f}},
             {{0, true}, {4, false}},
             {64}},
        // 2 - 2^-n up to n = 23; the next result lies halfway below 2.0 and rounds to it, the one after
        // repeats it.
        Case{"converges_and_settles_on_two_equal_results",
             withInputs(still(in::Input, 1.0f), still(in::Feedback, 0.5f), 256),
             {{0, 1.0f}, {1, 1.5f}, {23, 2.0f - 0x1p-23f}, {24, 2.0f}, {25, 2.0f}, {200, 2.0f}},
             {{0, true}, {25, false}},
             {64}},
        Case{"overflow_settles_at_infinity",
             withInputs(still(in::Input, 3e38f), still(in::Feedback, 1.0f), 256),
             {{0, 3e38f}, {1, inf}, {2, inf}, {200, inf}},
             {{0, true}, {2, false}},
             {64}},
        Case{"nan_output_settles_at_once",
             withInputs(still(in::Input, nan), still(in::Feedback, 1.0f), 256),
             {{0, nan}, {200, nan}},
             {{0, true}, {0, false}},
             {64}},
        // While the Feedback streams, equal outputs (1.0, 1.0) do not settle it: the ramp still moves
        // the output. Once it stops (at 0.0 from sample 5), the next equal pair does.
        Case{"streaming_feedback_keeps_it_settling",
             withInputs(still(in::Input, 1.0f), stream(in::Feedback, {0.0f, 0.0f, 0.5f, 0.5f, 0.5f}), 256),
             {{0, 1.0f}, {1, 1.0f}, {2, 1.5f}, {3, 1.75f}, {4, 1.875f}, {5, 1.0f}, {6, 1.0f}, {200, 1.0f}},
             {{0, true}, {6, false}},
             {64}},
        // A new static Feedback wakes the settled module back to Settling: it climbs from 1.0 to 2.0.
        Case{"feedback_report_wakes_a_settled_module",
             withInputs(still(in::Input, 1.0f), steps(in::Feedback, {{0, 0.0f}, {200, 0.5f}}), 400),
             {{1, 1.0f}, {199, 1.0f}, {200, 1.5f}, {223, 2.0f}, {224, 2.0f}, {399, 2.0f}},
             {{0, true}, {1, false}, {200, true}, {224, false}},
             {64, 256}},
        // Following never tests: a streaming input of zeros keeps it awake.
        Case{"streaming_input_never_settles",
             withInputs(streaming(in::Input, [](std::int64_t) { return 0.0f; }), still(in::Feedback, 0.5f),
                        256),
             {{0, 0.0f}, {255, 0.0f}},
             {{0, true}},
             {}}),
    caseName);

TEST(Integrator, output_and_reports_do_not_depend_on_the_block_size)
{
    std::vector<float> input(300);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>((i * 37) % 11) * 0.1f - 0.4f;
    std::vector<float> feedback(500);
    for (std::size_t i = 0; i < feedback.size(); ++i)
        feedback[i] = 0.9f + static_cast<float>(i % 7) * 0.01f;
    // Input stops at 300, Feedback at 500 (then 0.0): the output is 0.0 from 500 and settles at 501.
    const Outcome result = expectSameAtEveryBlockSize(
        "Integrator", in::Output, withInputs(stream(in::Input, input), stream(in::Feedback, feedback), 5000));
    EXPECT_EQ(staticFrom(result), std::optional<std::int64_t>(501));
    EXPECT_TRUE(sameBits(result.output.at(4999), 0.0f));
}

} // namespace
