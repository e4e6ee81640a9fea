// The digit splitter and the seven-segment module, driven through the loaded WQ-GUI pack.
#include "gui_cases.h"

#include "digits.h"

#include <array>
#include <limits>

using namespace guitest;

namespace
{

using namespace wq::int2digits;
namespace segments = wq::sevensegment;

// The seven digits as sent, millions first; a digit that is already in its pin is not in the list.
std::vector<Sent> digitsSent(const std::array<std::int32_t, 7>& digits)
{
    // Relies on the digit pins being numbered consecutively from millions down to units. For {2,
    // 3, 4, 5, 6, 7, 8}, the 2 goes to digitMillions and the 8 to digitMillions + 6. The list fits
    // only a step that changes all seven digits.
    std::vector<Sent> sent;
    for (std::int32_t n = 0; n < 7; ++n)
        sent.push_back({digitMillions + n, asInt(digits[static_cast<std::size_t>(n)])});
    return sent;
}

// Joins the transmissions of successive steps into the single ordered run that a case expects when
// its steps list nothing themselves.
std::vector<Sent> concatenated(std::vector<Sent> first, const std::vector<Sent>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class Digits : public ::testing::TestWithParam<Case>
{
};
TEST_P(Digits, transmit_exactly_the_expected_pins)
{
    runCase(GetParam());
}
// Each case starts with digit pins that hold 0, and only digits that differ from their pin are
// expected. After 7, the number 17 sends just the tens digit 1, because units already holds 7. The
// number 10000000 leaves seven zeros once its eighth place is dropped, so after 9999999 all seven
// pins change back to 0. Negative numbers carry the sign in each nonzero digit: the lowest seven
// places of -2147483648 are 7483648, sent as -7, -4, -8, -3, -6, -4, -8.
INSTANTIATE_TEST_SUITE_P(
    Cases, Digits,
    ::testing::Values(Case{"zero_after_creation_sends_nothing", "WQ-Int2Digits", {put(number, asInt(0))}, {}},
                      Case{"only_changed_digits_are_sent",
                           "WQ-Int2Digits",
                           {put(number, asInt(7)), put(number, asInt(17)), put(number, asInt(17))},
                           {{digitUnits, asInt(7)}, {digitTens, asInt(1)}}},
                      Case{
                          "seven_nines_then_the_eighth_place_is_dropped",
                          "WQ-Int2Digits",
                          {put(number, asInt(9999999)), put(number, asInt(10000000))},
                          concatenated(digitsSent({9, 9, 9, 9, 9, 9, 9}), digitsSent({0, 0, 0, 0, 0, 0, 0}))},
                      Case{"only_the_seven_lowest_places",
                           "WQ-Int2Digits",
                           {put(number, asInt(12345678))},
                           digitsSent({2, 3, 4, 5, 6, 7, 8})},
                      Case{"negative_number_gives_negative_digits",
                           "WQ-Int2Digits",
                           {put(number, asInt(-5)), put(number, asInt(-1234))},
                           {{digitUnits, asInt(-5)},
                            {digitThousands, asInt(-1)},
                            {digitHundreds, asInt(-2)},
                            {digitTens, asInt(-3)},
                            {digitUnits, asInt(-4)}}},
                      Case{"most_negative_int_splits_without_overflow",
                           "WQ-Int2Digits",
                           {put(number, asInt(std::numeric_limits<std::int32_t>::min()))},
                           digitsSent({-7, -4, -8, -3, -6, -4, -8})},
                      Case{"largest_int",
                           "WQ-Int2Digits",
                           {put(number, asInt(std::numeric_limits<std::int32_t>::max()))},
                           digitsSent({7, 4, 8, 3, 6, 4, 7})},
                      // A host value in a digit pin counts as what it holds: equal digits are not sent again.
                      Case{"digit_written_by_the_host_is_compared_with",
                           "WQ-Int2Digits",
                           {put(digitUnits, asInt(4)), put(number, asInt(4))},
                           {}},
                      Case{"digit_written_by_the_host_is_overwritten_in_place_order",
                           "WQ-Int2Digits",
                           {put(digitTens, asInt(5)), put(number, asInt(3))},
                           {{digitTens, asInt(0)}, {digitUnits, asInt(3)}}},
                      Case{"seven_segment_sends_nothing",
                           "WQ-7Segment",
                           {put(segments::intValue, asInt(8)), put(segments::segment1, asFloat(1.0f)),
                            put(segments::segment4, asFloat(-2.0f)), put(segments::segment7, asFloat(0.5f)),
                            put(segments::intValue, asInt(-1)), notify(segments::segment2)},
                           {}}),
    caseName);

// Eight pins are the number and its seven digits in one module, and the value and its seven
// segments in the other. The check writes pin 7, which must be accepted, and pin 8, which must be
// refused.
TEST(Digits, registered_under_the_newer_interface_with_their_pins)
{
    expectRegisteredWithPins("WQ-7Segment", 8);
    expectRegisteredWithPins("WQ-Int2Digits", 8);
}

} // namespace
