// Identifiers and pin indices of the switches, shared by the modules and their tests. Every member of
// the family has the same four pins.
#pragma once

#include <cstdint>

namespace wq::switches
{
inline constexpr char16_t blobIdentifier[] = u"WQ-Switch-Blob";
inline constexpr char16_t boolIdentifier[] = u"WQ-Switch-Bool";
inline constexpr char16_t floatIdentifier[] = u"WQ-Switch-Float";
inline constexpr char16_t intIdentifier[] = u"WQ-Switch-Int";
inline constexpr char16_t textIdentifier[] = u"WQ-Switch-Text";
enum Pin : int32_t
{
    inputA,
    inputB,
    selector,
    output,
};
} // namespace wq::switches
