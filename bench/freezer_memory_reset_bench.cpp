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

// Passes Input while the gate level equals Polarity, holds one value while it does not, in runs up to
// the next change as the module does it. The module also tells the host where its output turns
// static or streaming; the loop only computes.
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
        const auto passes = [polarity](float g) { return (high(g) ? 1 : 0) == polarity; };
        float held = heldValue;
        bool isFrozen = frozen;
        int32_t i = 0;
        while (i < count)
        {
            int32_t next = i;
            if (isFrozen)
            {
                while (next < count && !passes(gate[next]))
                    out[next++] = held;
                if (next == count)
                    break;
                isFrozen = false;
                out[next] = in[next];
            }
            else
            {
                while (next < count && passes(gate[next]))
                {
                    out[next] = in[next];
                    ++next;
                }
                if (next == count)
                    break;
                held = holdPrevious ? (next > 0 ? in[next - 1] : previousInput) : in[next];
                isFrozen = true;
                out[next] = held;
            }
            i = next + 1;
        }
        if (count > 0)
            previousInput = in[count - 1];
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
    "throughput: a gate test and a copy (or a fill with the held value) per sample, in runs up to the "
    "next change of state. Under 1 ns per sample, the loop leaves visible what the bare loop does not "
    "do: the fixed cost of a block, the events of the mode control and the host's record of each "
    "change of the output's state");

// Input A while clear, Input B while latched; Set looked at only while clear, Reset only while latched.
// In runs up to the next switch, as the module does it.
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
        int32_t i = 0;
        while (i < count)
        {
            const float* routed = isLatched ? b : a;
            const float* other = isLatched ? a : b;
            const float* watched = isLatched ? reset : set;
            int32_t next = i;
            while (next < count && !high(watched[next]))
            {
                out[next] = routed[next];
                ++next;
            }
            if (next == count)
                break;
            isLatched = !isLatched;
            out[next] = other[next];
            i = next + 1;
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
    "throughput: a gate test and a copy of the routed input per sample, in runs up to the next "
    "switch of the latch. Under 1 ns per sample, the loop leaves visible what the bare loop does not "
    "do: the fixed cost of a block and the host's record of each change of the output's state");

} // namespace
