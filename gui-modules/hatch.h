// Identifier and pin indices of the hatch display, shared by the module and its tests.
//
// The grid covers the arranged rectangle's width and height, each taken as at most 100 000 units
// (either way) and as 0 when it is not finite, so that any rectangle renders in bounded time.
#pragma once

#include <cstdint>

namespace wq::hatch2
{
inline constexpr char16_t identifier[] = u"WQ-Hatch2b";
enum Pin : int32_t
{
    fineAlpha,
    fineRed,
    fineGreen,
    fineBlue,
    coarseAlpha,
    coarseRed,
    coarseGreen,
    coarseBlue,
    backAlpha,
    backRed,
    backGreen,
    backBlue,
    showSize,
};
} // namespace wq::hatch2
