// Freezer and Memory/Reset: an audio signal held or routed under audio-rate gates. A gate sample is
// high when it is not below 0.5 (at or above it, or NaN).
#include "freezer_memory_reset.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_audio.h"

#include <cstdint>

namespace
{

inline bool high(float gate)
{
    return !(gate < 0.5f);
}

// A gated sample-and-hold: passes Input while the gate level equals Polarity, holds one value while it
// does not.
class Freezer final : public gmpi::MpBase
{
    gmpi::AudioInPin Input;
    gmpi::AudioInPin Gate;
    gmpi::ListInPin Polarity;
    gmpi::ListInPin HoldMode;
    gmpi::AudioOutPin Output;

    float previousInput = 0.0f;
    float heldValue = 0.0f;
    bool frozen = false;

public:
    Freezer()
    {
        declarePin(orvex::freezer::Input, Input);
        declarePin(orvex::freezer::Gate, Gate);
        declarePin(orvex::freezer::Polarity, Polarity);
        declarePin(orvex::freezer::HoldMode, HoldMode);
        declarePin(orvex::freezer::Output, Output);
    }

    void onSetPins() override
    {
        // A frozen output does not follow Input, so a report on Input alone leaves the permission as
        // it was; anything else may change what comes out.
        if (!(frozen && Input.isStreamingReported() && !Gate.isStreamingReported()))
            forbidSleep();
        if (!frozen && Input.isStreamingReported())
            Output.setStreaming(Input.isStreaming());
        installRoutine(&Freezer::processSubBlock);
    }

private:
    // A module asleep sees no gate samples, so it may sleep only while the gate is static; with a
    // streaming gate it stays awake to meet the next change of state.
    void sleepUnless(bool keepAwake)
    {
        if (keepAwake)
            forbidSleep();
        else
            allowSleep();
    }

    void processSubBlock(int32_t start, int32_t count)
    {
        // Both lists change only at events, which start a new sub-block; so do the streaming flags.
        const int32_t polarity = Polarity.getValue();
        const bool holdPrevious = HoldMode.getValue() == 1;
        const bool gateStreams = Gate.isStreaming();
        const bool inputStreams = Input.isStreaming();
        const float* in = Input.getBuffer() + start;
        const float* gate = Gate.getBuffer() + start;
        float* out = Output.getBuffer() + start;
        float previous = previousInput;
        float held = heldValue;
        bool isFrozen = frozen;
        for (int32_t i = 0; i < count; ++i)
        {
            const float x = in[i];
            const int32_t level = high(gate[i]) ? 1 : 0;
            if (level == polarity)
            {
                if (isFrozen)
                {
                    isFrozen = false;
                    Output.setStreaming(inputStreams, getBlockPosition() + i);
                    sleepUnless(inputStreams || gateStreams);
                }
                out[i] = x;
            }
            else
            {
                if (!isFrozen)
                {
                    held = holdPrevious ? previous : x;
                    isFrozen = true;
                    Output.setStreaming(false, getBlockPosition() + i);
                    sleepUnless(gateStreams);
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
GMPI_REGISTER_MODULE(Freezer, gmpi::MP_SUB_TYPE_AUDIO, orvex::freezer::identifier)

// A set/reset latch routing Input A while clear and Input B while latched. Set is looked at only while
// clear, Reset only while latched.
class MemoryReset final : public gmpi::MpBase
{
    gmpi::AudioInPin InputA;
    gmpi::AudioInPin InputB;
    gmpi::AudioInPin Set;
    gmpi::AudioInPin Reset;
    gmpi::AudioOutPin Output;

    bool latched = false;
    bool resyncPending = false;

public:
    MemoryReset()
    {
        declarePin(orvex::memory_reset::InputA, InputA);
        declarePin(orvex::memory_reset::InputB, InputB);
        declarePin(orvex::memory_reset::Set, Set);
        declarePin(orvex::memory_reset::Reset, Reset);
        declarePin(orvex::memory_reset::Output, Output);
    }

    // A streaming change of the routed input is passed on to Output at the next sample that does not
    // switch (a switching sample tells the host the new input's state anyway).
    void onSetPins() override
    {
        if ((InputA.isStreamingReported() && !latched) || (InputB.isStreamingReported() && latched))
            resyncPending = true;
        forbidSleep();
        installRoutine(&MemoryReset::processSubBlock);
    }

private:
    void processSubBlock(int32_t start, int32_t count)
    {
        const bool aStreams = InputA.isStreaming();
        const bool bStreams = InputB.isStreaming();
        const float* a = InputA.getBuffer() + start;
        const float* b = InputB.getBuffer() + start;
        const float* set = Set.getBuffer() + start;
        const float* reset = Reset.getBuffer() + start;
        float* out = Output.getBuffer() + start;
        bool isLatched = latched;
        bool resync = resyncPending;
        for (int32_t i = 0; i < count; ++i)
        {
            if (isLatched)
            {
                if (!high(reset[i]))
                {
                    out[i] = b[i];
                    if (resync)
                    {
                        resync = false;
                        Output.setStreaming(bStreams, getBlockPosition() + i);
                    }
                }
                else
                {
                    isLatched = false;
                    out[i] = a[i];
                    Output.setStreaming(aStreams, getBlockPosition() + i);
                }
            }
            else
            {
                if (!high(set[i]))
                {
                    out[i] = a[i];
                    if (resync)
                    {
                        resync = false;
                        Output.setStreaming(aStreams, getBlockPosition() + i);
                    }
                }
                else
                {
                    isLatched = true;
                    out[i] = b[i];
                    Output.setStreaming(bStreams, getBlockPosition() + i);
                }
            }
        }
        latched = isLatched;
        resyncPending = resync;
        if (!aStreams && !bStreams && !Set.isStreaming() && !Reset.isStreaming())
            allowSleep();
    }
};
GMPI_REGISTER_MODULE(MemoryReset, gmpi::MP_SUB_TYPE_AUDIO, orvex::memory_reset::identifier)

} // namespace
