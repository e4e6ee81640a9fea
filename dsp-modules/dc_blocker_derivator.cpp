// DC_Blocker and Derivator: first-order filters that settle and sleep once their input is static and
// their output has come to exactly 0.0.
#include "dc_blocker_derivator.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_audio.h"
#include "settle.h"

#include <algorithm>
#include <cstdint>

namespace
{

// One pole, one zero: y = (x - previous x) + previous y * R, with R clamped to 0.0 .. 1.0.
// R of exactly 1.0 switches the filter off and passes the input through.
class DCBlocker final : public gmpi::MpBase
{
    gmpi::AudioInPin Input;
    gmpi::FloatInPin Coefficient;
    gmpi::AudioOutPin Output;

    float previousInput = 0.0f;
    float previousOutput = 0.0f;
    SettleState settleState = SettleState::Following;

public:
    DCBlocker()
    {
        declarePin(orvex::dc_blocker::Input, Input);
        declarePin(orvex::dc_blocker::Coefficient, Coefficient);
        declarePin(orvex::dc_blocker::Output, Output);
    }

    // A Coefficient change alone changes no state; the routine reads it from the next sub-block on.
    void onSetPins() override
    {
        if (Input.isStreamingReported())
            followOrSettle(*this, Input, Output, settleState);
        installRoutine(&DCBlocker::processSubBlock);
    }

private:
    void processSubBlock(int32_t start, int32_t count)
    {
        float* out = Output.getBuffer() + start;
        if (settleState == SettleState::Settled)
        {
            std::fill_n(out, count, 0.0f);
            return;
        }

        // Negative and NaN both fail the test and act as 0.0.
        const float requested = Coefficient.getValue();
        const float r = requested >= 0.0f ? std::min(requested, 1.0f) : 0.0f;

        const float* in = Input.getBuffer() + start;
        float lastInput = previousInput;
        float lastOutput = previousOutput;
        const auto step = [&](int32_t i)
        {
            const float x = in[i];
            const float y = r == 1.0f ? x : (x - lastInput) + (lastOutput * r);
            out[i] = y;
            lastInput = x;
            lastOutput = y;
            return equalOrUnordered(y, 0.0f);
        };
        if (computeSettling(*this, Output, settleState == SettleState::Settling, count, step))
            settleState = SettleState::Settled;
        previousInput = lastInput;
        previousOutput = lastOutput;
    }
};
GMPI_REGISTER_MODULE(DCBlocker, gmpi::MP_SUB_TYPE_AUDIO, orvex::dc_blocker::identifier)

// The difference between each input sample and the one before it, not scaled by the sample rate.
class Derivator final : public gmpi::MpBase
{
    gmpi::AudioInPin Input;
    gmpi::AudioOutPin Output;

    float previousInput = 0.0f;
    bool silent = false;

public:
    Derivator()
    {
        declarePin(orvex::derivator::Input, Input);
        declarePin(orvex::derivator::Output, Output);
    }

    // Whatever the batch carried, the module computes again and tells the host it streams.
    void onSetPins() override
    {
        Output.setStreaming(true);
        forbidSleep();
        silent = false;
        // The streaming flag changes only at events, so the choice holds until the next call here.
        installRoutine(Input.isStreaming() ? &Derivator::processStreaming : &Derivator::processSubBlock);
    }

private:
    // Whether the sub-blocks of the two buffers share no sample (a host may hand one buffer for both).
    static bool apart(const float* in, const float* out, int32_t count)
    {
        const auto a = reinterpret_cast<std::uintptr_t>(in);
        const auto b = reinterpret_cast<std::uintptr_t>(out);
        const auto bytes = static_cast<std::uintptr_t>(count) * sizeof(float);
        return a + bytes <= b || b + bytes <= a;
    }

    // The same differences as the step below, each previous sample read from the input rather than
    // carried, so that the compiler can take several at once. Returns the last input sample.
    static float differences(const float* __restrict in, float* __restrict out, int32_t count, float before)
    {
        out[0] = in[0] - before;
        for (int32_t i = 1; i < count; ++i)
            out[i] = in[i] - in[i - 1];
        return in[count - 1];
    }

    // A streaming input never falls silent: nothing to test, and nothing to keep but the last sample.
    void processStreaming(int32_t start, int32_t count)
    {
        const float* in = Input.getBuffer() + start;
        float* out = Output.getBuffer() + start;
        if (count > 0 && apart(in, out, count)) [[likely]]
            previousInput = differences(in, out, count, previousInput);
        else
            processSubBlock(start, count);
    }

    void processSubBlock(int32_t start, int32_t count)
    {
        float* out = Output.getBuffer() + start;
        if (silent)
        {
            std::fill_n(out, count, 0.0f);
            return;
        }

        // A static input falls silent at its first zero difference.
        const float* in = Input.getBuffer() + start;
        float lastInput = previousInput;
        const auto step = [&](int32_t i)
        {
            const float x = in[i];
            const float y = x - lastInput;
            out[i] = y;
            lastInput = x;
            return equalOrUnordered(y, 0.0f);
        };
        if (computeSettling(*this, Output, !Input.isStreaming(), count, step))
            silent = true;
        previousInput = lastInput;
    }
};
GMPI_REGISTER_MODULE(Derivator, gmpi::MP_SUB_TYPE_AUDIO, orvex::derivator::identifier)

} // namespace
