// Identifiers and pin indices of AudioBuffer2 and AudioBuffer, shared by the modules, their tests and
// their benchmarks, so that an index is written once.
#pragma once

#include <cstdint>

namespace orvex::audio_buffer2
{
inline constexpr char16_t identifier[] = u"AudioBuffer2";
enum Pin : int32_t
{
    Input,
    Control,
    Pitch,
    Reverse,
    StartOffset,
    FadeLength,
    Output,
    RecordedLength,
};
} // namespace orvex::audio_buffer2

namespace orvex::audio_buffer
{
inline constexpr char16_t identifier[] = u"AudioBuffer";
enum Pin : int32_t
{
    Input,
    Control,
    Pitch,
    FadeLength,
    Output,
};
} // namespace orvex::audio_buffer

namespace orvex::samplers
{
// The recording memory inside every sampler instance: 10 seconds at 48000 samples per second.
inline constexpr int32_t memorySamples = 480000;
// The largest fade length taken, so that fade length + 1 stays an int.
inline constexpr int32_t maximumFadeLength = 2147483646;
} // namespace orvex::samplers
