/*
 * Drives one audio module block by block and answers its calls back to the host, keeping only the
 * latest state of its outputs. The constructor builds a slot per audio pin and per control output,
 * then the host, then the module. Buffers come next, then open(), which queues graph start; after
 * that, queued events and process() alternate. During a block the module reports through Host,
 * which writes straight into the instance's slots, and process() afterwards turns those marks into
 * held constants. The sleep flag takes the same way and decides whether the next block without
 * events reaches the module.
 */
#include "semhost/realtime_host.h"

#include "host_core.h"
#include "semhost/error.h"

#include <algorithm>
#include <cstring>

namespace semhost
{

// The instance owns the host and outlives the module.
class RealtimeInstance::Host final : public detail::AudioHostCore
{
public:
    // The base class is given settings_ and pins_, so both must be filled before the host is made.
    explicit Host(RealtimeInstance& instance)
        : AudioHostCore(instance.settings_.sampleRate, instance.settings_.blockSize, instance.pins_),
          instance_(instance)
    {
    }

    int32_t setPinStreaming(int32_t pinIndex, int32_t blockPosition, int32_t isStreaming) override
    {
        auto* slot = instance_.audioSlot(pinIndex);
        if (!slot || !slot->output)
            return gmpi::MP_FAIL;
        // Only the mark is kept here; the held value is read from the buffer after the block, once
        // the module has finished writing. Stops at 10 and 30 keep 10, while a stop at 10, a start
        // at 20 and a stop at 40 leave 40.
        slot->streaming = isStreaming != 0;
        if (slot->streaming)
            slot->staticFrom = -1;
        else if (slot->staticFrom < 0) // marking a static output static again keeps where it began
            slot->staticFrom = std::max(blockPosition, 0);
        return gmpi::MP_OK;
    }
    int32_t setPinValue(int32_t pinIndex, int32_t /*blockPosition*/, int32_t size, const void* data) override
    {
        if (size < 0 || size > static_cast<int32_t>(sizeof(ControlValue::bytes)) || (size > 0 && !data))
            return gmpi::MP_FAIL;
        for (auto& control : instance_.controls_)
            if (control.pin == pinIndex)
            {
                // A later value in the same block replaces this one. Bytes past size keep what an
                // earlier, longer value left, so readers must go by size.
                control.value.size = size;
                if (size > 0)
                    std::memcpy(control.value.bytes, data, static_cast<std::size_t>(size));
                control.sent = true;
                return gmpi::MP_OK;
            }
        return gmpi::MP_FAIL;
    }
    int32_t sleep() override
    {
        // Only a flag, since the call can come from inside the module's process();
        // RealtimeInstance::process() acts on it after the module returns.
        sleepRequested = true;
        return gmpi::MP_OK;
    }

