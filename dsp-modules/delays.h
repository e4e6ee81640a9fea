// Identifiers and pin indices of OFF Delay and Special Delay, shared by the modules, their tests and
// their benchmarks.
#pragma once

#include <cmath>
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

// Hold time in samples, truncated toward zero. A hold beyond the int32 range saturates (the largest
// never ends while the gate stays low); a product without a value (an infinite time at a rate of 0)
// holds for no sample.
inline int32_t holdSamplesFor(float milliseconds, float sampleRate)
{
    const double samples = static_cast<double>(milliseconds) * 0.001 * static_cast<double>(sampleRate);
    if (std::isnan(samples))
        return 0;
    if (samples >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (samples <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(samples);
}

// The hold's count after one more sample. It saturates: wrapped to a negative value it would hold for
// ever after, whatever the hold time then is. (A run long enough to get there through the module takes
// 2^31 samples, so tests call this directly, as they call holdSamplesFor for rates a host never gives.)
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
