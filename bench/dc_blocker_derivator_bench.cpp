// DC_Blocker and Derivator against their bare loops and their Faust peers.
#include "dc_blocker_derivator.h"
#include "dsp_bench.h"
#include "faust_dc_blocker.h"
#include "faust_derivator.h"

#include <algorithm>
#include <cstdint>

namespace
{

namespace dc_blocker = orvex::dc_blocker;
namespace derivator = orvex::derivator;

// y = (x - previous x) + previous y * R while the input streams; R read once per call, as the module does.
struct DcBlockerLoop
{
    float previousInput = 0.0f;
    float previousOutput = 0.0f;

    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        const float requested = pins.floatValue(dc_blocker::Coefficient);
        const float r = requested >= 0.0f ? std::min(requested, 1.0f) : 0.0f;
        const float* in = pins.in(dc_blocker::Input) + start;
        float* out = pins.out(dc_blocker::Output) + start;
        float x1 = previousInput;
        float y1 = previousOutput;
        for (int32_t i = 0; i < count; ++i)
        {
            const float x = in[i];
            const float y = r == 1.0f ? x : (x - x1) + (y1 * r);
            out[i] = y;
            x1 = x;
            y1 = y;
        }
        previousInput = x1;
        previousOutput = y1;
    }
};

[[maybe_unused]] const bool dcBlocker =
    bench::registerDsp<DcBlockerLoop, bench::FaustPeer<faust_peer::FaustDcBlocker>>(
        dc_blocker::identifier,
        {.audio = {{dc_blocker::Input, bench::Noise{}}},
         .controls = {{dc_blocker::Coefficient, {0.995f, 0.999f}, 4096}},
         .audioInputs = {}},
        "dependency chain: each output waits for the previous one through a multiply and an add. The "
        "Faust peer has three operations on that chain, as Faust re-associates the sum to "
        "(x + previous y * R) - previous x");

// y = x - previous x, the previous sample read from the input (the first from the last call), which
// the compiler vectorises; carried in a local instead, GCC 12 does not.
struct DerivatorLoop
{
    float previousInput = 0.0f;

    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        if (count < 1)
            return;
        const float* in = pins.in(derivator::Input) + start;
        float* out = pins.out(derivator::Output) + start;
        out[0] = in[0] - previousInput;
        for (int32_t i = 1; i < count; ++i)
            out[i] = in[i] - in[i - 1];
        previousInput = in[count - 1];
    }
};

[[maybe_unused]] const bool derivatorRegistered =
    bench::registerDsp<DerivatorLoop, bench::FaustPeer<faust_peer::FaustDerivator>>(
        derivator::identifier,
        {.audio = {{derivator::Input, bench::Noise{}}}, .controls = {}, .audioInputs = {}},
        "throughput: a load, a subtract and a store per sample, vectorised in the module, its loop and the "
        "Faust peer alike, as each reads the previous sample from the input. The loop is so short that the "
        "fixed cost of a block through the host and the SDK (a few ns) shows at block 16");

} // namespace
