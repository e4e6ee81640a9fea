// Test-only modules (never in a pack): they record what the SDK does to them, and each test chooses
// what their pin-change handler and routine do.
#pragma once

#include "fake_audio_host.h"
#include "gmpi/mp_sdk_audio.h"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace sdk_audio_test
{

struct RoutineCall
{
    char routine; // which of the module's routines ran
    int32_t start;
    int32_t count;
    int32_t blockPosition;

    bool operator==(const RoutineCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RoutineCall& call)
{
    return out << call.routine << "(" << call.start << ", " << call.count << ") at " << call.blockPosition;
}

// One pin of every kind, declared at the next free index in member order.
class Probe final : public gmpi::MpBase
{
public:
    gmpi::AudioInPin Input;   // 0
    gmpi::FloatInPin Level;   // 1
    gmpi::IntInPin Count;     // 2
    gmpi::ListInPin Choice;   // 3
    gmpi::BoolInPin Switch;   // 4
    gmpi::AudioOutPin Output; // 5
    gmpi::IntOutPin Number;   // 6

    // What the pin-change handler saw.
    struct HandlerCall
    {
        int32_t blockPosition;
        float level;
        int32_t count;
        bool levelUpdated;
        bool countUpdated;
        bool inputStreaming;
        bool inputReported;
    };
    std::vector<HandlerCall> handlerCalls;
    std::vector<RoutineCall> routineCalls;
    // (pin index, event kind) of every event that reached a pin's own handler.
    std::vector<std::pair<int32_t, int32_t>> pinEvents;

    // Run by the handler after recording; without one the handler installs routine A.
    std::function<void(Probe&)> onHandler;
    // Run by either routine after recording, with the number of routine calls since construction.
    std::function<void(Probe&, size_t callNumber)> onRoutine;

    size_t routineCallCount = 0;
    static inline int destroyed = 0;

    Probe()
    {
        declarePin(Input);
        declarePin(Level);
        declarePin(Count);
        declarePin(Choice);
        declarePin(Switch);
        declarePin(Output);
        declarePin(Number);
        for (gmpi::MpPinBase* pin : std::initializer_list<gmpi::MpPinBase*>{&Input, &Level, &Count, &Choice,
                                                                            &Switch, &Output, &Number})
            pin->setEventHandler(&Probe::onPinEvent);
    }
    ~Probe() override { ++destroyed; }

    void onSetPins() override
    {
        handlerCalls.push_back({getBlockPosition(), Level.getValue(), Count.getValue(), Level.isUpdated(),
                                Count.isUpdated(), Input.isStreaming(), Input.isStreamingReported()});
        if (onHandler)
            onHandler(*this);
        else
            installRoutine(&Probe::routineA);
    }

    void routineA(int32_t start, int32_t count) { record('A', start, count); }
    void routineB(int32_t start, int32_t count) { record('B', start, count); }

private:
    void record(char routine, int32_t start, int32_t count)
    {
        routineCalls.push_back({routine, start, count, getBlockPosition()});
        ++routineCallCount;
        if (onRoutine)
            onRoutine(*this, routineCallCount);
    }

    void onPinEvent(const gmpi::MpEvent& event) { pinEvents.emplace_back(event.pinIndex, event.eventType); }
};

// The count-only routine shape.
class CountProbe final : public gmpi::MpBase2
{
public:
    gmpi::FloatInPin Level;   // 0
    gmpi::AudioOutPin Output; // 1

    std::vector<RoutineCall> routineCalls;
    std::function<void(CountProbe&)> onHandler;

    CountProbe()
    {
        declarePin(Level);
        declarePin(Output);
    }

    void onSetPins() override
    {
        if (onHandler)
            onHandler(*this);
        installRoutine(&CountProbe::routine);
    }

    void routine(int32_t count)
    {
        routineCalls.push_back({'C', getBlockPosition(), count, getBlockPosition()});
    }
};

// Takes its audio inputs from the host's description at open, after one output of its own.
class DescriptionReader final : public gmpi::MpBase
{
public:
    gmpi::AudioOutPin Output;
    std::vector<std::unique_ptr<gmpi::AudioInPin>> inputPins;

    int32_t onOpen() override
    {
        declarePin(Output);
        gmpi::PinIterator pins = listHostPins();
        int32_t position = 0;
        for (int32_t more = pins.first(); more == gmpi::MP_OK; more = pins.next(), ++position)
        {
            int32_t direction = -1;
            int32_t datatype = -1;
            pins.getPinDirection(direction);
            pins.getPinDatatype(datatype);
            if (direction == gmpi::MP_IN && datatype == gmpi::MP_AUDIO)
            {
                inputPins.push_back(std::make_unique<gmpi::AudioInPin>());
                declarePin(position, *inputPins.back());
            }
        }
        return gmpi::MP_OK;
    }
};

class RefusingModule final : public gmpi::MpBase
{
public:
    RefusingModule() { throw std::bad_alloc(); }
};

namespace throwing
{
enum Pin : int32_t
{
    Input,
    Output,
    Second,
};
} // namespace throwing

// Throws in the step a test names, after its routine has written both outputs.
class ThrowingModule final : public gmpi::MpBase
{
public:
    enum class Step
    {
        none,
        open,
        handler,
        routine,
    };

    gmpi::AudioInPin Input;
    gmpi::AudioOutPin Output;
    gmpi::AudioOutPin Second;

    Step throwsIn = Step::none;

    ThrowingModule()
    {
        declarePin(throwing::Input, Input);
        declarePin(throwing::Output, Output);
        declarePin(throwing::Second, Second);
    }

    int32_t onOpen() override
    {
        if (throwsIn == Step::open)
            throw std::runtime_error("open failed");
        return gmpi::MP_OK;
    }

    void onSetPins() override
    {
        if (throwsIn == Step::handler)
            throw std::runtime_error("handler failed");
        forbidSleep();
        installRoutine(&ThrowingModule::routine);
    }

    void routine(int32_t start, int32_t count)
    {
        std::fill_n(Output.getBuffer() + start, count, 1.0f);
        std::fill_n(Second.getBuffer() + start, count, 2.0f);
        if (throwsIn == Step::routine)
            throw std::bad_alloc();
    }
};

// A module of any kind with a host, a buffer behind each of the first 16 pin indices, and its one
// reference released at the end.
template <class Module>
struct Rig
{
    static constexpr int32_t maxBlock = 64;

    FakeAudioHost host;
    Module* module = new Module();
    std::array<std::array<float, maxBlock>, 16> buffers{};

    Rig()
    {
        module->setHost(&host);
        module->open();
        for (int32_t pin = 0; pin < static_cast<int32_t>(buffers.size()); ++pin)
            module->setBuffer(pin, buffers[pin].data());
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    ~Rig() { module->release(); }

    void process(int32_t count, EventList& events) { module->process(count, events.head()); }
    void process(int32_t count) { module->process(count, nullptr); }
};

} // namespace sdk_audio_test
