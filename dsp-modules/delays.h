// Identifiers and pin indices of OFF Delay and Special Delay, shared by the modules, their tests and
// their benchmarks.
#pragma once

#include <cstdint>
#include <limits>

namespace orvex::off_delay
{
inline constexpr char16_t identifier[] = u"OFF Delay";
enum Pin : int32_t
{
    InputA,
    InputB,
    DelayTime, // milliseconds
    Gate,
    Output,
};

// The hold's count after one more sample. It saturates: wrapped to a negative value it would hold for
// ever after, whatever the hold time then is. (A run long enough to get there through the module takes
// 2^31 samples, so tests call this directly.)
inline constexpr int32_t countedOneMore(int32_t count)
{
    return count < std::numeric_limits<int32_t>::max() ? count + 1 : count;
}
} // namespace orvex::off_delay

namespace orvex::special_delay
{
inline constexpr char16_t identifier[] = u"Special Delay";
// Slots of the delay line: delays up to 5000 samples, read before the slot is written.
inline constexpr int32_t lineLength = 5001;
enum Pin : int32_t
{
    Input,
    Delay, // 10 samples per unit
    Feedback,
    Damping,
    CrossfadeLength,
    Interpolate,
    Smooth,
    Enable,
    Output,
};
} // namespace orvex::special_delay
