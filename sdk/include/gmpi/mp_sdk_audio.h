// Module side of the audio interfaces: the base every audio module derives from, and its pins.
//
// A module declares its pins in its constructor (or in onOpen()), overrides onSetPins() and installs a
// processing routine from it. The base splits every block at its events, runs the pins' before and
// after steps around the handler, keeps the streaming count, and decides when the module winds down
// and asks the host to put it to sleep. Everything here runs on the host's audio thread, one call at a
// time; nothing on that path allocates, locks, throws or does I/O.
#pragma once

#include "gmpi/mp_api.h"
#include "gmpi/mp_host_interface.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace gmpi
{

class MpPluginBase;
class AudioOutPin;

// What every pin shares: its index and owner (set when it is declared) and the steps the base runs for
// an event addressed to it.
class MpPinBase
{
public:
    MpPinBase() = default;
    MpPinBase(const MpPinBase&) = delete;
    MpPinBase& operator=(const MpPinBase&) = delete;
    virtual ~MpPinBase() = default;

    int32_t getIndex() const { return index_; }
    virtual int32_t getDirection() const = 0;
    virtual int32_t getDatatype() const = 0;

    // The pin's own event handler: called for every event of kinds 100 to 103 addressed to the pin,
    // between its before-step and the module's pin-change handler.
    template <class Module>
    void setEventHandler(void (Module::*handler)(const MpEvent&))
    {
        static_assert(std::is_base_of_v<MpPluginBase, Module>, "the handler must be a member of the module");
        eventHandler_ = static_cast<EventHandler>(handler);
    }

protected:
    MpPluginBase* owner_ = nullptr;
    int32_t index_ = -1;

private:
    friend class MpPluginBase;
    using EventHandler = void (MpPluginBase::*)(const MpEvent&);

    virtual void setBuffer(float* /*buffer*/) {}
    // An audio pin the host has handed no buffer yet; the module may not run while one is declared.
    virtual bool lacksBuffer() const { return false; }
    virtual void beforeEvent(const MpEvent& /*event*/) {}
    virtual void afterEvent(const MpEvent& /*event*/) {}
    virtual void onGraphStart() {}
    void handleEvent(const MpEvent& event);

    EventHandler eventHandler_ = nullptr;
};

// Walks the pins that the host's description of the module lists. Holds the host's iterator and
// releases it when it goes; without one (no host, or the host offers none) every call answers MP_FAIL.
class PinIterator
{
public:
    explicit PinIterator(IMpAudioHost* host);
    PinIterator(PinIterator&&) noexcept = default;
    PinIterator(const PinIterator&) = delete;
    PinIterator& operator=(const PinIterator&) = delete;
    PinIterator& operator=(PinIterator&&) = delete;

    bool isValid() const { return static_cast<bool>(iterator_); }
    int32_t getCount(int32_t& count);
    // MP_FAIL once the iterator stands past the last entry.
    int32_t first();
    int32_t next();
    int32_t getPinId(int32_t& pinId);
    int32_t getPinDirection(int32_t& direction);
    int32_t getPinDatatype(int32_t& datatype);

private:
    InterfacePtr<IMpPinIterator> iterator_;
};

// The host-facing object behind every audio module. MpBase and MpBase2 add the routine's signature.
//
// Nothing a module throws leaves through the interface: open() answers MP_FAIL when onOpen() throws, and
// a block whose handler or routine throws ends there with all of that block's audio outputs zeroed.
class MpPluginBase : public Implements<Lifetime::counted, IMpPlugin2, IoldSchoolInitialisation>
{
public:
    // What the factory hands out (see createModule).
    using ExposedInterface = IMpPlugin2;

    MpPluginBase() = default;
    ~MpPluginBase() override = default;

    // IMpPlugin. open() runs onOpen() under the guard; a module that overrides open() itself runs
    // unguarded, so override onOpen() instead. open() fails (MP_FAIL) without calling onOpen() when an
    // audio pin declared so far has no buffer: the host sets every buffer before it. The buffers of
    // pins declared in onOpen() come after it, and until every declared audio pin has one, process()
    // leaves the module alone and writes silence to the outputs that have a buffer.
    int32_t open() override;
    int32_t setBuffer(int32_t pinIndex, float* buffer) override;
    void process(int32_t count, const MpEvent* events) override;
    // IMpPlugin2 and IoldSchoolInitialisation alike: keeps the IMpAudioHost that `host` offers. A host
    // of another kind is no reason to fail the older creation: MP_NOSUPPORT, and the host can still
    // hand itself over later.
    int32_t setHost(IMpUnknown* host) override;

    // The open step of a module that has one (declaring pins from the host's pin list, say).
    virtual int32_t onOpen() { return MP_OK; }

    // The pin-change handler: once per time stamp that carried a pin value or a streaming change.
    virtual void onSetPins() {}

    int32_t getBlockPosition() const { return blockPosition_; }
    IMpAudioHost* getHost() const { return host_.get(); }
    float getSampleRate();

    // Declares `pin` under `index`; a later declaration under the same index replaces the earlier one.
    void declarePin(int32_t index, MpPinBase& pin);
    // Declares `pin` one above the highest index declared so far (0 for the first).
    void declarePin(MpPinBase& pin);
    PinIterator listHostPins() { return PinIterator(host_.get()); }

    // The wind-down starts with the next sub-block.
    void allowSleep()
    {
        sleepPermission_ = SleepPermission::allowed;
        refreshSteady();
    }
    // A running wind-down ends when the current routine call returns.
    void forbidSleep()
    {
        sleepPermission_ = SleepPermission::forbidden;
        refreshSteady();
    }

private:
    friend class AudioInPin;
    friend class AudioOutPin;
    template <typename T, int32_t Direction, int32_t Datatype>
    friend class MpControlPin;

    enum class SleepPermission
    {
        automatic,
        allowed,
        forbidden,
    };

    // The declared pins, for tools that check a description against the module.
    class PinListing final : public PartOf<IMpPinListing>
    {
    public:
        explicit PinListing(MpPluginBase& owner);
        int32_t getPinCount(int32_t* returnCount) override;
        int32_t getPin(int32_t position, int32_t* returnPinIndex, int32_t* returnDirection,
                       int32_t* returnDatatype) override;

    private:
        MpPluginBase& owner_;
    };

    IMpUnknown* findInterface(const MpGuid& iid) override;

    // Calls the installed routine for `count` samples from `start`; the block position is `start`.
    // One call through a member pointer, not a virtual call and then that: it runs for every sub-block.
    void callRoutine(int32_t start, int32_t count) { (this->*routine_)(start, count); }
    void writeNothing(int32_t /*start*/, int32_t /*count*/) {}

    // A block with events, or with the module winding down or short of buffers.
    [[gnu::noinline]] void processAnyBlock(int32_t count, const MpEvent* events);
    void processEvents(int32_t count, const MpEvent* events);
    void silenceOutputs(int32_t count);
    MpPinBase* findPin(int32_t index) const;
    bool everyAudioPinHasBuffer();
    void runSubBlock(int32_t start, int32_t count, bool lastOfBlock);
    // The sub-block of a module winding down, in pieces; kept out of the awake path.
    [[gnu::noinline]] void windDown(int32_t start, int32_t count, bool lastOfBlock);
    bool isWindingDown() const
    {
        return sleepPermission_ == SleepPermission::allowed ||
               (sleepPermission_ == SleepPermission::automatic && streamingCount_ == 0);
    }
    void refreshSteady() { steady_ = buffersKnown_ && buffersComplete_ && !isWindingDown(); }
    void requestSleep();

    // Services for the pins.
    void changeStreamingCount(bool nowStreaming)
    {
        streamingCount_ += nowStreaming ? 1 : -1;
        refreshSteady();
    }
    void raiseSleepCountdown(int32_t atLeast);
    void markStreaming(AudioOutPin& pin, bool isStreaming, int32_t blockPosition);
    void sendPinValue(int32_t pinIndex, int32_t blockPosition, int32_t size, const void* data);

    PinListing pinListing_{*this};
    HostInterface<IMpAudioHost> host_;
    // Sorted by index, so that an event's pin is found without allocating and graph start walks the
    // outputs in ascending index.
    std::vector<std::pair<int32_t, MpPinBase*>> pins_;
    // Whether every declared audio pin has a buffer, worked out again after a declaration or a buffer
    // change (outside the audio path's steady state, so the walk over the pins is not per block).
    bool buffersKnown_ = false;
    bool buffersComplete_ = false;
    int32_t blockPosition_ = 0;
    int32_t sleepCountdown_ = 0;
    int32_t streamingCount_ = 0;
    SleepPermission sleepPermission_ = SleepPermission::automatic;
    // Every buffer known to be in place and the module awake: what a block without events needs to go
    // straight to the routine. Kept up to date by whatever changes one of the two.
    bool steady_ = false;

protected:
    using Routine = void (MpPluginBase::*)(int32_t start, int32_t count);
    // What MpBase and MpBase2 install.
    void setRoutine(Routine routine) { routine_ = routine; }

private:
    Routine routine_ = &MpPluginBase::writeNothing;
};

// Base of modules whose routine takes the sub-block's start offset and its sample count.
class MpBase : public MpPluginBase
{
public:
    template <class Module>
    void installRoutine(void (Module::*routine)(int32_t start, int32_t count))
    {
        static_assert(std::is_base_of_v<MpBase, Module>, "the routine must be a member of the module");
        setRoutine(static_cast<Routine>(routine));
    }
};

// Base of modules whose routine takes the sample count only and reads its start from the block
// position, which the base moves on from sub-block to sub-block.
class MpBase2 : public MpPluginBase
{
public:
    template <class Module>
    void installRoutine(void (Module::*routine)(int32_t count))
    {
        static_assert(std::is_base_of_v<MpBase2, Module>, "the routine must be a member of the module");
        countRoutine_ = static_cast<CountRoutine>(routine);
        setRoutine(static_cast<Routine>(&MpBase2::callCountRoutine));
    }

private:
    using CountRoutine = void (MpBase2::*)(int32_t count);

    void callCountRoutine(int32_t /*start*/, int32_t count) { (this->*countRoutine_)(count); }

    CountRoutine countRoutine_ = nullptr;
};

// ---------------------------------------------------------------------------------------------------
// Pins

class AudioInPin final : public MpPinBase
{
public:
    int32_t getDirection() const override { return MP_IN; }
    int32_t getDatatype() const override { return MP_AUDIO; }

    const float* getBuffer() const { return buffer_; }
    bool isStreaming() const { return streaming_; }
    // Set while the current time stamp carries a streaming start or stop for the pin, and from
    // construction until the first such time stamp has been handled.
    bool isStreamingReported() const { return streamingReported_; }

private:
    void setBuffer(float* buffer) override { buffer_ = buffer; }
    void beforeEvent(const MpEvent& event) override;
    void afterEvent(const MpEvent& event) override;

    bool lacksBuffer() const override { return buffer_ == nullptr; }

    const float* buffer_ = nullptr;
    bool streaming_ = false;
    bool streamingReported_ = true;
};

class AudioOutPin final : public MpPinBase
{
public:
    int32_t getDirection() const override { return MP_OUT; }
    int32_t getDatatype() const override { return MP_AUDIO; }

    float* getBuffer() const { return buffer_; }
    bool isStreaming() const { return streaming_; }

    // Tells the host that the output streams (or is static) from `blockPosition` of the current block
    // on, also when that is no change. Marking it static re-arms the sleep countdown to a whole block.
    void setStreaming(bool isStreaming, int32_t blockPosition);
    // As above, from the current block position.
    void setStreaming(bool isStreaming);

private:
    friend class MpPluginBase;

    void setBuffer(float* buffer) override { buffer_ = buffer; }
    bool lacksBuffer() const override { return buffer_ == nullptr; }
    void onGraphStart() override { setStreaming(true); }

    float* buffer_ = nullptr;
    bool streaming_ = false;
};

// A control value: an input takes it from pin-value events, an output sends it to the host.
template <typename T, int32_t Direction, int32_t Datatype>
class MpControlPin final : public MpPinBase
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    int32_t getDirection() const override { return Direction; }
    int32_t getDatatype() const override { return Datatype; }

    T getValue() const { return value_; }
    operator T() const { return value_; }

    // Set while the current time stamp carries a value for the pin.
    bool isUpdated() const requires(Direction == MP_IN) { return updated_; }

    void sendValue(int32_t blockPosition) requires(Direction == MP_OUT)
    {
        if (owner_ != nullptr)
            owner_->sendPinValue(index_, blockPosition, static_cast<int32_t>(sizeof(T)), &value_);
    }
    void sendValue() requires(Direction == MP_OUT)
    {
        if (owner_ != nullptr)
            sendValue(owner_->getBlockPosition());
    }

    // Stores and sends `value` when it differs from the pin's value; otherwise does nothing.
    void setIfChanged(T value, int32_t blockPosition) requires(Direction == MP_OUT)
    {
        if (value == value_)
            return;
        value_ = value;
        sendValue(blockPosition);
    }
    void setIfChanged(T value) requires(Direction == MP_OUT)
    {
        if (owner_ != nullptr)
            setIfChanged(value, owner_->getBlockPosition());
    }

private:
    void beforeEvent(const MpEvent& event) override
    {
        if constexpr (Direction == MP_IN)
        {
            if (event.eventType != EVENT_PIN_SET)
                return;
            takeValue(event);
            updated_ = true;
        }
    }

    void afterEvent(const MpEvent& event) override
    {
        if constexpr (Direction == MP_IN)
        {
            if (event.eventType == EVENT_PIN_SET)
                updated_ = false;
        }
    }

    void onGraphStart() override
    {
        if constexpr (Direction == MP_OUT)
            sendValue();
    }

    // The attached data wins over the inline bytes. A value shorter than T is zero-extended; a bool is
    // true when any of its bytes is set, so a host that sends it as a 4-byte int is understood too.
    void takeValue(const MpEvent& event)
    {
        constexpr int32_t inlineCapacity = static_cast<int32_t>(sizeof(event.inlineValue));
        constexpr int32_t valueCapacity = static_cast<int32_t>(sizeof(T));
        const auto* bytes = static_cast<const uint8_t*>(event.extraData);
        int32_t size = event.valueSize < 0 ? 0 : event.valueSize;
        if (bytes == nullptr)
        {
            bytes = event.inlineValue;
            size = size < inlineCapacity ? size : inlineCapacity;
        }
        if constexpr (std::is_same_v<T, bool>)
        {
            bool anySet = false;
            for (int32_t i = 0; i < size; ++i)
                anySet = anySet || bytes[i] != 0;
            value_ = anySet;
        }
        else
        {
            uint8_t raw[sizeof(T)] = {};
            std::memcpy(raw, bytes, static_cast<size_t>(size < valueCapacity ? size : valueCapacity));
            std::memcpy(&value_, raw, sizeof(T));
        }
    }

    T value_{};
    bool updated_ = false;
};

using FloatInPin = MpControlPin<float, MP_IN, MP_FLOAT32>;
using IntInPin = MpControlPin<int32_t, MP_IN, MP_INT32>;
// An int chosen from the list of items that the host's description gives.
using ListInPin = MpControlPin<int32_t, MP_IN, MP_ENUM>;
using BoolInPin = MpControlPin<bool, MP_IN, MP_BOOL>;
using IntOutPin = MpControlPin<int32_t, MP_OUT, MP_INT32>;

} // namespace gmpi
