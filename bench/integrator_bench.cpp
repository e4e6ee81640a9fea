// Integrator against its bare loop and its Faust peer.
#include "dsp_bench.h"
#include "faust_integrator.h"
#include "integrator.h"

#include <algorithm>
#include <cstdint>

namespace
{

namespace integrator = orvex::integrator;

// y = (k * previous y) + x, k the Feedback sample clamped to -1 .. 1 (below -1 and NaN act as -1).
struct IntegratorLoop
{
    float previousOutput = 0.0f;

    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        const float* in = pins.in(integrator::Input) + start;
        const float* feedback = pins.in(integrator::Feedback) + start;
        float* out = pins.out(integrator::Output) + start;
        float y = previousOutput;
        for (int32_t i = 0; i < count; ++i)
        {
            const float requested = feedback[i];
            const float k = requested >= -1.0f ? std::min(requested, 1.0f) : -1.0f;
            y = (k * y) + in[i];
            out[i] = y;
        }
        previousOutput = y;
    }
};

[[maybe_unused]] const bool registered =
    bench::registerDsp<IntegratorLoop, bench::FaustPeer<faust_peer::FaustIntegrator>>(
        integrator::identifier,
        {.audio = {{integrator::Input, bench::Noise{}}, {integrator::Feedback, bench::Held{0.999f}}},
         .controls = {},
         .audioInputs = {}},
        "dependency chain: each output waits for the previous one through a multiply and an add; the "
        "clamp of the feedback sample is off the chain");

} // namespace
