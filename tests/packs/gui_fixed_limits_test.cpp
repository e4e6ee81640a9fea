// The fixed-value copiers and the limiters, driven through the loaded WQ-GUI pack.
#include "gui_cases.h"

#include "fixed_limits.h"

#include <limits>

using namespace guitest;

namespace
{

namespace fixed = wq::fixed;
using wq::limit::maximum;
using wq::limit::minimum;

// Every ordered comparison with NaN is false, so a NaN bound limits nothing: 50.0 > NaN does not
// hold and 50.0 passes, while a minimum of 0.0 beside it still raises -2.0.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Unlike NaN, infinities are ordered, so they are expected to be cut to the bounds like other
// values.
const float kInf = std::numeric_limits<float>::infinity();
// With kIntMax, the widest bounds an int limiter can have. As a minimum it also shows that
// comparisons are signed, since read as unsigned it would lie above small positive values.
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// The limiters' value sides, A (valueIn) and B (valueOut).
constexpr std::int32_t sideA = wq::limit::valueIn;
// Both sides accept host writes: a write on either one is limited there first, then copied to the
// other, so the expected lists name the written side before its counterpart.
constexpr std::int32_t sideB = wq::limit::valueOut;

// Adds nothing to the base class; its own type lets the copiers and the limiters have separate
// tables and test names.
class FixedValues : public ::testing::TestWithParam<Case>
{
};
TEST_P(FixedValues, transmit_exactly_the_expected_pins)
{
    runCase(GetParam());
}
// A copy is sent only when the output pin holds something different. In the first case 3.5 is
// sent, the host puts 7.0 into the output, and the same 3.5 is sent again because it now differs;
// the repeated true in the bool case finds true already there and sends nothing. Writing or
// notifying the output triggers no copy back. No case sets floatUlps, so bytes are compared
// exactly, and the int 5 must arrive as the bytes of a bool true. Minus zero equals the 0.0 the
// output starts with, so it is not sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedValues,
    ::testing::Values(
        // The value the host writes into the output stays until the next copy overwrites it.
        Case{"float_copies_and_ignores_writes_on_the_output",
             "WQ-Fixed-Float",
             {put(fixed::valueIn, asFloat(3.5f)), put(fixed::valueOut, asFloat(7.0f)),
              put(fixed::valueIn, asFloat(3.5f))},
             {{fixed::valueOut, asFloat(3.5f)}, {fixed::valueOut, asFloat(3.5f)}}},
        Case{"bool_notified_twice_sends_once",
             "WQ-Fixed-Bool",
             {put(fixed::valueIn, asBool(true)), put(fixed::valueIn, asBool(true)),
              put(fixed::valueIn, asBool(false))},
             {{fixed::valueOut, asBool(true)}, {fixed::valueOut, asBool(false)}}},
        Case{"bool_four_byte_value_copied_as_true",
             "WQ-Fixed-Bool",
             {put(fixed::valueIn, asInt(5))},
             {{fixed::valueOut, asBool(true)}}},
        Case{"int_copies_every_value",
             "WQ-Fixed-Int",
             {put(fixed::valueIn, asInt(-42)), put(fixed::valueIn, asInt(kIntMin)),
              put(fixed::valueIn, asInt(0))},
             {{fixed::valueOut, asInt(-42)}, {fixed::valueOut, asInt(kIntMin)}, {fixed::valueOut, asInt(0)}}},
        Case{"int_output_write_is_not_corrected",
             "WQ-Fixed-Int",
             {put(fixed::valueIn, asInt(9)), put(fixed::valueOut, asInt(1)), notify(fixed::valueOut)},
             {{fixed::valueOut, asInt(9)}}},
        Case{"float_nan_and_minus_zero_are_not_copied",
             "WQ-Fixed-Float",
             {put(fixed::valueIn, asFloat(kNaN)), put(fixed::valueIn, asFloat(-0.0f))},
             {}}),
    caseName);

class Limits : public ::testing::TestWithParam<Case>
{
};
TEST_P(Limits, transmit_exactly_the_expected_pins)
{
    runCase(GetParam());
}

