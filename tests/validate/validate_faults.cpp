// A pack of small modules that are each wrong in one way, built on the module SDK like the real packs,
// so that every check of semhost validate is seen to fail for the fault it exists for. "Clean" breaks
// nothing, so that the battery is seen to pass a plain correct module too. The pack also exports a
// second symbol beside MP_GetFactory, which the hygiene check must report for every module.
#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_audio.h"
#include "gmpi/mp_sdk_gui.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <xmmintrin.h>

#if defined(_WIN32)
#define FAULTS_EXPORT extern "C" __declspec(dllexport)
#else
#define FAULTS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FAULTS_EXPORT int32_t ExtraEntry()
{
    return 1;
}

namespace
{

enum class Fault
{
    None,
    LeavesLastSample,  // 3: the last sample of every sub-block is left as it was
    WritesPastBlock,   // 3: one sample past the sub-block
    WritesInput,       // 3: scribbles on its input buffer
    Allocates,         // 8: new and delete in the routine
    Locks,             // 8: a mutex in the routine
    CountsBlock,       // 6: writes the sub-block's length
    LiesStatic,        // 7: says static, writes a ramp
    NeverSleeps,       // 7: forbids sleep for ever though its description says it settles
    Overflows,         // 5: infinite output for finite input
    Crashes,           // 2: crashes at sample rates above 400 kHz
    Hangs,             // 2: never returns from a block of 2027 samples
    CountsOtherEvents, // 4: reacts to events of kind 103
};

std::mutex sharedLock;
volatile std::int32_t* volatile sink = nullptr;

// Input to output through the one fault. A copy otherwise, static while the input is (the modules
// whose output changes without their input stream for ever).
template <Fault fault>
class Faulty final : public gmpi::MpBase
{
    gmpi::AudioInPin Input;
    gmpi::AudioOutPin Output;
    float ramp = 0.0f;
    float otherEvents = 0.0f;

public:
    Faulty()
    {
        declarePin(0, Input);
        declarePin(1, Output);
        if constexpr (fault == Fault::CountsOtherEvents)
            Input.setEventHandler(&Faulty::onEvent);
    }

    void onSetPins() override
    {
        if constexpr (fault == Fault::LiesStatic)
        {
            Output.setStreaming(false);
            forbidSleep();
        }
        else if constexpr (fault == Fault::NeverSleeps || fault == Fault::CountsBlock ||
                           fault == Fault::CountsOtherEvents)
        {
            Output.setStreaming(true);
            forbidSleep();
        }
        else if (Input.isStreamingReported())
        {
            Output.setStreaming(Input.isStreaming());
            if (Input.isStreaming())
                forbidSleep();
            else
                allowSleep();
        }
        installRoutine(&Faulty::processSubBlock);
    }

private:
    void onEvent(const gmpi::MpEvent& event)
    {
        if (event.eventType == gmpi::EVENT_PIN_OTHER)
            otherEvents += 1.0f;
    }

