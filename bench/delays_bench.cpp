// OFF Delay and Special Delay against their bare loops.
#include "delays.h"
#include "dsp_bench.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace
{

namespace off_delay = orvex::off_delay;
namespace special_delay = orvex::special_delay;

// The rate at which OffDelayLoop turns a delay time into a hold in samples.
const float kSampleRate = semhost::AudioSettings{}.sampleRate;

// Input A while idle; a high gate routes Input B, which stays routed until the low samples since the
// last high one exceed the hold. The module also tells the host where the routed input changes; the
// loop only computes.
struct OffDelayLoop
{
    // Advances only while Input B is routed and is cleared on release, so each activation starts
    // counting from zero.
    int32_t holdCount = 0;
    int32_t holdSamples = 0;
    float lastDelayTime = 0.0f;
    bool active = false;

    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        const float delayTime = pins.floatValue(off_delay::DelayTime);
        // Two ordered comparisons instead of an inequality: a NaN delay time fails both and keeps
        // the previous hold. An empty call changes no state.
        if (count > 0 && (delayTime < lastDelayTime || delayTime > lastDelayTime))
        {
            lastDelayTime = delayTime;
            holdSamples = off_delay::holdSamplesFor(delayTime, kSampleRate);
        }
        const float* inputA = pins.in(off_delay::InputA) + start;
        const float* inputB = pins.in(off_delay::InputB) + start;
        const float* gate = pins.in(off_delay::Gate) + start;
        float* out = pins.out(off_delay::Output) + start;
        const int32_t hold = holdSamples;
        int32_t counted = holdCount;
        bool isActive = active;
        for (int32_t i = 0; i < count; ++i)
        {
            // A NaN gate compares false and counts as low.
            const bool high = gate[i] >= 0.5f;
            if (isActive)
            {
                // A high sample restarts the count. The test below uses the count as it stood
                // before this sample's step, and counted carries the stepped one to the next
                // sample.
                const int32_t lowSamples = high ? 0 : counted;
                counted = off_delay::countedOneMore(lowSamples);
                if (lowSamples > hold)
                {
                    isActive = false;
                    counted = 0;
                }
            }
            else if (high)
                isActive = true;
            // Chosen after the state has moved, so the sample that raises the gate already takes
            // Input B and the sample that releases it already takes Input A.
            out[i] = isActive ? inputB[i] : inputA[i];
        }
        holdCount = counted;
        active = isActive;
    }
};

// A gate of a thousand samples high and low, a hold of 10 or 5 ms (480 or 240 samples).
[[maybe_unused]] const bool offDelayRegistered = bench::registerDsp<OffDelayLoop>(
    off_delay::identifier,
    {.audio = {{off_delay::InputA, bench::Noise{}},
               {off_delay::InputB, bench::Noise{}},
               {off_delay::Gate, bench::Square{1000, 0.0f, 1.0f}}},
     .controls = {{off_delay::DelayTime, {10.0f, 5.0f}, 4096}},
     .audioInputs = {}},
    "throughput: a gate test, a count and a select of two inputs per sample");

// ---------------------------------------------------------------------------------------------------

constexpr int32_t kLineLength = special_delay::lineLength;

// Steps round the ring, from the last slot back to 0, with a comparison in place of a division.
inline int32_t nextSlot(int32_t slot)
{
    return slot + 1 < kLineLength ? slot + 1 : 0;
}

// A read point in the ring: fraction 0 is exactly the slot at index, and larger fractions lean
// towards the slot after it, which was written later.
struct Tap
{
    int32_t index;
    float fraction;
};

// Write index 2000 and delay 1000.25 give position 999.75, so index 999 and fraction 0.75. Only
// one line length is added, so the delay must not exceed the length of the line.
inline Tap tapBehind(int32_t writeIndex, float delay)
{
    float position = static_cast<float>(writeIndex) - delay;
    if (position < 0.0f)
        position += static_cast<float>(kLineLength);
    const auto index = static_cast<int32_t>(position);
    // A position just below zero, such as -0.0000001, rounds to exactly kLineLength when the
    // length is added. That would index one past the end, so it becomes slot 0.
    if (index >= kLineLength)
        return {0, 0.0f};
    return {index, position - static_cast<float>(index)};
}

inline float interpolatedAt(const float* line, int32_t index, float fraction)
{
    return fraction * line[nextSlot(index)] + (1.0f - fraction) * line[index];
}

// The delay line with its damped feedback and the crossfade of a jump in the delay time, while the
// input streams (the module's tail detector runs only once the input is static).
struct SpecialDelayLoop
{
    std::array<float, kLineLength> delayLine{};
    float dampState = 0.0f;
    float currentDelay = 0.0f;
    float targetDelay = 0.0f;
    // The tap in use is stored, not only its delay, because a crossfade moves it on slot by slot
    // and may run across several calls.
    int32_t readIndex = 0;
    float readFraction = 0.0f;
    int32_t fadeIndex = 0;
    float fadeFraction = 0.0f;
    // Samples of crossfade still to come; above zero, run ignores the Delay input.
    int32_t fadeRemaining = 0;
    int32_t writeIndex = 0;

    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        const int32_t fadeLength = pins.intValue(special_delay::CrossfadeLength);
        const auto fadeLengthAsFloat = static_cast<float>(fadeLength);
        const bool interpolate = pins.boolValue(special_delay::Interpolate);
        const bool smooth = pins.boolValue(special_delay::Smooth);
        const float* input = pins.in(special_delay::Input) + start;
        const float* delay = pins.in(special_delay::Delay) + start;
        const float* feedback = pins.in(special_delay::Feedback) + start;
        const float* damping = pins.in(special_delay::Damping) + start;
        float* out = pins.out(special_delay::Output) + start;
        float* line = delayLine.data();

