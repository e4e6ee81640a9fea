// Identifier and pin indices of NoiseGen, shared by the module, its tests and its benchmarks.
#pragma once

#include <cstdint>

namespace orvex::noise_gen
{
inline constexpr char16_t identifier[] = u"NoiseGen";
enum Pin : int32_t
{
    NoiseType, // 0 white, anything else pink
    Enable,
    Seed,
    Output,
};
} // namespace orvex::noise_gen
