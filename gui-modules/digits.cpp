// Digits: an int split into its seven lowest decimal digits, and a seven-segment module that only
// provides its pins for a patch to use.
#include "digits.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_gui.h"

#include <array>
#include <cstddef>

// Computes nothing: every pin is declared without a handler and nothing is ever sent.
class Wq7segmentGui final : public gmpi::SeGuiInvisibleBase
{
public:
    Wq7segmentGui()
    {
        declarePin(wq::sevensegment::intValue, intValue);
        for (std::size_t n = 0; n < segments.size(); ++n)
            declarePin(wq::sevensegment::segment1 + static_cast<int32_t>(n), segments[n]);
    }

private:
    gmpi::MpGuiPin<int> intValue;
    std::array<gmpi::MpGuiPin<float>, 7> segments; // segment1 to segment7
};
GMPI_REGISTER_MODULE(Wq7segmentGui, gmpi::MP_SUB_TYPE_GUI2, wq::sevensegment::identifier)

class Wqint2digitsGui final : public gmpi::SeGuiInvisibleBase
{
public:
    Wqint2digitsGui()
    {
        declarePin(wq::int2digits::number, number, &Wqint2digitsGui::onSplit);
        // A value the host writes into a digit stays there until a split computes another digit for it.
        for (std::size_t n = 0; n < digits.size(); ++n)
            declarePin(wq::int2digits::digitMillions + static_cast<int32_t>(n), digits[n]);
    }

private:
    gmpi::MpGuiPin<int> number;
    std::array<gmpi::MpGuiPin<int>, 7> digits; // digitMillions to digitUnits, the highest place first

    // Truncating division keeps the sign of the number in every digit (-1234 gives 0, 0, 0, -1, -2, -3,
    // -4) and never overflows, not even for the most negative int. Places above the millions are dropped.
    void onSplit()
    {
        std::array<int, 7> values{};
        int quotient = number.getValue();
        for (auto place = values.rbegin(); place != values.rend(); ++place)
        {
            *place = quotient % 10;
            quotient /= 10;
        }
        for (std::size_t n = 0; n < digits.size(); ++n)
            digits[n].changedWrite(values[n]);
    }
};
GMPI_REGISTER_MODULE(Wqint2digitsGui, gmpi::MP_SUB_TYPE_GUI2, wq::int2digits::identifier)
