// Identifiers and pin indices of the digit modules, shared by the modules and their tests.
#pragma once

#include <cstdint>

namespace wq::sevensegment
{
inline constexpr char16_t identifier[] = u"WQ-7Segment";
enum Pin : int32_t
{
    intValue,
    segment1,
    segment2,
    segment3,
    segment4,
    segment5,
    segment6,
    segment7,
};
} // namespace wq::sevensegment

namespace wq::int2digits
{
inline constexpr char16_t identifier[] = u"WQ-Int2Digits";
enum Pin : int32_t
{
    number,
    digitMillions,
    digitHundredThousands,
    digitTenThousands,
    digitThousands,
    digitHundreds,
    digitTens,
    digitUnits,
};
} // namespace wq::int2digits
