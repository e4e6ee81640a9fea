// A host for the audio SDK tests: records every streaming report, control output and sleep request in
// the order the module makes them, and lists a description's pins through its own pin iterator.
#pragma once

#include "gmpi/mp_api.h"
#include "gmpi/mp_refcount.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace sdk_audio_test
{

// Plays the host side of the audio SDK, so that a test can decide what a module is told and read
// back what the module did. The host answers questions about block size, sample rate and pins from
// its public fields, and appends each report from the module to calls as text, which a test
// fetches with takeCalls(). The pin iterator walks its own copy of the description. EventList
// works in the other direction: a test chains its adders, and head() links the events into the
// list that a module's process() receives.
struct DescriptionPin
{
    int32_t direction;
    int32_t datatype;
};

class FakePinIterator final : public gmpi::Implements<gmpi::Lifetime::counted, gmpi::IMpPinIterator>
{
public:
    explicit FakePinIterator(std::vector<DescriptionPin> pins) : pins_(std::move(pins)) {}
    ~FakePinIterator() override { ++destroyed; }

    int32_t getCount(int32_t* returnCount) override
    {
        if (returnCount == nullptr)
            return gmpi::MP_FAIL;
        *returnCount = static_cast<int32_t>(pins_.size());
        return gmpi::MP_OK;
    }
    int32_t first() override
    {
        // An empty description fails here at once, so a loop that runs while it gets MP_OK makes
        // no pass at all.
        position_ = 0;
        return valid() ? gmpi::MP_OK : gmpi::MP_FAIL;
    }
    int32_t next() override
    {
        // Stops one past the last pin: with two pins the position goes 0, 1, 2 and stays at 2, so
        // further calls keep failing and the getters refuse until first() rewinds.
        if (valid())
            ++position_;
        return valid() ? gmpi::MP_OK : gmpi::MP_FAIL;
    }
    int32_t getPinId(int32_t* returnPinId) override
    {
        // The id is the pin's index in the description. On failure the caller's variable keeps its
        // old content.
        if (returnPinId == nullptr || !valid())
            return gmpi::MP_FAIL;
        *returnPinId = static_cast<int32_t>(position_);
        return gmpi::MP_OK;
    }
    int32_t getPinDirection(int32_t* returnDirection) override
    {
        if (returnDirection == nullptr || !valid())
            return gmpi::MP_FAIL;
        *returnDirection = pins_[position_].direction;
        return gmpi::MP_OK;
    }
    int32_t getPinDatatype(int32_t* returnDatatype) override
    {
        if (returnDatatype == nullptr || !valid())
            return gmpi::MP_FAIL;
        *returnDatatype = pins_[position_].datatype;
        return gmpi::MP_OK;
    }

    // Static, so the count outlives the iterators it counts. Nothing here resets it, so a test has
    // to compare it with a number taken beforehand.
    static inline int destroyed = 0;

private:
    gmpi::IMpUnknown* findInterface(const gmpi::MpGuid& iid) override
    {
        return iid == gmpi::MP_IID_PIN_ITERATOR || iid == gmpi::MP_IID_UNKNOWN ? this : nullptr;
    }
    bool valid() const { return position_ < pins_.size(); }

    std::vector<DescriptionPin> pins_;
    // A fresh iterator already stands on the first pin, so the getters work even before first() is
    // called.
    size_t position_ = 0;
};

// The test owns the host; referenceCount() is what modules hold on it.
class FakeAudioHost final : public gmpi::Implements<gmpi::Lifetime::borrowed, gmpi::IMpAudioHost>
{
public:
    // What the host answers.
    int32_t blockSize = 16;
    float sampleRate = 48000.0f;
    std::vector<DescriptionPin> descriptionPins;
    bool offersPinIterator = true;

    // What the module told it, in order: "stream <pin>@<position> on|off", "value <pin>@<position> <hex
    // bytes>" and "sleep".
    std::vector<std::string> calls;
    // Kept apart from calls, so that takeCalls() does not reset it.
    int sleepRequests = 0;
    int32_t setPinStreaming(int32_t pinIndex, int32_t blockPosition, int32_t isStreaming) override
    {
        calls.push_back("stream " + std::to_string(pinIndex) + "@" + std::to_string(blockPosition) +
                        (isStreaming != 0 ? " on" : " off"));
        return gmpi::MP_OK;
    }
    int32_t setPinValue(int32_t pinIndex, int32_t blockPosition, int32_t size, const void* data) override
    {
        std::string text = "value " + std::to_string(pinIndex) + "@" + std::to_string(blockPosition) + " ";
        const auto* bytes = static_cast<const uint8_t*>(data);
        static constexpr char digits[] = "0123456789abcdef";
        // Writes the bytes in memory order, high digit first, so the int32 value 5 reads 05000000
        // on a little-endian machine. With size 0 the data pointer is not touched and the text
        // ends in its blank.
        for (int32_t i = 0; i < size; ++i)
        {
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 0xF];
        }
        calls.push_back(text);
        return gmpi::MP_OK;
    }
    int32_t sleep() override
    {
        calls.push_back("sleep");
        ++sleepRequests;
        return gmpi::MP_OK;
    }
    int32_t getBlockSize(int32_t* returnBlockSize) override
    {
        if (returnBlockSize == nullptr)
            return gmpi::MP_FAIL;
        *returnBlockSize = blockSize;
        return gmpi::MP_OK;
    }
    int32_t getSampleRate(float* returnSampleRate) override
    {
        if (returnSampleRate == nullptr)
            return gmpi::MP_FAIL;
        *returnSampleRate = sampleRate;
        return gmpi::MP_OK;
    }
    // The host keeps no pointer to the iterator, so the reference is the caller's to release.
    // Because descriptionPins is copied, a later change to it does not reach an iterator already
    // handed out. The pointer goes out as an IMpUnknown and must be read back as that type.
    int32_t createPinIterator(void** returnInterface) override
    {
        if (returnInterface == nullptr)
            return gmpi::MP_FAIL;
        // Lets a test play a host that lacks this feature. The result is nulled as well, so the
        // caller is not left with an old pointer.
        if (!offersPinIterator)
        {
            *returnInterface = nullptr;
            return gmpi::MP_NOSUPPORT;
        }
        *returnInterface = static_cast<gmpi::IMpUnknown*>(new FakePinIterator(descriptionPins));
        return gmpi::MP_OK;
    }

    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

private:
    gmpi::IMpUnknown* findInterface(const gmpi::MpGuid& iid) override
    {
        return iid == gmpi::MP_IID_AUDIO_HOST || iid == gmpi::MP_IID_UNKNOWN ? this : nullptr;
    }
};

