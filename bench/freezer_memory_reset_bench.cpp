// Freezer and Memory/Reset against their bare loops.
#include "dsp_bench.h"
#include "freezer_memory_reset.h"

#include <cstdint>

namespace
{

namespace freezer = orvex::freezer;
namespace memory_reset = orvex::memory_reset;

inline bool high(float gate)
{
    return !(gate < 0.5f);
}

// Passes Input while the gate level equals Polarity, holds one value while it does not. The module
// also tells the host where its output turns static or streaming; the loop only computes.
struct FreezerLoop
{
    float previousInput = 0.0f;
    float heldValue = 0.0f;
    bool frozen = false;

    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        const int32_t polarity = pins.intValue(freezer::Polarity);
        const bool holdPrevious = pins.intValue(freezer::HoldMode) == 1;
        const float* in = pins.in(freezer::Input) + start;
        const float* gate = pins.in(freezer::Gate) + start;
        float* out = pins.out(freezer::Output) + start;
        float previous = previousInput;
        float held = heldValue;
        bool isFrozen = frozen;
        for (int32_t i = 0; i < count; ++i)
        {
            const float x = in[i];
            const int32_t level = high(gate[i]) ? 1 : 0;
            if (level == polarity)
            {
                isFrozen = false;
                out[i] = x;
            }
            else
            {
                if (!isFrozen)
                {
                    held = holdPrevious ? previous : x;
                    isFrozen = true;
                }
                out[i] = held;
            }
            previous = x;
        }
        previousInput = previous;
        heldValue = held;
        frozen = isFrozen;
    }
};

[[maybe_unused]] const bool freezerRegistered = bench::registerDsp<FreezerLoop>(
    freezer::identifier,
    {.audio = {{freezer::Input, bench::Noise{}}, {freezer::Gate, bench::Square{1000, 0.0f, 1.0f}}},
     .controls = {{freezer::Polarity, {int32_t{1}}, bench::kOnce},
                  {freezer::HoldMode, {int32_t{0}, int32_t{1}}, 4096}},
     .audioInputs = {}},
    "throughput: a gate test and a select per sample, nothing carried but the held value");

// Input A while clear, Input B while latched; Set looked at only while clear, Reset only while latched.
struct MemoryResetLoop
{
    bool latched = false;

    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        const float* a = pins.in(memory_reset::InputA) + start;
        const float* b = pins.in(memory_reset::InputB) + start;
        const float* set = pins.in(memory_reset::Set) + start;
        const float* reset = pins.in(memory_reset::Reset) + start;
        float* out = pins.out(memory_reset::Output) + start;
        bool isLatched = latched;
        for (int32_t i = 0; i < count; ++i)
        {
            if (isLatched)
                isLatched = !high(reset[i]);
            else
                isLatched = high(set[i]);
            out[i] = isLatched ? b[i] : a[i];
        }
        latched = isLatched;
    }
};

// Set rises at 1000, Reset at 2000 (its gate the other way round): the latch holds for a thousand
// samples and is clear for a thousand.
[[maybe_unused]] const bool memoryResetRegistered = bench::registerDsp<MemoryResetLoop>(
    memory_reset::identifier,
    {.audio = {{memory_reset::InputA, bench::Noise{}},
               {memory_reset::InputB, bench::Noise{}},
               {memory_reset::Set, bench::Square{1000, 0.0f, 1.0f}},
               {memory_reset::Reset, bench::Square{1000, 1.0f, 0.0f}}},
     .controls = {},
     .audioInputs = {}},
    "throughput: a gate test and a select of two inputs per sample; the latch is the only carried "
    "state");

} // namespace