    void processSubBlock(int32_t start, int32_t count)
    {
        const float* in = Input.getBuffer() + start;
        float* out = Output.getBuffer() + start;
        int32_t written = count;
        if constexpr (fault == Fault::LeavesLastSample)
            written = count - 1;
        for (int32_t i = 0; i < written; ++i)
            out[i] = in[i] + otherEvents;
        if constexpr (fault == Fault::WritesPastBlock)
            out[count] = 0.0f;
        if constexpr (fault == Fault::WritesInput)
            const_cast<float*>(in)[0] = 0.5f;
        if constexpr (fault == Fault::Allocates)
        {
            sink = new std::int32_t(count);
            delete sink;
        }
        if constexpr (fault == Fault::Locks)
        {
            std::lock_guard<std::mutex> hold(sharedLock);
            out[0] = in[0];
        }
        if constexpr (fault == Fault::CountsBlock)
            std::fill_n(out, count, static_cast<float>(count));
        if constexpr (fault == Fault::LiesStatic)
            for (int32_t i = 0; i < count; ++i)
                out[i] = ramp += 1.0f;
        if constexpr (fault == Fault::Overflows)
            for (int32_t i = 0; i < count; ++i)
                out[i] = in[i] * 1e30f * 1e30f;
        if constexpr (fault == Fault::Crashes)
            if (getSampleRate() > 400000.0f)
            {
                sink = nullptr;
                *sink = 1; // an access through a null pointer, as a real crash would be
            }
        if constexpr (fault == Fault::Hangs)
            while (count == 2027)
                sink = nullptr;
    }
};

// Takes a block of heap with every instance and never gives it back (1).
class Leaks final : public gmpi::MpBase
{
    gmpi::AudioOutPin Output;

public:
    Leaks()
    {
        declarePin(0, Output);
        sink = new std::int32_t(1);
    }
    void onSetPins() override { installRoutine(&Leaks::processSubBlock); }

private:
    void processSubBlock(int32_t start, int32_t count)
    {
        std::fill_n(Output.getBuffer() + start, count, 0.0f);
    }
};

// Takes a block of heap each time a host opens it, and never gives it back: only an instance that has
// had a host and run shows it (1).
class LeaksWhenOpened final : public gmpi::MpBase
{
    gmpi::AudioOutPin Output;

public:
    LeaksWhenOpened() { declarePin(0, Output); }
    int32_t onOpen() override
    {
        sink = new std::int32_t(2);
        return gmpi::MP_OK;
    }
    void onSetPins() override { installRoutine(&LeaksWhenOpened::processSubBlock); }

private:
    void processSubBlock(int32_t start, int32_t count)
    {
        std::fill_n(Output.getBuffer() + start, count, 0.0f);
    }
};

// Turns on flush-to-zero when created, and leaves it on (10).
class ChangesFloatMode final : public gmpi::MpBase
{
    gmpi::AudioOutPin Output;

public:
    ChangesFloatMode()
    {
        declarePin(0, Output);
        _mm_setcsr(_mm_getcsr() | 0x8000u);
    }
    void onSetPins() override { installRoutine(&ChangesFloatMode::processSubBlock); }

private:
    void processSubBlock(int32_t start, int32_t count)
    {
        std::fill_n(Output.getBuffer() + start, count, 0.0f);
    }
};

// GUI: sends its output on every notification, changed or not (9).
class SendsUnchanged final : public gmpi::SeGuiInvisibleBase
{
public:
    SendsUnchanged()
    {
        declarePin(valueIn, &SendsUnchanged::onValue);
        declarePin(valueOut);
    }

private:
    gmpi::MpGuiPin<float> valueIn;
    gmpi::MpGuiPin<float> valueOut;

    void onValue()
    {
        valueOut.setValue(valueIn.getValue());
        valueOut.sendToHost();
    }
};

// GUI: two pins that feed each other with a growing value, so a host that reports values back never
// hears the end of it (9).
class EchoesForEver final : public gmpi::SeGuiInvisibleBase
{
public:
    EchoesForEver()
    {
        declarePin(a, &EchoesForEver::onA);
        declarePin(b, &EchoesForEver::onB);
    }

private:
    gmpi::MpGuiPin<int32_t> a;
    gmpi::MpGuiPin<int32_t> b;

    void onA() { b.changedWrite(a.getValue() + 1); }
    void onB() { a.changedWrite(b.getValue() + 1); }
};

// GUI: leaks a block with every instance (1).
class GuiLeaks final : public gmpi::SeGuiInvisibleBase
{
public:
    GuiLeaks()
    {
        declarePin(value);
        sink = new std::int32_t(2);
    }

private:
    gmpi::MpGuiPin<float> value;
};

} // namespace

