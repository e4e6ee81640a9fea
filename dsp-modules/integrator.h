// Identifier and pin indices of the Integrator, shared by the module, its tests and its benchmarks.
#pragma once

#include <cstdint>

namespace orvex::integrator
{
inline constexpr char16_t identifier[] = u"Integrator";
enum Pin : int32_t
{
    Input,
    Feedback,
    Output,
};
} // namespace orvex::integrator
