// OFF Delay and Special Delay: an off-delay switch between two inputs, and a damped feedback delay
// line that crossfades its jumps and falls silent once its tail has died away.
#include "delays.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_audio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

// Routes Input A while idle; a high gate switches to Input B at once, and Input B stays routed until
// the low samples counted since the last high one exceed the hold.
class OFFDelay final : public gmpi::MpBase
{
    gmpi::AudioInPin InputA;
    gmpi::AudioInPin InputB;
    gmpi::FloatInPin DelayTime;
    gmpi::AudioInPin Gate;
    gmpi::AudioOutPin Output;

    int32_t holdCount = 0;
    int32_t holdSamples = 0;
    float lastDelayTime = 0.0f;
    bool active = false;
    // The routed input's streaming state changed: Output takes it over at the next sample that does
    // not switch inputs (a switch passes it on anyway).
    bool resyncPending = false;

public:
    OFFDelay()
    {
        declarePin(orvex::off_delay::InputA, InputA);
        declarePin(orvex::off_delay::InputB, InputB);
        declarePin(orvex::off_delay::DelayTime, DelayTime);
        declarePin(orvex::off_delay::Gate, Gate);
        declarePin(orvex::off_delay::Output, Output);
    }

    void onSetPins() override
    {
        forbidSleep();
        if (active ? InputB.isStreamingReported() : InputA.isStreamingReported())
            resyncPending = true;
        installRoutine(&OFFDelay::processSubBlock);
    }

private:
    void processSubBlock(int32_t start, int32_t count)
    {
        const float delayTime = DelayTime.getValue();
        const float sampleRate = getSampleRate();
        // Only a new time recomputes the hold, so a change of sample rate alone keeps it; ordered
        // comparisons, so that a NaN is never new.
        if (count > 0 && (delayTime < lastDelayTime || delayTime > lastDelayTime))
        {
            lastDelayTime = delayTime;
            holdSamples = orvex::off_delay::holdSamplesFor(delayTime, sampleRate);
        }

        const float* inputA = InputA.getBuffer() + start;
        const float* inputB = InputB.getBuffer() + start;
        const float* gate = Gate.getBuffer() + start;
        float* out = Output.getBuffer() + start;
        const int32_t position = getBlockPosition();
        const int32_t hold = holdSamples;
        int32_t counted = holdCount;
        bool isActive = active;
        bool resync = resyncPending;
        for (int32_t i = 0; i < count; ++i)
        {
            const bool high = gate[i] >= 0.5f;
            if (isActive)
            {
                const int32_t lowSamples = high ? 0 : counted;
                counted = orvex::off_delay::countedOneMore(lowSamples);
                if (lowSamples > hold)
                {
                    isActive = false;
                    counted = 0;
                    Output.setStreaming(InputA.isStreaming(), position + i);
                }
                else if (resync)
                {
                    resync = false;
                    Output.setStreaming(InputB.isStreaming(), position + i);
                }
            }
            else if (high)
            {
                isActive = true;
                Output.setStreaming(InputB.isStreaming(), position + i);
            }
            else if (resync)
            {
                resync = false;
                Output.setStreaming(InputA.isStreaming(), position + i);
            }
            out[i] = isActive ? inputB[i] : inputA[i];
        }
        holdCount = counted;
        active = isActive;
        resyncPending = resync;

        if (!isActive && !InputA.isStreaming() && !InputB.isStreaming() && !Gate.isStreaming())
            allowSleep();
    }
};
GMPI_REGISTER_MODULE(OFFDelay, gmpi::MP_SUB_TYPE_AUDIO, orvex::off_delay::identifier)

// ---------------------------------------------------------------------------------------------------

constexpr int32_t lineLength = orvex::special_delay::lineLength;
// A whole line's worth of quiet output ends the tail.
constexpr int32_t quietSamplesForSilence = lineLength;

inline int32_t nextSlot(int32_t slot)
{
    return slot + 1 < lineLength ? slot + 1 : 0;
}