// Bounds stored without a notification, so that a case starts from them silently.
std::vector<Step> intBounds(std::int32_t low, std::int32_t high, std::vector<Step> then)
{
    // The bounds go in as given, with no ordering, which is what lets the swapped cases pass 10 as
    // low and 0 as high. Each store must still be answered with 0, and anything sent during it
    // would show up in the case's run and fail it.
    std::vector<Step> steps = {store(minimum, asInt(low)), store(maximum, asInt(high))};
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}
// The float counterpart of intBounds; either bound may be NaN.
std::vector<Step> floatBounds(float low, float high, std::vector<Step> then)
{
    std::vector<Step> steps = {store(minimum, asFloat(low)), store(maximum, asFloat(high))};
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

// The maximum is applied before the minimum, each rewrite is sent, and the copy to the other side
// comes last if that side differs. With bounds 10 and 0, writing 5 on side A first gives 0 (5 >
// 0), then 10 (0 < 10), then 10 on side B. With both bounds at 7, writing 3 sends 7 on A and B;
// writing 9 afterwards sends 7 on A alone, since B already holds it. Changing a bound works from
// side A: lowering the maximum to 5 while both sides hold 8 sends 5 on A, then on B.
INSTANTIATE_TEST_SUITE_P(
    Cases, Limits,
    ::testing::Values(
        Case{"int_above_maximum_is_rewritten_then_copied",
             "WQ-Limit-Int",
             intBounds(0, 10, {put(sideA, asInt(15))}),
             {{sideA, asInt(10)}, {sideB, asInt(10)}}},
        // valueOut already holds 0, so only the rewrite of valueIn is sent.
        Case{"int_below_minimum_becomes_minimum_on_both_sides",
             "WQ-Limit-Int",
             intBounds(0, 10, {put(sideA, asInt(-3))}),
             {{sideA, asInt(0)}}},
        Case{"int_within_bounds_is_copied_unchanged",
             "WQ-Limit-Int",
             intBounds(0, 10, {put(sideA, asInt(4))}),
             {{sideB, asInt(4)}}},
        Case{"int_backward_write_is_limited_and_copied_to_value_in",
             "WQ-Limit-Int",
             intBounds(0, 10, {put(sideB, asInt(12)), put(sideB, asInt(-7)), put(sideB, asInt(6))}),
             {{sideB, asInt(10)},
              {sideA, asInt(10)},
              {sideB, asInt(0)},
              {sideA, asInt(0)},
              {sideA, asInt(6)}}},
        Case{"lowered_maximum_relimits_value_in",
             "WQ-Limit-Int",
             intBounds(0, 10, {put(sideA, asInt(8)), put(maximum, asInt(5))}),
             {{sideB, asInt(8)}, {sideA, asInt(5)}, {sideB, asInt(5)}}},
        Case{"raised_minimum_relimits_value_in",
             "WQ-Limit-Int",
             intBounds(0, 10, {put(sideA, asInt(2)), put(minimum, asInt(3))}),
             {{sideB, asInt(2)}, {sideA, asInt(3)}, {sideB, asInt(3)}}},
        // A bound change limits valueIn only: a valueOut out of bounds stays until valueIn is copied over.
        Case{"bound_change_leaves_value_out_to_the_copy",
             "WQ-Limit-Int",
             intBounds(0, 10, {store(sideB, asInt(50)), put(maximum, asInt(20))}),
             {{sideB, asInt(0)}}},
        // Upper bound first: the value is sent as the maximum, then as the minimum.
        Case{"swapped_bounds_send_the_value_twice_and_end_at_minimum",
             "WQ-Limit-Int",
             intBounds(10, 0, {put(sideA, asInt(5))}),
             {{sideA, asInt(0)}, {sideA, asInt(10)}, {sideB, asInt(10)}}},
        Case{"swapped_bounds_backward",
             "WQ-Limit-Int",
             intBounds(10, 0, {put(sideB, asInt(-5))}),
             {{sideB, asInt(10)}, {sideA, asInt(10)}}},
        Case{"equal_bounds_pin_every_value",
             "WQ-Limit-Int",
             intBounds(7, 7, {put(sideA, asInt(3)), put(sideA, asInt(9)), put(sideB, asInt(kIntMin))}),
             {{sideA, asInt(7)}, {sideB, asInt(7)}, {sideA, asInt(7)}, {sideB, asInt(7)}}},
        Case{"int_comparisons_are_signed",
             "WQ-Limit-Int",
             intBounds(kIntMin, -1, {put(sideA, asInt(1)), put(sideA, asInt(kIntMin))}),
             {{sideA, asInt(-1)}, {sideB, asInt(-1)}, {sideB, asInt(kIntMin)}}},
        Case{"int_full_range_limits_nothing",
             "WQ-Limit-Int",
             intBounds(kIntMin, kIntMax, {put(sideA, asInt(kIntMax)), put(sideB, asInt(kIntMin))}),
             {{sideB, asInt(kIntMax)}, {sideA, asInt(kIntMin)}}},
        Case{"float_limits_both_directions",
             "WQ-Limit-Float",
             floatBounds(0.0f, 1.0f,
                         {put(sideA, asFloat(1.5f)), put(sideB, asFloat(-0.25f)), put(sideA, asFloat(0.5f))}),
             {{sideA, asFloat(1.0f)},
              {sideB, asFloat(1.0f)},
              {sideB, asFloat(0.0f)},
              {sideA, asFloat(0.0f)},
              {sideB, asFloat(0.5f)}}},
        Case{"float_infinities_are_limited",
             "WQ-Limit-Float",
             floatBounds(-1.0f, 1.0f, {put(sideA, asFloat(kInf)), put(sideA, asFloat(-kInf))}),
             {{sideA, asFloat(1.0f)},
              {sideB, asFloat(1.0f)},
              {sideA, asFloat(-1.0f)},
              {sideB, asFloat(-1.0f)}}},
        Case{"float_nan_maximum_limits_nothing_but_minimum_applies",
             "WQ-Limit-Float",
             floatBounds(0.0f, kNaN, {put(sideA, asFloat(50.0f)), put(sideA, asFloat(-2.0f))}),
             {{sideB, asFloat(50.0f)}, {sideA, asFloat(0.0f)}, {sideB, asFloat(0.0f)}}},
        Case{"float_nan_minimum_limits_nothing_but_maximum_applies",
             "WQ-Limit-Float",
             floatBounds(kNaN, 1.0f, {put(sideA, asFloat(-5.0f)), put(sideA, asFloat(3.0f))}),
             {{sideB, asFloat(-5.0f)}, {sideA, asFloat(1.0f)}, {sideB, asFloat(1.0f)}}},
        // A NaN value passes every comparison untouched and is then not copied.
        Case{"float_nan_value_is_neither_limited_nor_copied",
             "WQ-Limit-Float",
             floatBounds(0.0f, 10.0f,
                         {put(sideA, asFloat(4.0f)), put(sideA, asFloat(kNaN)), put(sideB, asFloat(kNaN))}),
             {{sideB, asFloat(4.0f)}}},
        Case{"float_minus_zero_is_within_and_equal_to_zero",
             "WQ-Limit-Float",
             floatBounds(0.0f, 1.0f, {put(sideA, asFloat(-0.0f))}),
             {}}),
    caseName);

// Goes through each identifier the tables above use, so a module missing from the pack or
// declaring another number of pins is reported by its name.
TEST(FixedAndLimits, registered_under_the_newer_interface_with_their_pins)
{
    // Two pins, the input and the output: pin 1 must accept a write and pin 2 must be refused.
    for (const auto* id : {"WQ-Fixed-Bool", "WQ-Fixed-Float", "WQ-Fixed-Int"})
        expectRegisteredWithPins(id, 2);
    // Four pins, the two bounds and the two value sides. The probe writes int bytes of 0 to pin 3
    // of the float limiter as well, which are the same four zero bytes as 0.0f, and expects
    // nothing to be sent.
    for (const auto* id : {"WQ-Limit-Float", "WQ-Limit-Int"})
        expectRegisteredWithPins(id, 4);
}

} // namespace
