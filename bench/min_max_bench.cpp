// MinMax and MinMaxIndex against their bare loops.
#include "dsp_bench.h"
#include "min_max.h"

#include <algorithm>
#include <cstdint>

namespace
{

namespace min_max = orvex::min_max;
namespace min_max_index = orvex::min_max_index;

// The lowest and highest sample so far (a NaN becomes the minimum).
struct MinMaxLoop
{
    float minimum = 0.0f;
    float maximum = 0.0f;

    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        const float* in = pins.in(min_max::Input) + start;
        float* minimumOut = pins.out(min_max::Minimum) + start;
        float* maximumOut = pins.out(min_max::Maximum) + start;
        float lowest = minimum;
        float highest = maximum;
        for (int32_t i = 0; i < count; ++i)
        {
            const float x = in[i];
            if (!(x >= lowest))
                lowest = x;
            if (x > highest)
                highest = x;
            minimumOut[i] = lowest;
            maximumOut[i] = highest;
        }
        minimum = lowest;
        maximum = highest;
    }
};

[[maybe_unused]] const bool minMaxRegistered = bench::registerDsp<MinMaxLoop>(
    min_max::identifier, {.audio = {{min_max::Input, bench::Noise{}}}, .controls = {}, .audioInputs = {}},
    "dependency chain: each extreme waits for the one before through a compare and a select, two "
    "stores per sample");

constexpr int32_t kInputs = 8;
constexpr int32_t kMaxInputs = 64;

// Across the inputs at each sample: the smallest and largest, and the position of the input holding
// each (times 0.1; of equal values the earlier input, a NaN always the minimum, never the maximum).
struct MinMaxIndexLoop
{
    // As many inputs as the host lists, known at run time as in the module (a count known when
    // compiling would let the compiler unroll what the module cannot).
    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        const int32_t inputs = std::min(pins.pinCount() - min_max_index::FirstInput, kMaxInputs);
        if (inputs < 1)
            return;
        const float* reads[kMaxInputs];
        for (int32_t k = 0; k < inputs; ++k)
            reads[k] = pins.in(min_max_index::FirstInput + k) + start;
        float* minimumOut = pins.out(min_max_index::Minimum) + start;
        float* minimumIndexOut = pins.out(min_max_index::MinimumIndex) + start;
        float* maximumOut = pins.out(min_max_index::Maximum) + start;
        float* maximumIndexOut = pins.out(min_max_index::MaximumIndex) + start;
        for (int32_t i = 0; i < count; ++i)
        {
            float lowest = reads[0][i];
            float highest = lowest;
            int32_t lowestAt = 0;
            int32_t highestAt = 0;
            for (int32_t k = 1; k < inputs; ++k)
            {
                const float x = reads[k][i];
                if (x > highest)
                {
                    highest = x;
                    highestAt = k;
                }
                if (!(x >= lowest))
                {
                    lowest = x;
                    lowestAt = k;
                }
            }
            minimumOut[i] = lowest;
            minimumIndexOut[i] = static_cast<float>(lowestAt) * 0.1f;
            maximumOut[i] = highest;
            maximumIndexOut[i] = static_cast<float>(highestAt) * 0.1f;
        }
    }
};

bench::Mix minMaxIndexMix()
{
    bench::Mix mix;
    mix.audioInputs = kInputs;
    for (int32_t k = 0; k < kInputs; ++k)
        mix.audio.push_back({min_max_index::FirstInput + k, bench::Noise{}});
    return mix;
}

[[maybe_unused]] const bool minMaxIndexRegistered = bench::registerDsp<MinMaxIndexLoop>(
    min_max_index::identifier, minMaxIndexMix(),
    "branches: seven compares of value and position per sample across the 8 inputs, taken as branches "
    "that noise on every input mispredicts often; four stores, nothing carried from sample to sample");

} // namespace
