// Glider and Glider2 against their bare loops.
#include "dsp_bench.h"
#include "gliders.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

namespace glider = orvex::glider;
namespace glider2 = orvex::glider2;

// The host's sample rate in these benchmarks.
const float kSampleRate = semhost::AudioSettings{}.sampleRate;

// The float next to f on the side of x, and a step of d from f towards x never past it, moving at
// least one float: the gliders' arithmetic, as the modules do it.
float oneFloatTowards(float f, float x)
{
    const auto bits = std::bit_cast<uint32_t>(f);
    // The shift drops the sign bit, so +0 and -0 both land here. Subtracting 1 from their bits
    // would give a NaN pattern, hence the smallest denormal on the side of x.
    if ((bits << 1) == 0u)
        return x > 0.0f ? std::numeric_limits<float>::denorm_min()
                        : -std::numeric_limits<float>::denorm_min();
    const bool negative = (bits >> 31) != 0u;
    const bool awayFromZero = negative ? x < f : x > f;
    // Within one sign, adjacent floats have adjacent bit patterns that grow with magnitude: 1.0f
    // (0x3F800000) towards 2 becomes 0x3F800001, while -1.0f towards 0 loses one.
    return std::bit_cast<float>(awayFromZero ? bits + 1u : bits - 1u);
}

// Callers must rule out f == x with reached() first: equal values would fall through to the
// one-float step and leave the target.
inline float moveTowards(float f, float x, float d)
{
    float moved;
    if (f < x)
    {
        const float raised = f + d;
        // Clamps an overshoot to the target: f = 0.2, x = 0.25, d = 0.1 raises to 0.3 and returns
        // 0.25. An infinite d lands on x the same way.
        moved = raised <= x ? raised : x;
    }
    else
    {
        const float lowered = f - d;
        moved = lowered >= x ? lowered : x;
    }
    // A step too small to change f, such as 1e-9 added to 1.0f, would otherwise stall the glide
    // short of its target.
    if (moved == f) [[unlikely]]
        return oneFloatTowards(f, x);
    return moved;
}

inline bool reached(float f, float x)
{
    // A NaN on either side counts as reached, so a NaN target leaves f as it is instead of
    // spreading through moveTowards().
    return f == x || std::isunordered(f, x);
}

// The glide mode alternates between fixed time and fixed rate, the bypass is a gate: every branch of
// the step runs.
bench::Mix gliderMix(int32_t input, std::vector<bench::AudioFeed> times, int32_t mode, int32_t bypass)
{
    bench::Mix mix;
    mix.audio = std::move(times);
    mix.audio.push_back({input, bench::Noise{}});
    mix.audio.push_back({bypass, bench::Square{1000, 0.0f, 1.0f}});
    // One round of 8192 samples covers one stretch of 4096 in each mode, so every round times
    // both.
    mix.controls = {{mode, {int32_t{0}, int32_t{1}}, 4096}};
    return mix;
}

// The three fields carry the glide across calls, since a run may end at a block edge or at a
// control change.
struct GliderLoop
{
    float currentValue = 0.0f;
    float previousTarget = 0.0f;
    float step = 0.0f;

    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        // Read once per call: runSpan splits at control changes, so the mode cannot change within
        // a run.
        const bool fixedTime = pins.intValue(glider::GlideMode) == 0;
        const float* in = pins.in(glider::Input) + start;
        const float* glideTime = pins.in(glider::GlideTime) + start;
        const float* bypass = pins.in(glider::Bypass) + start;
        float* out = pins.out(glider::Output) + start;
        float f = currentValue;
        float h = previousTarget;
        float d = step;
        for (int32_t i = 0; i < count; ++i)
        {
            const float x = in[i];
            const float t = 10.0f * glideTime[i];
            // The negated comparisons also catch NaN: a NaN or negative time, or a NaN bypass,
            // jumps straight to the target.
            if (!(t >= 0.0f) || t == 0.0f || !(bypass[i] < 0.5f))
                f = x;
            else if (!reached(f, x))
            {
                const float seconds = std::min(t, 10.0f);
                // Fixed rate covers 0.1 in the glide time whatever the distance. Fixed time
                // divides the remaining distance when the target changes, then keeps that step.
                if (!fixedTime)
                    d = 0.1f / (kSampleRate * seconds);
                else if (x != h)
                    d = std::fabs(x - f) / (kSampleRate * seconds);
                f = moveTowards(f, x, d);
            }
            out[i] = f;
            // Updated while bypassed too, so a target that arrived during the bypass is not new
            // afterwards and the stored step stays in use.
            h = x;
        }
        currentValue = f;
        previousTarget = h;
        step = d;
    }
};

[[maybe_unused]] const bool gliderRegistered = bench::registerDsp<GliderLoop>(
    glider::identifier,
    gliderMix(glider::Input, {{glider::GlideTime, bench::Held{0.01f}}}, glider::GlideMode, glider::Bypass),
    "throughput of branches: with a new target every sample, fixed time divides per sample (fixed rate "
    "too); the output's chain is a compare and a select");

struct Glider2Loop
{
    float currentValue = 0.0f;
    float previousTarget = 0.0f;
    float step = 0.0f;

    static float seconds(float time)
    {
        const float t = 10.0f * time;
        // Negative and NaN times become 0, and long ones are capped at 10.
        return t >= 0.0f ? std::min(t, 10.0f) : 0.0f;
    }

    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        const bool fixedTime = pins.intValue(glider2::GlideMode) == 0;
        const float* in = pins.in(glider2::Input) + start;
        const float* riseTime = pins.in(glider2::RiseTime) + start;
        const float* fallTime = pins.in(glider2::FallTime) + start;
        const float* bypass = pins.in(glider2::Bypass) + start;
        float* out = pins.out(glider2::Output) + start;
        float f = currentValue;
        float h = previousTarget;
        float d = step;
        for (int32_t i = 0; i < count; ++i)
        {
            const float x = in[i];
            const float rise = seconds(riseTime[i]);
            const float fall = seconds(fallTime[i]);
            // Only two zero times jump here. With a single zero, the division below gives an
            // infinite step, which moveTowards() clamps to the target.
            if ((rise == 0.0f && fall == 0.0f) || !(bypass[i] < 0.5f))
                f = x;
            else if (!reached(f, x))
            {
                const float t = f < x ? rise : fall;
                if (!fixedTime)
                    d = 0.1f / (t * kSampleRate);
                else if (x != h)
                    d = std::fabs(x - f) / (t * kSampleRate);
                f = moveTowards(f, x, d);
            }
            out[i] = f;
            h = x;
        }
        currentValue = f;
        previousTarget = h;
        step = d;
    }
};

// The times differ, 0.1 s up and 0.2 s down after scaling, so picking the wrong direction would
// change the step.
[[maybe_unused]] const bool glider2Registered = bench::registerDsp<Glider2Loop>(
    glider2::identifier,
    gliderMix(glider2::Input,
              {{glider2::RiseTime, bench::Held{0.01f}}, {glider2::FallTime, bench::Held{0.02f}}},
              glider2::GlideMode, glider2::Bypass),
    "throughput of branches: as Glider, the time picked by the direction of travel");

} // namespace
