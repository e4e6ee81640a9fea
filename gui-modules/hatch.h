// Identifier and pin indices of the hatch display, shared by the module and its tests.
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
