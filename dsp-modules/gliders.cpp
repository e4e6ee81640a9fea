// Glider and Glider2: portamento in straight-line steps, one step per sample, towards the audio input.
// In fixed-time mode (Glide Mode 0) every new target is reached in the glide time; in fixed-rate mode
// the output moves 0.1 per glide time. Times are 10 seconds per unit of the time inputs. Both settle
// and sleep once the target is static and has been reached.
#include "gliders.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_audio.h"
#include "settle.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

// The float next to f on the side of x (f and x are numbers and differ), as nextafter gives it, without
// a library call in the middle of the loop: one up in the bits moves away from zero, one down towards
// it. Zero and the sign are read from the bits, so that denormals flushed by the host's floating-point
// mode do not turn the step back.
inline float oneFloatTowards(float f, float x)
{
    const auto bits = std::bit_cast<uint32_t>(f);
    if ((bits << 1) == 0u)
        return x > 0.0f ? std::numeric_limits<float>::denorm_min()
                        : -std::numeric_limits<float>::denorm_min();
    const bool negative = (bits >> 31) != 0u;
    const bool awayFromZero = negative ? x < f : x > f;
    return std::bit_cast<float>(awayFromZero ? bits + 1u : bits - 1u);
}

// One step of d from f towards x (f and x are numbers and differ), never past x. A step below half a
// float step at f rounds back to f, which would stall the glide short of its target for good (ten
// seconds from 0.5 to 0.51, or fixed rate above 4.0, at 48 kHz); one float towards x keeps it going,
// so every glide arrives. A step that makes no number (an infinite d from an infinite f) lands on x.
inline float moveTowards(float f, float x, float d)
{
    float moved;
    if (f < x)
    {
        const float raised = f + d;
        moved = raised <= x ? raised : x;
    }
    else
    {
        const float lowered = f - d;
        moved = lowered >= x ? lowered : x;
    }
    if (moved == f) [[unlikely]]
        return oneFloatTowards(f, x);
    return moved;
}

// A bypassed sample is one at or above 0.5, or NaN.
inline bool bypassed(float bypass)
{
    return !(bypass < 0.5f);
}

// The settle test of both gliders. A NaN output or target counts as reached, but a passed-through
// sample (a bypass, or a time that passes the input) still sets the output to the target: while an
// input that can do so streams, only a real arrival settles, or the module would sleep through it.
inline bool arrived(float f, float x, bool passThroughStreams)
{
    return passThroughStreams ? f == x : equalOrUnordered(f, x);
}

// The handler of both gliders. A streaming target is followed; a static one starts a new glide in
// Settling, waking the module only when it was not following already (a module that follows has sleep
// forbidden and its output streaming).
inline void onTargetReport(gmpi::MpPluginBase& module, const gmpi::AudioInPin& target,
                           gmpi::AudioOutPin& output, SettleState& state)
{
    if (!target.isStreamingReported())
        return;
    if (target.isStreaming())
    {
        module.forbidSleep();
        output.setStreaming(true);
        state = SettleState::Following;
        return;
    }
    if (state != SettleState::Following)
    {
        module.forbidSleep();
        output.setStreaming(true);
    }
    state = SettleState::Settling;
}

// One glide time for both directions; a time of 0.0, negative or NaN passes the input through.
class Glider final : public gmpi::MpBase
{
    gmpi::AudioInPin Input;
    gmpi::AudioInPin GlideTime;
    gmpi::ListInPin GlideMode;
    gmpi::AudioInPin Bypass;
    gmpi::AudioOutPin Output;

    float currentValue = 0.0f;
    float previousTarget = 0.0f;
    float step = 0.0f;
    SettleState settleState = SettleState::Following;

public:
    Glider()
    {
        declarePin(orvex::glider::Input, Input);
        declarePin(orvex::glider::GlideTime, GlideTime);
        declarePin(orvex::glider::GlideMode, GlideMode);
        declarePin(orvex::glider::Bypass, Bypass);
        declarePin(orvex::glider::Output, Output);
    }