        float damp = dampState;
        float current = currentDelay;
        float target = targetDelay;
        int32_t read = readIndex;
        float readPart = readFraction;
        int32_t fade = fadeIndex;
        float fadePart = fadeFraction;
        int32_t remaining = fadeRemaining;
        int32_t write = writeIndex;

        for (int32_t i = 0; i < count; ++i)
        {
            float x = input[i];
            const float requestedFeedback = feedback[i];
            // The comparisons are arranged so that a NaN ends at a bound and stays out of the
            // line: feedback becomes -1, and damping, just below, becomes 0.
            const float f = requestedFeedback >= -1.0f ? std::min(requestedFeedback, 1.0f) : -1.0f;
            const float requestedDamping = damping[i];
            const float k = requestedDamping >= 0.0f ? std::min(requestedDamping, 1.0f) : 0.0f;

            float m;
            if (remaining > 0)
            {
                // Both taps move one slot per sample, as the write index does, so each keeps its
                // distance behind it and its fraction stays valid.
                read = nextSlot(read);
                fade = nextSlot(fade);
                // remaining is above 0 here, so the division happens only with a fadeLength of 2
                // or more. If the length was shortened during a fade, t holds at 1 until remaining
                // drops below it.
                const float t =
                    fadeLength > remaining ? static_cast<float>(remaining) / fadeLengthAsFloat : 1.0f;
                // A smooth curve with flat ends, weighting the old tap: t = 1 gives 1, t = 0.5
                // gives 0.5, t = 0.25 gives about 0.156.
                const float w = (3.0f - 2.0f * t) * (t * t);
                const float a = interpolate ? interpolatedAt(line, read, readPart) : line[read];
                const float b = interpolate ? interpolatedAt(line, fade, fadePart) : line[fade];
                --remaining;
                m = w * a + (1.0f - w) * b;
                // Taking over the target makes the next sample compare the Delay input with the
                // delay just reached; a jump that came during the fade is picked up then.
                if (remaining == 0)
                    current = target;
            }
            else
            {
                // The pin counts in tens of samples: 100.5 asks for 1005.
                float d = 10.0f * delay[i];
                // At least one sample, because the slot at the write index is filled only after
                // the read and still holds the oldest sample. The negated test sends NaN here too.
                if (!(d >= 1.0f))
                    d = 1.0f;
                else if (d >= 5001.0f)
                    d = 5000.0f;
                float used = d;
                // Changes of up to one sample are followed directly; only larger ones are
                // crossfaded.
                if (smooth && std::fabs(d - current) > 1.0f)
                {
                    // This sample still reads at the old delay and counts as the first of the
                    // fade, so a length of 512 leaves 511.
                    remaining = std::max(fadeLength, 1) - 1;
                    target = d;
                    const Tap tap = tapBehind(write, d);
                    fade = tap.index;
                    fadePart = tap.fraction;
                    used = current;
                }
                if (interpolate)
                {
                    const Tap tap = tapBehind(write, used);
                    read = tap.index;
                    readPart = tap.fraction;
                    m = interpolatedAt(line, read, readPart);
                }
                else
                {
                    read = write - static_cast<int32_t>(used);
                    if (read < 0)
                        read += kLineLength;
                    m = line[read];
                }
                current = used;
            }
            // The output is taken before the damping, which acts only on what goes back into the
            // line.
            out[i] = m;

            // With no feedback the damping filter is skipped and dampState keeps its value.
            if (f != 0.0f)
            {
                if (k != 0.0f)
                {
                    // Moves damp towards m, keeping the share k of the old distance: damping 0.3
                    // keeps 30 percent, and 1 freezes the state.
                    damp = (damp - m) * k + m;
                    m = damp;
                }
                x = x + m * f;
            }
            line[write] = x;
            write = nextSlot(write);
        }

        dampState = damp;
        currentDelay = current;
        targetDelay = target;
        readIndex = read;
        readFraction = readPart;
        fadeIndex = fade;
        fadeFraction = fadePart;
        fadeRemaining = remaining;
        writeIndex = write;
    }
};

// The delay jumps between 100.5 and 200.25 (1005 and 2002.5 samples) every 4096 samples, each jump
// crossfaded over 512 samples; interpolated reads, feedback 0.5 through the damping filter.
[[maybe_unused]] const bool specialDelayRegistered = bench::registerDsp<SpecialDelayLoop>(
    special_delay::identifier,
    {.audio = {{special_delay::Input, bench::Noise{}},
               {special_delay::Delay, bench::Square{4096, 100.5f, 200.25f}},
               {special_delay::Feedback, bench::Held{0.5f}},
               {special_delay::Damping, bench::Held{0.3f}}},
     .controls = {{special_delay::CrossfadeLength, {int32_t{512}}, bench::kOnce},
                  {special_delay::Interpolate, {true}, bench::kOnce},
                  {special_delay::Smooth, {true}, bench::kOnce},
                  {special_delay::Enable, {true}, bench::kOnce}},
     .audioInputs = {}},
    "dependency chain through memory: each sample reads the line a delay behind and writes it back "
    "with the damped feedback; two interpolated taps per sample while a crossfade runs");

} // namespace
