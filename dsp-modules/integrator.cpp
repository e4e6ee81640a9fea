// Integrator: a leaky accumulator, y = k * previous y + x per sample, not scaled by the sample rate.
// It settles and sleeps once its input is static and two successive outputs are exactly equal.
#include "integrator.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_audio.h"
#include "settle.h"

#include <algorithm>
#include <cstdint>

namespace
{

class Integrator final : public gmpi::MpBase
{
    gmpi::AudioInPin Input;
    gmpi::AudioInPin Feedback;
    gmpi::AudioOutPin Output;

    float previousOutput = 0.0f;
    SettleState settleState = SettleState::Following;

public:
    Integrator()
    {
        declarePin(orvex::integrator::Input, Input);
        declarePin(orvex::integrator::Feedback, Feedback);
        declarePin(orvex::integrator::Output, Output);
    }

    void onSetPins() override
    {
        if (Input.isStreamingReported())
            followOrSettle(*this, Input, Output, settleState);
        // A new Feedback can move a held output again. The Input is still static, so the module goes
        // back to Settling, never to Following.
        if (Feedback.isStreamingReported() && settleState == SettleState::Settled)
        {
            forbidSleep();
            Output.setStreaming(true);
            settleState = SettleState::Settling;
        }
        installRoutine(&Integrator::processSubBlock);
    }

private:
    void processSubBlock(int32_t start, int32_t count)
    {
        float* out = Output.getBuffer() + start;
        if (settleState == SettleState::Settled)
        {
            std::fill_n(out, count, previousOutput);
            return;
        }

        const float* in = Input.getBuffer() + start;
        const float* feedback = Feedback.getBuffer() + start;
        float last = previousOutput;
        const auto step = [&](int32_t i)
        {
            // Below -1.0 and NaN both fail the test and act as -1.0.
            const float requested = feedback[i];
            const float k = requested >= -1.0f ? std::min(requested, 1.0f) : -1.0f;
            const float y = (k * last) + in[i];
            const bool settled = equalOrUnordered(y, last);
            out[i] = y;
            last = y;
            return settled;
        };
        // Two equal outputs say nothing while the Feedback still streams: its next sample can move the
        // output again. Its streaming flag changes only at events, so it holds for the whole call.
        const bool settling = settleState == SettleState::Settling && !Feedback.isStreaming();
        if (computeSettling(*this, Output, settling, count, step))
            settleState = SettleState::Settled;
        previousOutput = last;
    }
};
GMPI_REGISTER_MODULE(Integrator, gmpi::MP_SUB_TYPE_AUDIO, orvex::integrator::identifier)

} // namespace
