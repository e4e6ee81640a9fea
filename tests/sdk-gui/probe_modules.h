// Small modules that exist only to exercise the GUI SDK. Registered with the test program's factory
// (probe_modules.cpp), never shipped.
#pragma once

#include "gmpi/mp_sdk_gui.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace sdk_gui_test
{

inline constexpr char16_t probeIdentifier[] = u"Probe-Gui";
inline constexpr char16_t olderProbeIdentifier[] = u"Probe-Older-Gui";
inline constexpr char16_t throwingHandOverIdentifier[] = u"Probe-Throwing-Hand-Over";

// One pin of every kind, each with a handler that logs its index, then one pin without a handler.
class ProbeGui final : public gmpi::SeGuiInvisibleBase
{
public:
    enum Index : int32_t
    {
        floatIndex,
        intIndex,
        boolIndex,
        textIndex,
        blobIndex,
        quietIndex,
        pinCount,
    };

    ProbeGui()
    {
        ++alive;
        declarePin(floatPin, &ProbeGui::onFloat);
        declarePin(intPin, &ProbeGui::onInt);
        declarePin(boolPin, &ProbeGui::onBool);
        declarePin(textPin, &ProbeGui::onText);
        declarePin(blobPin, &ProbeGui::onBlob);
        declarePin(quietPin);
    }
    ~ProbeGui() override { --alive; }

    gmpi::MpGuiPin<float> floatPin;
    gmpi::MpGuiPin<int> intPin;
    gmpi::MpGuiPin<bool> boolPin;
    gmpi::StringGuiPin textPin;
    gmpi::MpGuiPin<gmpi::MpBlob> blobPin;
    gmpi::MpGuiPin<float> quietPin;

    // Indices of the pins whose handler ran, in order.
    std::vector<int32_t> handled;

    static inline int alive = 0;

private:
    void onFloat() { handled.push_back(floatIndex); }
    void onInt() { handled.push_back(intIndex); }
    void onBool() { handled.push_back(boolIndex); }
    void onText() { handled.push_back(textIndex); }
    void onBlob() { handled.push_back(blobIndex); }
};

// Makes the pin declarations reachable from a test, and counts the callbacks it hands to pins.
class DeclaringGui final : public gmpi::SeGuiInvisibleBase
{
public:
    using GuiPinOwner::declarePin;

    class CountedCallback final : public gmpi::IGuiPinCallback
    {
    public:
        explicit CountedCallback(int& runs) : runs_(runs) { ++live; }
        ~CountedCallback() override { --live; }
        void onPinNotified() override { ++runs_; }
        static inline int live = 0;

    private:
        int& runs_;
    };
};

// A pin whose storing throws, as a text that cannot get its memory would.
class ThrowingPin final : public gmpi::MpGuiPinBase
{
public:
    void storeFromHost(int32_t, const void*) override { throw std::bad_alloc(); }
    int32_t getDatatype() const override { return gmpi::MP_INT32; }
    int64_t getByteSize() const override { return 0; }
    const void* getBytes() const override { return nullptr; }
};

// A handler, a pin and an initialise step that throw, as ones that run out of memory would.
template <class Base>
class Throwing final : public Base
{
public:
    Throwing()
    {
        this->declarePin(pin, &Throwing::onPin);
        this->declarePin(storing);
    }
    gmpi::MpGuiPin<int> pin;
    ThrowingPin storing;

    int32_t onInitialize() override { throw std::runtime_error("initialise failed"); }

    // Index 7 stands for a pin made on demand that cannot get its memory.
    int32_t onSetPin(int32_t pinIndex, int32_t voice, int32_t size, const void* data) override
    {
        if (pinIndex == 7)
            throw std::bad_alloc();
        return Base::onSetPin(pinIndex, voice, size, data);
    }

private:
    void onPin() { throw std::runtime_error("handler failed"); }
};
using ThrowingGui = Throwing<gmpi::SeGuiInvisibleBase>;
using ThrowingOlderGui = Throwing<gmpi::MpGuiBase>;

// Older interface whose hand-over throws: the factory's older request must fail, not pass it on.
class ThrowingHandOverGui final : public gmpi::MpGuiBase
{
public:
    ThrowingHandOverGui() { ++alive; }
    ~ThrowingHandOverGui() override { --alive; }
    int32_t setHost(gmpi::IMpUnknown*) override { throw std::runtime_error("hand-over failed"); }
    static inline int alive = 0;
};

// Older interface: two pins declared with explicit indices, more pins created on demand by an overridden
// set pin (every missing index from 2 up to the one set), each an empty text without handler.
class OlderProbeGui final : public gmpi::MpGuiBase
{
public:
    OlderProbeGui()
    {
        ++alive;
        declarePin(0, first, &OlderProbeGui::onFirst);
        declarePin(1, second, &OlderProbeGui::onSecond);
    }
    ~OlderProbeGui() override { --alive; }

    int32_t setPin(int32_t pinIndex, int32_t voice, int32_t size, const void* data) override
    {
        for (int32_t index = 2; index <= pinIndex; ++index)
            if (findPin(index) == nullptr)
                addPin(index);
        return MpGuiBase::setPin(pinIndex, voice, size, data);
    }

    gmpi::StringGuiPin& addPin(int32_t index)
    {
        extra.push_back(std::make_unique<gmpi::StringGuiPin>());
        declarePin(index, *extra.back());
        return *extra.back();
    }
    using GuiPinOwner::declarePin;

    gmpi::StringGuiPin first;
    gmpi::StringGuiPin second;
    std::vector<std::unique_ptr<gmpi::StringGuiPin>> extra;
    std::vector<int32_t> handled;

    static inline int alive = 0;

private:
    void onFirst() { handled.push_back(0); }
    void onSecond() { handled.push_back(1); }
};

// Releases a module (or any counted object) when the test is done with it.
struct Release
{
    template <class Module>
    void operator()(Module* module) const
    {
        module->release();
    }
};
template <class Module>
using Held = std::unique_ptr<Module, Release>;

template <class Module>
Held<Module> makeHeld()
{
    return Held<Module>(new Module());
}

} // namespace sdk_gui_test