struct Tap
{
    int32_t index;
    float fraction;
};

// The tap `delay` samples behind the write slot. A position a hair below 0 becomes exactly 5001.0 once
// moved up by the ring length, and that is slot 0.
inline Tap tapBehind(int32_t writeIndex, float delay)
{
    float position = static_cast<float>(writeIndex) - delay;
    if (position < 0.0f)
        position += static_cast<float>(lineLength);
    const auto index = static_cast<int32_t>(position);
    if (index >= lineLength)
        return {0, 0.0f};
    return {index, position - static_cast<float>(index)};
}

inline float interpolatedAt(const float* line, int32_t index, float fraction)
{
    return fraction * line[nextSlot(index)] + (1.0f - fraction) * line[index];
}

enum class RunState : int32_t
{
    Off = 0,       // disabled: silent, static, the line cleared
    Silent = 1,    // the tail has died away: silent, static, the line kept
    Tail = 2,      // the input is static: quiet output samples are counted
    Streaming = 3, // the input streams
};

// A feedback delay of up to 5000 samples with a one-pole low-pass in the feedback path. Output is the
// delayed signal only.
class SpecialDelay final : public gmpi::MpBase
{
    gmpi::AudioInPin Input;
    gmpi::AudioInPin Delay;
    gmpi::AudioInPin Feedback;
    gmpi::AudioInPin Damping;
    gmpi::IntInPin CrossfadeLength;
    gmpi::BoolInPin Interpolate;
    gmpi::BoolInPin Smooth;
    gmpi::BoolInPin Enable;
    gmpi::AudioOutPin Output;

    std::array<float, lineLength> delayLine{};
    float dampState = 0.0f;
    float currentDelay = 0.0f;
    float targetDelay = 0.0f;
    int32_t readIndex = 0;
    float readFraction = 0.0f;
    int32_t fadeIndex = 0;
    float fadeFraction = 0.0f;
    int32_t fadeRemaining = 0;
    int32_t writeIndex = 0;
    RunState runState = RunState::Streaming;
    int32_t quietCount = 0;

public:
    SpecialDelay()
    {
        declarePin(orvex::special_delay::Input, Input);
        declarePin(orvex::special_delay::Delay, Delay);
        declarePin(orvex::special_delay::Feedback, Feedback);
        declarePin(orvex::special_delay::Damping, Damping);
        declarePin(orvex::special_delay::CrossfadeLength, CrossfadeLength);
        declarePin(orvex::special_delay::Interpolate, Interpolate);
        declarePin(orvex::special_delay::Smooth, Smooth);
        declarePin(orvex::special_delay::Enable, Enable);
        declarePin(orvex::special_delay::Output, Output);
    }

