// Identifiers and pin indices of Freezer and Memory/Reset, shared by the modules, their tests and their
// benchmarks.
#pragma once

#include <cstdint>

namespace orvex::freezer
{
inline constexpr char16_t identifier[] = u"Freezer";
enum Pin : int32_t
{
    Input,
    Gate,
    Polarity,
    HoldMode,
    Output,
};
} // namespace orvex::freezer

namespace orvex::memory_reset
{
inline constexpr char16_t identifier[] = u"Memory/Reset";
enum Pin : int32_t
{
    InputA,
    InputB,
    Set,
    Reset,
    Output,
};
} // namespace orvex::memory_reset
