// Identifiers and pin indices of the fixed-value copiers and the limiters, shared by the modules and
// their tests. The three copiers share their two pins, the two limiters their four.
#pragma once

#include <cstdint>

namespace wq::fixed
{
inline constexpr char16_t boolIdentifier[] = u"WQ-Fixed-Bool";
inline constexpr char16_t floatIdentifier[] = u"WQ-Fixed-Float";
inline constexpr char16_t intIdentifier[] = u"WQ-Fixed-Int";
enum Pin : int32_t
{
    valueIn,
    valueOut,
};
} // namespace wq::fixed

namespace wq::limit
{
inline constexpr char16_t floatIdentifier[] = u"WQ-Limit-Float";
inline constexpr char16_t intIdentifier[] = u"WQ-Limit-Int";
enum Pin : int32_t
{
    valueIn,
    maximum,
    minimum,
    valueOut,
};
} // namespace wq::limit