using Clean = Faulty<Fault::None>;
using LeavesLastSample = Faulty<Fault::LeavesLastSample>;
using WritesPastBlock = Faulty<Fault::WritesPastBlock>;
using WritesInput = Faulty<Fault::WritesInput>;
using Allocates = Faulty<Fault::Allocates>;
using Locks = Faulty<Fault::Locks>;
using CountsBlock = Faulty<Fault::CountsBlock>;
using LiesStatic = Faulty<Fault::LiesStatic>;
using NeverSleeps = Faulty<Fault::NeverSleeps>;
using Overflows = Faulty<Fault::Overflows>;
using Crashes = Faulty<Fault::Crashes>;
using Hangs = Faulty<Fault::Hangs>;
using CountsOtherEvents = Faulty<Fault::CountsOtherEvents>;

GMPI_REGISTER_MODULE(Clean, gmpi::MP_SUB_TYPE_AUDIO, u"Clean")
GMPI_REGISTER_MODULE(LeavesLastSample, gmpi::MP_SUB_TYPE_AUDIO, u"LeavesLastSample")
// The same fault under a name a terminal would act on (an escape sequence, a tab) and a shell would
// split (a quote): the lines that name it must show it escaped, and its reproduce line still run.
using LeavesLastSampleOddlyNamed = Faulty<Fault::LeavesLastSample>;
GMPI_REGISTER_MODULE(LeavesLastSampleOddlyNamed, gmpi::MP_SUB_TYPE_AUDIO, u"Odd\x1b[7mly\tNamed's")
GMPI_REGISTER_MODULE(WritesPastBlock, gmpi::MP_SUB_TYPE_AUDIO, u"WritesPastBlock")
GMPI_REGISTER_MODULE(WritesInput, gmpi::MP_SUB_TYPE_AUDIO, u"WritesInput")
GMPI_REGISTER_MODULE(Allocates, gmpi::MP_SUB_TYPE_AUDIO, u"Allocates")
GMPI_REGISTER_MODULE(Locks, gmpi::MP_SUB_TYPE_AUDIO, u"Locks")
GMPI_REGISTER_MODULE(CountsBlock, gmpi::MP_SUB_TYPE_AUDIO, u"CountsBlock")
GMPI_REGISTER_MODULE(LiesStatic, gmpi::MP_SUB_TYPE_AUDIO, u"LiesStatic")
GMPI_REGISTER_MODULE(NeverSleeps, gmpi::MP_SUB_TYPE_AUDIO, u"NeverSleeps")
GMPI_REGISTER_MODULE(Overflows, gmpi::MP_SUB_TYPE_AUDIO, u"Overflows")
GMPI_REGISTER_MODULE(Crashes, gmpi::MP_SUB_TYPE_AUDIO, u"Crashes")
GMPI_REGISTER_MODULE(Hangs, gmpi::MP_SUB_TYPE_AUDIO, u"Hangs")
GMPI_REGISTER_MODULE(CountsOtherEvents, gmpi::MP_SUB_TYPE_AUDIO, u"CountsOtherEvents")
GMPI_REGISTER_MODULE(Leaks, gmpi::MP_SUB_TYPE_AUDIO, u"Leaks")
GMPI_REGISTER_MODULE(LeaksWhenOpened, gmpi::MP_SUB_TYPE_AUDIO, u"LeaksWhenOpened")
GMPI_REGISTER_MODULE(ChangesFloatMode, gmpi::MP_SUB_TYPE_AUDIO, u"ChangesFloatMode")
GMPI_REGISTER_MODULE(SendsUnchanged, gmpi::MP_SUB_TYPE_GUI2, u"SendsUnchanged")
GMPI_REGISTER_MODULE(EchoesForEver, gmpi::MP_SUB_TYPE_GUI2, u"EchoesForEver")
GMPI_REGISTER_MODULE(GuiLeaks, gmpi::MP_SUB_TYPE_GUI2, u"GuiLeaks")
