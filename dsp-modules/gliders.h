// Identifiers and pin indices of Glider and Glider2, shared by the modules, their tests and their
// benchmarks.
#pragma once

#include <cstdint>

namespace orvex::glider
{
inline constexpr char16_t identifier[] = u"Glider";
enum Pin : int32_t
{
    Input,
    GlideTime,
    GlideMode,
    Bypass,
    Output,
};
} // namespace orvex::glider

namespace orvex::glider2
{
inline constexpr char16_t identifier[] = u"Glider2";
enum Pin : int32_t
{
    Input,
    RiseTime,
    FallTime,
    GlideMode,
    Bypass,
    Output,
};
} // namespace orvex::glider2