    bool sleepRequested = false;

private:
    RealtimeInstance& instance_;
};

// The slots are filled before the module is created, so a callback made during creation already
// finds its pin.
RealtimeInstance::RealtimeInstance(Pack& pack, std::string_view identifier, RealtimeSettings settings)
    : description_(&pack.module(identifier, gmpi::MP_SUB_TYPE_AUDIO)), settings_(settings)
{
    detail::checkAudioSettings(settings_.sampleRate, settings_.blockSize, settings_.audioInputs);

    pins_ = description_->listedPins(settings_.audioInputs);
    for (const auto& pin : pins_)
    {
        if (pin.type == PinType::Audio)
        {
            AudioSlot slot;
            slot.pin = pin.index;
            slot.output = pin.direction == PinDirection::Out;
            audio_.push_back(slot);
        }
        else if (pin.direction == PinDirection::Out)
        {
            ControlSlot slot;
            slot.pin = pin.index;
            controls_.push_back(slot);
        }
    }
    // Graph start and, per pin, a value or a streaming change, with room to spare.
    events_.resize(1 + pins_.size() * eventsPerPin);

    host_ = std::make_unique<Host>(*this);
    const detail::OneThreadAtATime::Driving driving(host_->driving());
    plugin_ = detail::createAudioPlugin(pack, identifier, settings_.request,
                                        static_cast<gmpi::IMpUnknown*>(host_.get()),
                                        "module " + quoteValue(description_->identifier));
}

// Defined here because Host is incomplete in the header and unique_ptr needs the whole type to
// delete it.
RealtimeInstance::~RealtimeInstance() = default;

RealtimeInstance::AudioSlot* RealtimeInstance::audioSlot(std::int32_t pin) noexcept
{
    for (auto& slot : audio_)
        if (slot.pin == pin)
            return &slot;
    return nullptr;
}

const RealtimeInstance::AudioSlot* RealtimeInstance::audioSlot(std::int32_t pin) const noexcept
{
    for (const auto& slot : audio_)
        if (slot.pin == pin)
            return &slot;
    return nullptr;
}

bool RealtimeInstance::setBuffer(std::int32_t pin, float* buffer) noexcept
{
    const detail::OneThreadAtATime::Driving driving(host_->driving());
    auto* slot = audioSlot(pin);
    if (!slot)
        return false;
    slot->buffer = buffer;
    return !opened_ || plugin_->setBuffer(pin, buffer) == gmpi::MP_OK;
}

void RealtimeInstance::open()
{
    const detail::OneThreadAtATime::Driving driving(host_->driving());
    if (opened_)
        return;
    detail::PinBuffers buffers;
    for (const auto& slot : audio_)
        buffers.emplace_back(slot.pin, slot.buffer);
    detail::openAudioPlugin(*plugin_.get(), buffers, "module " + quoteValue(description_->identifier));
    // Set only after opening succeeded: if it throws, process() keeps refusing.
    opened_ = true;
    // Events queued before opening are dropped, so graph start is the first the module gets and
    // finds an empty list.
    queued_ = 0;
    gmpi::MpEvent start{};
    start.eventType = gmpi::EVENT_GRAPH_START;
    start.pinIndex = -1;
    queue(start);
}

bool RealtimeInstance::queue(const gmpi::MpEvent& event) noexcept
{
    const detail::OneThreadAtATime::Driving driving(host_->driving());
    // Equal stamps are accepted and keep their queueing order: after 5, 5, 9 an 8 is refused,
    // another 9 is not.
    if (queued_ >= events_.size() || event.timeDelta < 0 ||
        (queued_ > 0 && event.timeDelta < events_[queued_ - 1].timeDelta))
        return false;
    events_[queued_++] = event;
    return true;
}

bool RealtimeInstance::queueValue(std::int32_t pin, std::int32_t time, const void* data,
                                  std::int32_t size) noexcept
{
    gmpi::MpEvent event{};
    if (size < 0 || size > static_cast<std::int32_t>(sizeof event.inlineValue) || (size > 0 && !data))
        return false;
    event.timeDelta = time;
    event.eventType = gmpi::EVENT_PIN_SET;
    event.pinIndex = pin;
    event.valueSize = size;
    if (size > 0)
        std::memcpy(event.inlineValue, data, static_cast<std::size_t>(size));
    return queue(event);
}

bool RealtimeInstance::queueStreaming(std::int32_t pin, std::int32_t time, bool streaming) noexcept
{
    gmpi::MpEvent event{};
    event.timeDelta = time;
    event.eventType = streaming ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP;
    event.pinIndex = pin;
    return queue(event);
}

void RealtimeInstance::holdStaticOutputs(std::int32_t count, bool fill) noexcept
{
    for (auto& slot : audio_)
    {
        if (!slot.output)
            continue;
        const bool markedNow = slot.staticFrom >= 0 && slot.staticFrom < count;
        // With a mark at 16 in a block of 64, sample 16 becomes the held value and, if the module
        // went to sleep, samples 16 to 63 are filled with it. An output static since an earlier
        // block has no mark and is filled from 0.
        if (markedNow && slot.buffer)
            slot.held = slot.buffer[slot.staticFrom];
        // What the module wrote before it slept stays; the rest of the block it never reached.
        if (fill && slot.buffer && !slot.streaming)
            std::fill(slot.buffer + (markedNow ? slot.staticFrom : 0), slot.buffer + count, slot.held);
        // Marks are positions within one block and must not carry over to the next.
        slot.staticFrom = -1;
    }
}

bool RealtimeInstance::process(std::int32_t count) noexcept
{
    const detail::OneThreadAtATime::Driving driving(host_->driving());
    std::size_t events = queued_;
    // Emptied before the checks, so a refused call also discards its events.
    queued_ = 0;
    if (!opened_ || count < 1 || count > settings_.blockSize)
        return false;
    // The queue is in time order, so trimming from the back is enough: stamps 0, 10 and 40 with a
    // count of 32 leave two.
    while (events > 0 && events_[events - 1].timeDelta >= count)
        --events;
    // Linked only after trimming, so the last event kept ends the list. The pointers hold because
    // events_ is never resized after construction.
    for (std::size_t i = 0; i < events; ++i)
        events_[i].next = i + 1 < events ? &events_[i + 1] : nullptr;

    if (sleeping_ && events == 0)
    {
        // An output that was still streaming when the module fell asleep has no constant to hold
        // and gets silence.
        for (auto& slot : audio_)
            if (slot.output && slot.buffer)
                std::fill(slot.buffer, slot.buffer + count, slot.streaming ? 0.0f : slot.held);
        return false;
    }
    sleeping_ = false;
    // Cleared just before the call, so only a request made during this block counts; one made
    // while opening has no effect.
    host_->sleepRequested = false;
    plugin_->process(count, events > 0 ? events_.data() : nullptr);
    sleeping_ = host_->sleepRequested;
    holdStaticOutputs(count, sleeping_);
    return true;
}

bool RealtimeInstance::outputStreaming(std::int32_t pin) const noexcept
{
    const auto* slot = audioSlot(pin);
    return slot && slot->output && slot->streaming;
}

float RealtimeInstance::heldValue(std::int32_t pin) const noexcept
{
    const auto* slot = audioSlot(pin);
    return slot && slot->output ? slot->held : 0.0f;
}

const RealtimeInstance::ControlValue* RealtimeInstance::controlOutput(std::int32_t pin) const noexcept
{
    // The pointer leads into the instance's own slot, so a later value from the module changes
    // what it shows.
    for (const auto& control : controls_)
        if (control.pin == pin)
            return control.sent ? &control.value : nullptr;
    return nullptr;
}

} // namespace semhost
