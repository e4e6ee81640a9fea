// The settle-and-sleep pattern shared by the filters, the integrator and the gliders: once the watched
// input is static and the output has come to rest, the output is marked static and the module sleeps.
//
// A routine keeps its state in locals for the sub-block and hands computeSettling() one step per
// sample. The step's settle test is only looked at while settling; in a loop that ignores it the
// compiler drops it, so a streaming input costs no more than the bare recurrence.
#pragma once

#include "gmpi/mp_sdk_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

enum class SettleState : int32_t
{
    Following = 0, // the watched input streams
    Settling = 1,  // the input is static; every output sample is tested for having settled
    Settled = 2,   // the output is static, sleep is allowed, the routine writes a constant
};

// Every settle test is an equality in which the unordered outcome counts as equal, so a NaN settles.
inline bool equalOrUnordered(float a, float b)
{
    return a == b || std::isunordered(a, b);
}

// Runs `step(i)` for the `count` samples of the current routine call; `step` computes and writes
// sample i and returns whether it meets the module's settle test. While `settling`, the first sample
// that does marks `output` static from its position and allows sleep; the samples after it are still
// computed, untested. Returns whether that happened, so that the caller records the settled state.
//
// The host is told once the loops are done, with the settling sample's position: what it learns is
// the same, and no call inside a loop forces the caller's state out of registers.
template <class Step>
[[gnu::always_inline]] inline bool computeSettling(gmpi::MpPluginBase& module, gmpi::AudioOutPin& output,
                                                   bool settling, int32_t count, Step step)
{
    int32_t i = 0;
    int32_t settledAt = -1;
    if (settling)
    {
        for (; i < count; ++i)
        {
            if (step(i))
            {
                settledAt = i++;
                break;
            }
        }
    }
    for (; i < count; ++i)
        step(i);
    if (settledAt < 0)
        return false;
    module.allowSleep();
    output.setStreaming(false, module.getBlockPosition() + settledAt);
    return true;
}

// As computeSettling, for a module whose output must hold from the settling sample on: the samples
// after it in the call repeat that sample's value, as every later call does, instead of being computed.
// Computed on, a pass-through sample could still turn a settled 0.0 into -0.0 (equal, so the settle
// test passes, but other bits), and what the output holds would depend on where the host's blocks end.
// `step` writes sample i to `out`; the state it keeps is left as it was at the settling sample.
template <class Step>
[[gnu::always_inline]] inline bool computeUntilSettled(gmpi::MpPluginBase& module, gmpi::AudioOutPin& output,
                                                       bool settling, int32_t count, float* out, Step step)
{
    if (!settling)
    {
        for (int32_t i = 0; i < count; ++i)
            step(i);
        return false;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        if (step(i))
        {
            std::fill(out + i + 1, out + count, out[i]);
            module.allowSleep();
            output.setStreaming(false, module.getBlockPosition() + i);
            return true;
        }
    }
    return false;
}

// The handler's answer to a streaming report for the watched input: Following while it streams, else
// Settling; either way the module computes again, so sleep is forbidden and the output streams.
inline void followOrSettle(gmpi::MpPluginBase& module, const gmpi::AudioInPin& watched,
                           gmpi::AudioOutPin& output, SettleState& state)
{
    state = watched.isStreaming() ? SettleState::Following : SettleState::Settling;
    module.forbidSleep();
    if (!output.isStreaming())
        output.setStreaming(true);
}