// Offers nothing but IMpUnknown, as a host of another kind would.
class NotAnAudioHost final : public gmpi::Implements<gmpi::Lifetime::borrowed, gmpi::IMpUnknown>
{
    gmpi::IMpUnknown* findInterface(const gmpi::MpGuid& iid) override
    {
        return iid == gmpi::MP_IID_UNKNOWN ? this : nullptr;
    }
};

// Builds a block's event list; the links are made when the list is taken, so adding never breaks them.
class EventList
{
public:
    EventList& value(int32_t stamp, int32_t pin, const void* data, int32_t size)
    {
        gmpi::MpEvent event = make(stamp, gmpi::EVENT_PIN_SET, pin);
        // Records the full size, while at most 8 bytes go into the inline field. With size 0 the
        // data is not read and may be null; bytes not written stay zero from make().
        event.valueSize = size;
        if (size > 0)
            std::memcpy(event.inlineValue, data, static_cast<size_t>(size < 8 ? size : 8));
        events_.push_back(event);
        return *this;
    }
    // Takes the size from the type of the argument: int32_t{3} sends four bytes, true sends
    // sizeof(bool). The type written at the call therefore decides what the pin receives.
    template <typename T>
    EventList& value(int32_t stamp, int32_t pin, T data)
    {
        return value(stamp, pin, &data, static_cast<int32_t>(sizeof(T)));
    }
    // Stores the data pointer without copying, so the data must live until the block has been
    // processed. inlineData must offer 8 readable bytes, whatever size says.
    EventList& attached(int32_t stamp, int32_t pin, const void* data, int32_t size, const void* inlineData)
    {
        gmpi::MpEvent event = make(stamp, gmpi::EVENT_PIN_SET, pin);
        event.valueSize = size;
        std::memcpy(event.inlineValue, inlineData, 8);
        event.extraData = data;
        events_.push_back(event);
        return *this;
    }
    EventList& streaming(int32_t stamp, int32_t pin, bool isStreaming)
    {
        events_.push_back(
            make(stamp, isStreaming ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP, pin));
        return *this;
    }
    EventList& other(int32_t stamp, int32_t pin)
    {
        events_.push_back(make(stamp, gmpi::EVENT_PIN_OTHER, pin));
        return *this;
    }
    EventList& graphStart(int32_t stamp)
    {
        events_.push_back(make(stamp, gmpi::EVENT_GRAPH_START, -1));
        return *this;
    }

    // Sets every link anew on each call, because push_back may have moved the events. The result
    // holds only until the next event is added. Events stay in the order they were added, not
    // sorted by stamp, and an empty list gives null, the same as a block without events.
    const gmpi::MpEvent* head()
    {
        for (size_t i = 0; i < events_.size(); ++i)
            events_[i].next = i + 1 < events_.size() ? &events_[i + 1] : nullptr;
        return events_.empty() ? nullptr : events_.data();
    }

private:
    static gmpi::MpEvent make(int32_t stamp, int32_t kind, int32_t pin)
    {
        gmpi::MpEvent event{};
        event.timeDelta = stamp;
        event.eventType = kind;
        event.pinIndex = pin;
        return event;
    }

    std::vector<gmpi::MpEvent> events_;
};

} // namespace sdk_audio_test
