// Identifiers and pin indices of DC_Blocker and Derivator, shared by the modules, their tests and their
// benchmarks, so that an index is written once.
#pragma once

#include <cstdint>

namespace orvex::dc_blocker
{
inline constexpr char16_t identifier[] = u"DC_Blocker";
enum Pin : int32_t
{
    Input,
    Coefficient,
    Output,
};
} // namespace orvex::dc_blocker

namespace orvex::derivator
{
inline constexpr char16_t identifier[] = u"Derivator";
enum Pin : int32_t
{
    Input,
    Output,
};
} // namespace orvex::derivator
