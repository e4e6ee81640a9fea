// DC_Blocker and Derivator across sleep and wake: what a settled module keeps, what wakes it and what
// leaves it asleep, block by block as a host runs it.
#include "dsp_scenario.h"
#include "pack_fixture.h"

#include "dc_blocker_derivator.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{

using packtest::Report;
using packtest::sameBits;

const float nan = std::numeric_limits<float>::quiet_NaN();

struct Scenario
{
    const char* name;
    std::function<float(std::int64_t)> input; // the Input sample at an absolute position
    std::vector<std::pair<std::int64_t, bool>> inputReports;
    std::vector<std::pair<std::int64_t, float>> coefficients; // DC_Blocker only
    std::int64_t length;
    std::vector<std::pair<std::int64_t, float>> samples; // expected Output samples, compared as bits
    std::vector<Report> outputReports;
    std::vector<std::int64_t> skippedBlocks; // starts of the blocks the host skips while the module sleeps
};

constexpr std::int32_t blockSize = 64;

// The case's Input (and Coefficient) through the shared block-by-block runner.
packtest::Outcome run(const char16_t* identifier, const Scenario& s, std::int32_t inputPin,
                      std::int32_t outputPin)
{
    packtest::Scenario scenario{{{inputPin, s.input, s.inputReports}}, {}, s.length};
    for (const auto& [sample, value] : s.coefficients)
        scenario.values.push_back({orvex::dc_blocker::Coefficient, sample, semhost::floatBytes(value)});
    packtest::Outcome result =
        packtest::run(packtest::utf8(identifier).c_str(), outputPin, scenario, blockSize);
    EXPECT_EQ(result.allocations, 0u);
    return result;
}

void expectScenario(const packtest::Outcome& result, const Scenario& s)
{
    for (const auto& [position, expected] : s.samples)
        EXPECT_TRUE(sameBits(result.output.at(position), expected))
            << "sample " << position << ": got " << result.output.at(position) << ", expected " << expected;
    EXPECT_EQ(result.reports, s.outputReports);
    EXPECT_EQ(result.skippedBlocks, s.skippedBlocks);
}

std::function<float(std::int64_t)> steady(float value)
{
    return [value](std::int64_t) { return value; };
}

// ---------------------------------------------------------------------------------------------------

class DcBlockerSleep : public testing::TestWithParam<Scenario>
{
};

TEST_P(DcBlockerSleep, keeps_its_state_and_wakes_only_on_an_input_report)
{
    expectScenario(
        run(orvex::dc_blocker::identifier, GetParam(), orvex::dc_blocker::Input, orvex::dc_blocker::Output),
        GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, DcBlockerSleep,
    testing::Values(
        // 0.25 halves down through the denormals: 2^-149 at 147, and half of that rounds to 0 at 148.
        // Woken by a stream of 1.0, it goes on from the kept last input 0.25 and output 0.
        Scenario{"resumes_from_the_last_computed_sample",
                 [](std::int64_t sample) { return sample < 512 ? 0.25f : 1.0f; },
                 {{0, false}, {512, true}},
                 {{0, 0.5f}},
                 640,
                 {{0, 0.25f},
                  {1, 0.125f},
                  {147, 0x1p-149f},
                  {148, 0.0f},
                  {300, 0.0f},
                  {512, 0.75f},
                  {513, 0.375f}},
                 {{0, true}, {148, false}, {512, true}},
                 {256, 320, 384, 448}},
        // Pass-through would show 0.5 if the Coefficient change woke it.
        Scenario{"coefficient_change_leaves_it_settled",
                 steady(0.5f),
                 {{0, false}},
                 {{0, 0.0f}, {200, 1.0f}},
                 512,
                 {{0, 0.5f}, {1, 0.0f}, {200, 0.0f}, {230, 0.0f}},
                 {{0, true}, {1, false}},
                 {128, 256, 320, 384, 448}},
        // The rest of the settling call is still computed (NaN); the zeros start with the next call.
        Scenario{"nan_output_settles_at_once",
                 steady(nan),
                 {{0, false}},
                 {{0, 0.5f}},
                 256,
                 {{64, 0.0f}, {127, 0.0f}},
                 {{0, true}, {0, false}},
                 {128, 192}},
        // A second static report: Settling again, streaming from its sample, and settled there at once
        // since the input has not moved.
        Scenario{"repeated_static_report_settles_again_at_its_sample",
                 steady(0.5f),
                 {{0, false}, {100, false}},
                 {{0, 0.0f}},
                 256,
                 {{0, 0.5f}, {1, 0.0f}, {100, 0.0f}, {101, 0.0f}},
                 {{0, true}, {1, false}, {100, true}, {100, false}},
                 {192}},
        Scenario{"streaming_input_never_settles",
                 steady(0.5f),
                 {{0, true}},
                 {{0, 0.0f}},
                 256,
                 {{0, 0.5f}, {1, 0.0f}, {255, 0.0f}},
                 {{0, true}},
                 {}}),
    [](const testing::TestParamInfo<Scenario>& scenario) { return std::string(scenario.param.name); });

// ---------------------------------------------------------------------------------------------------

class DerivatorSleep : public testing::TestWithParam<Scenario>
{
};

TEST_P(DerivatorSleep, falls_silent_on_a_static_input_and_computes_again_after_every_report)
{
    expectScenario(
        run(orvex::derivator::identifier, GetParam(), orvex::derivator::Input, orvex::derivator::Output),
        GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, DerivatorSleep,
    testing::Values(
        // Graph start and the handler of the same stamp both report streaming.
        Scenario{"nan_input_falls_silent_at_once",
                 steady(nan),
                 {{0, false}},
                 {},
                 256,
                 {{64, 0.0f}, {127, 0.0f}},
                 {{0, true}, {0, true}, {0, false}},
                 {128, 192}},
        Scenario{"repeated_static_report_is_silent_again_at_its_sample",
                 steady(0.5f),
                 {{0, false}, {100, false}},
                 {},
                 256,
                 {{0, 0.5f}, {1, 0.0f}, {100, 0.0f}},
                 {{0, true}, {0, true}, {1, false}, {100, true}, {100, false}},
                 {192}},
        // A streaming input whose difference is 0.0 keeps the module computing.
        Scenario{"streaming_constant_stays_awake",
                 steady(0.5f),
                 {{0, true}},
                 {},
                 256,
                 {{0, 0.5f}, {1, 0.0f}, {255, 0.0f}},
                 {{0, true}, {0, true}},
                 {}},
        // The stream stops while the input still moves: silence waits for the first zero difference.
        Scenario{"stop_report_waits_for_a_zero_difference",
                 [](std::int64_t sample) { return sample < 70 ? static_cast<float>(sample) : 70.0f; },
                 {{0, true}, {64, false}},
                 {},
                 256,
                 {{63, 1.0f}, {64, 1.0f}, {70, 1.0f}, {71, 0.0f}},
                 {{0, true}, {0, true}, {64, true}, {71, false}},
                 {192}}),
    [](const testing::TestParamInfo<Scenario>& scenario) { return std::string(scenario.param.name); });

} // namespace