    // Mode, time and bypass changes take effect in the routine and never wake a settled module.
    void onSetPins() override
    {
        onTargetReport(*this, Input, Output, settleState);
        installRoutine(&Glider::processSubBlock);
    }

private:
    void processSubBlock(int32_t start, int32_t count)
    {
        const float sampleRate = getSampleRate();
        float* out = Output.getBuffer() + start;
        if (settleState == SettleState::Settled)
        {
            std::fill_n(out, count, currentValue);
            return;
        }

        const bool fixedTime = GlideMode.getValue() == 0;
        const float* in = Input.getBuffer() + start;
        const float* glideTime = GlideTime.getBuffer() + start;
        const float* bypass = Bypass.getBuffer() + start;
        const bool passThroughStreams = Bypass.isStreaming() || GlideTime.isStreaming();
        float f = currentValue;
        float h = previousTarget;
        float d = step;
        const auto compute = [&](int32_t i)
        {
            const float x = in[i];
            const float t = 10.0f * glideTime[i];
            if (!(t >= 0.0f) || t == 0.0f || bypassed(bypass[i]))
                f = x;
            else if (!equalOrUnordered(f, x))
            {
                const float seconds = std::min(t, 10.0f);
                // In fixed time the step is set when the target changes and kept for the glide.
                if (!fixedTime)
                    d = 0.1f / (sampleRate * seconds);
                else if (x != h)
                    d = std::fabs(x - f) / (sampleRate * seconds);
                f = moveTowards(f, x, d);
            }
            const bool reached = arrived(f, x, passThroughStreams);
            out[i] = f;
            h = x;
            return reached;
        };
        if (computeUntilSettled(*this, Output, settleState == SettleState::Settling, count, out, compute))
            settleState = SettleState::Settled;
        currentValue = f;
        previousTarget = h;
        step = d;
    }
};
GMPI_REGISTER_MODULE(Glider, gmpi::MP_SUB_TYPE_AUDIO, orvex::glider::identifier)

// Separate times for rising and falling; the input passes through only when both are 0.0.
class Glider2 final : public gmpi::MpBase
{
    gmpi::AudioInPin Input;
    gmpi::AudioInPin RiseTime;
    gmpi::AudioInPin FallTime;
    gmpi::ListInPin GlideMode;
    gmpi::AudioInPin Bypass;
    gmpi::AudioOutPin Output;

    float currentValue = 0.0f;
    float previousTarget = 0.0f;
    float step = 0.0f;
    SettleState settleState = SettleState::Following;

public:
    Glider2()
    {
        declarePin(orvex::glider2::Input, Input);
        declarePin(orvex::glider2::RiseTime, RiseTime);
        declarePin(orvex::glider2::FallTime, FallTime);
        declarePin(orvex::glider2::GlideMode, GlideMode);
        declarePin(orvex::glider2::Bypass, Bypass);
        declarePin(orvex::glider2::Output, Output);
    }

    // Mode, time and bypass changes take effect in the routine and never wake a settled module.
    void onSetPins() override
    {
        onTargetReport(*this, Input, Output, settleState);
        installRoutine(&Glider2::processSubBlock);
    }

private:
    // Negative and NaN count as 0.0 here: a bad time does not bypass, it makes that direction jump.
    // So does -0.0, as +0.0: kept negative it would make the step -infinity, and the output with it.
    static float seconds(float time)
    {
        const float t = 10.0f * time;
        return t > 0.0f ? std::min(t, 10.0f) : 0.0f;
    }

    void processSubBlock(int32_t start, int32_t count)
    {
        const float sampleRate = getSampleRate();
        float* out = Output.getBuffer() + start;
        if (settleState == SettleState::Settled)
        {
            std::fill_n(out, count, currentValue);
            return;
        }

        const bool fixedTime = GlideMode.getValue() == 0;
        const float* in = Input.getBuffer() + start;
        const float* riseTime = RiseTime.getBuffer() + start;
        const float* fallTime = FallTime.getBuffer() + start;
        const float* bypass = Bypass.getBuffer() + start;
        const bool passThroughStreams =
            Bypass.isStreaming() || RiseTime.isStreaming() || FallTime.isStreaming();
        float f = currentValue;
        float h = previousTarget;
        float d = step;
        const auto compute = [&](int32_t i)
        {
            const float x = in[i];
            const float rise = seconds(riseTime[i]);
            const float fall = seconds(fallTime[i]);
            if ((rise == 0.0f && fall == 0.0f) || bypassed(bypass[i]))
                f = x;
            else if (!equalOrUnordered(f, x))
            {
                // A time of 0.0 in the direction of travel makes d infinite: the target in one sample.
                const float t = f < x ? rise : fall;
                if (!fixedTime)
                    d = 0.1f / (t * sampleRate);
                else if (x != h)
                    d = std::fabs(x - f) / (t * sampleRate);
                f = moveTowards(f, x, d);
            }
            const bool reached = arrived(f, x, passThroughStreams);
            out[i] = f;
            h = x;
            return reached;
        };
        if (computeUntilSettled(*this, Output, settleState == SettleState::Settling, count, out, compute))
            settleState = SettleState::Settled;
        currentValue = f;
        previousTarget = h;
        step = d;
    }
};
GMPI_REGISTER_MODULE(Glider2, gmpi::MP_SUB_TYPE_AUDIO, orvex::glider2::identifier)

} // namespace
