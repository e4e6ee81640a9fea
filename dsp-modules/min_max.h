// Identifiers and pin indices of MinMax and MinMaxIndex, shared by the modules, their tests and their
// benchmarks, so that an index is written once.
#pragma once

#include <cstdint>

namespace orvex::min_max
{
inline constexpr char16_t identifier[] = u"MinMax";
enum Pin : int32_t
{
    Input,
    Minimum,
    Maximum,
};
} // namespace orvex::min_max

namespace orvex::min_max_index
{
inline constexpr char16_t identifier[] = u"MinMaxIndex";
// The outputs; the audio inputs follow from FirstInput on, as many as the host's description lists.
enum Pin : int32_t
{
    Minimum,
    MinimumIndex,
    Maximum,
    MaximumIndex,
    FirstInput,
};
} // namespace orvex::min_max_index
