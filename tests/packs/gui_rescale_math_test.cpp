// The math, rescale and volts-to-dB modules, driven through the loaded WQ-GUI pack.
#include "gui_cases.h"

#include "rescale_math.h"

#include <limits>

using namespace guitest;

namespace
{

namespace math = wq::math;
namespace rescale = wq::rescale;
using wq::voltstodb::decibels;
using wq::voltstodb::volts;

// Used here only as an input: no expected list holds a NaN, since the cases that feed one expect
// either silence or an ordinary number taken from the ranges.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Serves both as input and as expected output. The logarithm of plus infinity is plus infinity and
// that of zero is minus infinity, and both count as values that must be sent.
const float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------------------------------
// Math

// One evaluation per function: the selector stored first, then the argument notified.
struct Evaluation
{
    // Doubles as the gtest suffix through the lambda at the end of the table, so it must be unique
    // in the table and made of letters, digits and underscores.
    const char* name;
    // Goes through asInt without a cast, because the selector pin takes a plain Int.
    math::Function function;
    // Angles are in radians: the sine of 0.5 is expected as 0.479, not as the sine of half a
    // degree.
    float x;
    // Must differ from 0, the value a fresh output already holds: a result equal to the output is
    // not sent, and the test would then miss its one transmission.
    float result; // the correctly rounded value
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Evaluation.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Evaluation& e, std::ostream* out)
{
    *out << e.name;
}

class MathFunctions : public ::testing::TestWithParam<Evaluation>
{
};
// Builds a whole case from one row. The selector is stored without a notification, so the single
// expected transmission comes from notifying the argument; notifying the selector as well could
// add a result for the argument 0, such as 1 for the cosine.
TEST_P(MathFunctions, write_the_single_precision_result)
{
    const Evaluation& e = GetParam();
    runCase({e.name,
             "WQ-Math-GUI",
             {store(math::function, asInt(e.function)), put(math::valueIn, asFloat(e.x))},
             {{math::valueOut, asFloat(e.result)}},
             1});
}
// One row for each selector. The arguments give results that are easy to check: the arc tangent of
// 1 is a quarter of pi, 0.785398185 as a float, and the decimal logarithm of 0.5 is minus that of
// 2, -0.30103001.
INSTANTIATE_TEST_SUITE_P(
    Cases, MathFunctions,
    ::testing::Values(Evaluation{"sine", math::sine, 0.5f, 0.47942555f},
                      Evaluation{"cosine", math::cosine, 0.5f, 0.87758255f},
                      Evaluation{"arc_tangent", math::arcTangent, 1.0f, 0.785398185f},
                      Evaluation{"tangent", math::tangent, 0.5f, 0.546302497f},
                      Evaluation{"hyperbolic_tangent", math::hyperbolicTangent, 0.5f, 0.462117165f},
                      Evaluation{"exponential", math::exponential, 1.0f, 2.71828175f},
                      Evaluation{"natural_logarithm", math::naturalLogarithm, 2.0f, 0.693147182f},
                      Evaluation{"decimal_logarithm", math::decimalLogarithm, 0.5f, -0.30103001f}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Kept apart from MathFunctions because these rows are full step lists: they test what one
// notification leaves behind for the next, not a single result.
class MathSessions : public ::testing::TestWithParam<Case>
{
};
TEST_P(MathSessions, transmit_exactly_the_expected_pins)
{
    runCase(GetParam());
}
INSTANTIATE_TEST_SUITE_P(
    Cases, MathSessions,
    ::testing::Values(
        Case{"selectors_outside_the_table_compute_nothing",
             "WQ-Math-GUI",
             {put(math::function, asInt(8)), put(math::valueIn, asFloat(0.5f)),
              put(math::function, asInt(-1)), put(math::valueIn, asFloat(2.0f)),
              put(math::function, asInt(math::exponential))},
             {{math::valueOut, asFloat(7.38905621f)}},
             1},
        Case{"changing_only_the_selector_recomputes",
             "WQ-Math-GUI",
             {put(math::valueIn, asFloat(3.0f)), put(math::function, asInt(math::decimalLogarithm)),
              put(math::function, asInt(math::exponential))},
             {{math::valueOut, asFloat(0.141120002f)},
              {math::valueOut, asFloat(0.477121264f)},
              {math::valueOut, asFloat(20.0855369f)}},
             1},
        // A NaN result leaves the output alone; minus infinity is a value and is written.
        Case{"logarithm_of_minus_one_keeps_the_output_and_of_zero_is_minus_infinity",
             "WQ-Math-GUI",
             {store(math::function, asInt(math::naturalLogarithm)), put(math::valueIn, asFloat(1.0f)),
              put(math::valueIn, asFloat(kInf)), put(math::valueIn, asFloat(-1.0f)),
              put(math::valueIn, asFloat(0.0f)), put(math::function, asInt(math::decimalLogarithm)),
              put(math::valueIn, asFloat(-0.0f))},
             {{math::valueOut, asFloat(kInf)}, {math::valueOut, asFloat(-kInf)}}},
        Case{"nan_argument_writes_nothing",
             "WQ-Math-GUI",
             {put(math::valueIn, asFloat(kNaN)), put(math::function, asInt(math::cosine))},
             {}},
        // sin(0) is what valueOut already holds; exp(0) is not.
        Case{"result_equal_to_the_output_sends_nothing",
             "WQ-Math-GUI",
             {put(math::valueIn, asFloat(0.0f)), put(math::function, asInt(math::arcTangent)),
              put(math::function, asInt(math::exponential)), put(math::function, asInt(math::cosine))},
             {{math::valueOut, asFloat(1.0f)}}},
        Case{"spare_pins_and_the_output_have_no_effect",
             "WQ-Math-GUI",
             {store(math::valueIn, asFloat(1.0f)), put(math::spareInt, asInt(5)),
              put(math::spareText1, asText(u"x")), put(math::spareText2, asText(u"y")),
              put(math::valueOut, asFloat(4.0f))},
             {}}),
    caseName);

// ---------------------------------------------------------------------------------------------------
// Rescale

// Ranges stored without a notification, so that a case starts from them silently.
std::vector<Step> ranges(float inStart, float inEnd, float outStart, float outEnd, std::vector<Step> then)
{
    // All four ranges must be in place before the first notified step. Notifying a range pin
    // recomputes the output, so using put here would add transmissions from half-set ranges to
    // what each case expects.
    std::vector<Step> steps = {
        store(rescale::inStart, asFloat(inStart)), store(rescale::inEnd, asFloat(inEnd)),
        store(rescale::outStart, asFloat(outStart)), store(rescale::outEnd, asFloat(outEnd))};
    // The caller's steps go after the four stores, so they run against the complete ranges and may
    // change them again, as every_range_pin_recomputes does.
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

// Covers both directions: notifying valueIn or a range pin maps forward to valueOut, and notifying
// valueOut maps back to valueIn.
class Rescale : public ::testing::TestWithParam<Case>
{
};
TEST_P(Rescale, transmit_exactly_the_expected_pins)
{
    runCase(GetParam());
}
// Forward is outStart + (valueIn - inStart) / (inEnd - inStart) * (outEnd - outStart), without
// limits. With valueIn 0.5, output range 2 to 10 and inEnd moved to 2, that is 2 + 0.25 * 8 = 4;
// with inStart then 1 it is 2 - 0.5 * 8 = -2. Backward limits to outStart first and outEnd last,
// so with a range of 100 to 0 any value ends at 0, which maps to inEnd. Where several
// notifications expect one transmission, the later results equal the pin's value and are not sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rescale,
    ::testing::Values(
        Case{"forward_maps_and_extrapolates",
             "WQ-Rescale2",
             ranges(0, 1, 0, 100,
                    {put(rescale::valueIn, asFloat(0.25f)), put(rescale::valueIn, asFloat(2.0f)),
                     put(rescale::valueIn, asFloat(-1.0f))}),
             {{rescale::valueOut, asFloat(25.0f)},
              {rescale::valueOut, asFloat(200.0f)},
              {rescale::valueOut, asFloat(-100.0f)}}},
        // Divided before it is multiplied: (1/3)*10 rounds to 3.33333349, 10/3 to 3.33333325.
        Case{"forward_divides_then_multiplies",
             "WQ-Rescale2",
             ranges(0, 3, 0, 10, {put(rescale::valueIn, asFloat(1.0f))}),
             {{rescale::valueOut, asFloat(3.33333349f)}}},
        Case{"every_range_pin_recomputes",
             "WQ-Rescale2",
             ranges(0, 1, 0, 100,
                    {put(rescale::valueIn, asFloat(0.5f)), put(rescale::outEnd, asFloat(10.0f)),
                     put(rescale::outStart, asFloat(2.0f)), put(rescale::inEnd, asFloat(2.0f)),
                     put(rescale::inStart, asFloat(1.0f))}),
             {{rescale::valueOut, asFloat(50.0f)},
              {rescale::valueOut, asFloat(5.0f)},
              {rescale::valueOut, asFloat(6.0f)},
              {rescale::valueOut, asFloat(4.0f)},
              {rescale::valueOut, asFloat(-2.0f)}}},
        Case{"descending_ranges_map_as_well",
             "WQ-Rescale2",
             ranges(1, 0, 0, 100,
                    {put(rescale::valueIn, asFloat(0.25f)), put(rescale::outStart, asFloat(200.0f)),
                     put(rescale::outEnd, asFloat(0.0f))}),
             {{rescale::valueOut, asFloat(75.0f)},
              {rescale::valueOut, asFloat(125.0f)},
              {rescale::valueOut, asFloat(50.0f)}}},
        Case{"empty_input_range_gives_out_start",
             "WQ-Rescale2",
             ranges(3, 3, 5, 100,
                    {put(rescale::valueIn, asFloat(0.7f)), put(rescale::valueIn, asFloat(1e30f))}),
             {{rescale::valueOut, asFloat(5.0f)}}},
        Case{"nan_input_range_gives_out_start",
             "WQ-Rescale2",
             ranges(kNaN, 1, 5, 100, {put(rescale::valueIn, asFloat(0.5f))}),
             {{rescale::valueOut, asFloat(5.0f)}}},
        // The back-computation uses the limited value; valueOut keeps what the host wrote.
        Case{"backward_limits_to_the_output_range",
             "WQ-Rescale2",
             ranges(0, 1, 0, 100,
                    {put(rescale::valueOut, asFloat(150.0f)), put(rescale::valueOut, asFloat(50.0f)),
                     put(rescale::valueOut, asFloat(-20.0f)), put(rescale::valueOut, asFloat(kInf))}),
             {{rescale::valueIn, asFloat(1.0f)},
              {rescale::valueIn, asFloat(0.5f)},
              {rescale::valueIn, asFloat(0.0f)},
              {rescale::valueIn, asFloat(1.0f)}}},
        Case{"backward_nan_ends_at_out_end",
             "WQ-Rescale2",
             ranges(2, 4, 0, 100, {put(rescale::valueOut, asFloat(kNaN))}),
             {{rescale::valueIn, asFloat(4.0f)}}},
        Case{"backward_with_descending_output_range_gives_in_end",
             "WQ-Rescale2",
             ranges(2, 4, 100, 0,
                    {put(rescale::valueOut, asFloat(50.0f)), put(rescale::valueOut, asFloat(-5.0f)),
                     put(rescale::valueOut, asFloat(500.0f))}),
             {{rescale::valueIn, asFloat(4.0f)}}},
        Case{"backward_with_empty_output_range_gives_in_start",
             "WQ-Rescale2",
             ranges(2, 4, 7, 7,
                    {put(rescale::valueOut, asFloat(3.0f)), put(rescale::valueOut, asFloat(9.0f))}),
             {{rescale::valueIn, asFloat(2.0f)}}},
        // The write into valueIn runs no handler, so nothing is mapped forward again.
        Case{"backward_write_runs_no_forward_mapping",
             "WQ-Rescale2",
             ranges(0, 1, 0, 100, {put(rescale::valueOut, asFloat(30.0f))}),
             {{rescale::valueIn, asFloat(0.3f)}}}),
    caseName);

// ---------------------------------------------------------------------------------------------------
// Volts to dB

class VoltsToDecibels : public ::testing::TestWithParam<Case>
{
};
// Both pins are input and output: a notified level yields decibels and notified decibels yield a
// level, so the expected list names which pin is sent as well as its value.
TEST_P(VoltsToDecibels, transmit_exactly_the_expected_pins)
{
    runCase(GetParam());
}
// Forward is 20 * log10(level), so 10 gives 20 dB and the floor 0.000001 gives -120 dB. Backward
// is 10 * 10^(dB / 20), so -6 dB gives 5.01187229. The first case starts at 10 because level 1 on
// a fresh module gives the 0 dB already held and would send nothing. In the floor case each bad
// level is replaced on its pin again, but the decibels go out once, since -120 does not change.
// The second zero, -0.0, likewise resends only the replaced decibels.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoltsToDecibels,
    ::testing::Values(
        Case{"level_one_is_zero_decibels",
             "WQ-VoltsTodB-GUI",
             {put(volts, asFloat(10.0f)), put(volts, asFloat(1.0f))},
             {{decibels, asFloat(20.0f)}, {decibels, asFloat(0.0f)}},
             1},
        // The floored level goes back to the host before the decibels.
        Case{"zero_and_negative_levels_are_floored",
             "WQ-VoltsTodB-GUI",
             {put(volts, asFloat(0.0f)), put(volts, asFloat(-3.0f)), put(volts, asFloat(-kInf))},
             {{volts, asFloat(0.000001f)},
              {decibels, asFloat(-120.0f)},
              {volts, asFloat(0.000001f)},
              {volts, asFloat(0.000001f)}},
             1},
        Case{"nan_level_is_left_alone", "WQ-VoltsTodB-GUI", {put(volts, asFloat(kNaN))}, {}},
        Case{"minus_six_decibels",
             "WQ-VoltsTodB-GUI",
             {put(decibels, asFloat(-6.0f))},
             {{volts, asFloat(5.01187229f)}},
             1},
        Case{"twenty_decibels_is_a_hundred",
             "WQ-VoltsTodB-GUI",
             {put(decibels, asFloat(20.0f))},
             {{volts, asFloat(100.0f)}}},
        // 0 dB is replaced by 0.000001 first; the level is then the float next above 10, not 10.
        Case{"zero_decibels_is_replaced_before_converting",
             "WQ-VoltsTodB-GUI",
             {put(decibels, asFloat(0.0f)), put(decibels, asFloat(-0.0f))},
             {{decibels, asFloat(0.000001f)}, {volts, asFloat(10.000001f)}, {decibels, asFloat(0.000001f)}}},
        // Forward 1 is 0 dB; back, that 0 dB is 10.000001: twenty decibels higher.
        Case{"forward_and_back_use_different_references",
             "WQ-VoltsTodB-GUI",
             {put(volts, asFloat(2.0f)), put(decibels, asFloat(20.0f)), put(volts, asFloat(100.0f))},
             {{decibels, asFloat(6.02060032f)}, {volts, asFloat(100.0f)}, {decibels, asFloat(40.0f)}},
             1}),
    caseName);

// Checks registration apart from behaviour, so a changed pin list shows up here by module rather
// than as a puzzling failure in the tables above.
TEST(ValueConverters, registered_under_the_newer_interface_with_their_pins)
{
    // The six are function, valueIn, valueOut and the three spare pins, which count although they
    // do nothing.
    expectRegisteredWithPins("WQ-Math-GUI", 6);
    // Four range ends plus valueIn and valueOut.
    expectRegisteredWithPins("WQ-Rescale2", 6);
    // Just volts and decibels; there is no separate output pin, as each one is written from the
    // other.
    expectRegisteredWithPins("WQ-VoltsTodB-GUI", 2);
}

} // namespace