    void onSetPins() override
    {
        if (Enable.isUpdated())
        {
            if (Enable.getValue())
            {
                runState = Input.isStreaming() ? RunState::Streaming : RunState::Tail;
                forbidSleep();
                Output.setStreaming(true);
            }
            else
            {
                // Only the line is cleared: the damping memory and the taps carry on when enabled again.
                runState = RunState::Off;
                allowSleep();
                Output.setStreaming(false);
                delayLine.fill(0.0f);
            }
        }
        if (runState != RunState::Off && Input.isStreamingReported())
        {
            if (Input.isStreaming())
            {
                runState = RunState::Streaming;
                forbidSleep();
                Output.setStreaming(true);
            }
            else
            {
                if (runState == RunState::Silent)
                {
                    forbidSleep();
                    Output.setStreaming(true);
                }
                runState = RunState::Tail;
            }
        }
        // Also in Off, whose silence the routine writes: a module switched off in its first batch would
        // otherwise leave the host's buffer as it found it.
        installRoutine(&SpecialDelay::processSubBlock);
    }

private:
    void processSubBlock(int32_t start, int32_t count)
    {
        float* out = Output.getBuffer() + start;
        if (runState == RunState::Off || runState == RunState::Silent)
        {
            std::fill_n(out, count, 0.0f);
            return;
        }

        const int32_t fadeLength = CrossfadeLength.getValue();
        const auto fadeLengthAsFloat = static_cast<float>(fadeLength);
        const bool interpolate = Interpolate.getValue();
        const bool smooth = Smooth.getValue();
        const float* input = Input.getBuffer() + start;
        const float* delay = Delay.getBuffer() + start;
        const float* feedback = Feedback.getBuffer() + start;
        const float* damping = Damping.getBuffer() + start;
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
        RunState state = runState;
        int32_t quiet = quietCount;
        int32_t silentFrom = count; // where the tail runs out in this call, if it does

        for (int32_t i = 0; i < count; ++i)
        {
            float x = input[i];
            const float requestedFeedback = feedback[i];
            const float f = requestedFeedback >= -1.0f ? std::min(requestedFeedback, 1.0f) : -1.0f;
            const float requestedDamping = damping[i];
            const float k = requestedDamping >= 0.0f ? std::min(requestedDamping, 1.0f) : 0.0f;

            float m;
            if (remaining > 0)
            {
                read = nextSlot(read);
                fade = nextSlot(fade);
                // A length cut to the samples left or below (0 and negatives too) would give t above 1,
                // or no number at all, and a weight far outside 0 .. 1 that the feedback writes into the
                // line: the old tap then keeps its full weight until the fade is as short as the length.
                const float t =
                    fadeLength > remaining ? static_cast<float>(remaining) / fadeLengthAsFloat : 1.0f;
                const float w = (3.0f - 2.0f * t) * (t * t);
                const float a = interpolate ? interpolatedAt(line, read, readPart) : line[read];
                const float b = interpolate ? interpolatedAt(line, fade, fadePart) : line[fade];
                --remaining;
                m = w * a + (1.0f - w) * b;
                if (remaining == 0)
                    current = target;
            }
            else
            {
                float d = 10.0f * delay[i];
                if (!(d >= 1.0f))
                    d = 1.0f;
                else if (d >= 5001.0f)
                    d = 5000.0f;
                float used = d;
                if (smooth && std::fabs(d - current) > 1.0f)
                {
                    // max(N, 1) - 1: N of 1 or less starts a fade that never runs, and the lowest int
                    // cannot overflow.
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
                        read += lineLength;
                    m = line[read];
                }
                current = used;
            }
            out[i] = m;
            const float written = m;

            if (f != 0.0f)
            {
                // Without damping the filter is bypassed and its memory kept.
                if (k != 0.0f)
                {
                    damp = (damp - m) * k + m;
                    m = damp;
                }
                x = x + m * f;
            }
            line[write] = x;
            write = nextSlot(write);

            // The sample's feedback is in the line before the tail is looked at, so that falling silent
            // can leave the rest of the call at once.
            if (state == RunState::Tail)
            {
                if (std::fabs(static_cast<double>(written)) >= 0.000001)
                    quiet = 0;
                else if (++quiet >= quietSamplesForSilence)
                {
                    // Silent from here: the line stays as it is, whatever is left of the call. Running
                    // on to the end of the call would write the line on for a number of samples that
                    // depends on the host's block size, and so would what the line plays once the input
                    // streams again.
                    state = RunState::Silent;
                    quiet = 0;
                    silentFrom = i;
                    break;
                }
            }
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
        runState = state;
        quietCount = quiet;

        if (state == RunState::Silent)
        {
            // The output is marked static from the call's last sample, and is 0.0 from the next call
            // on: so it is 0.0 here too, from the sample the tail ran out at, rather than a quiet value
            // that a host would hold for good.
            std::fill(out + silentFrom, out + count, 0.0f);
            Output.setStreaming(false, getBlockPosition() + count - 1);
            allowSleep();
        }
    }
};
GMPI_REGISTER_MODULE(SpecialDelay, gmpi::MP_SUB_TYPE_AUDIO, orvex::special_delay::identifier)

} // namespace
