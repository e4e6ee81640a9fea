/*
 * Runs one audio module block by block and records what it reports. The constructor gives each
 * listed audio pin a buffer with guard samples around it, creates the module linked to Host, opens
 * it and schedules the graph start. Each processBlock() then takes its events from the schedule,
 * calls the module unless it sleeps, and moves `position_` on. Host turns the module's callbacks
 * into entries in the session's report lists, timed from that same position.
 */
#include "semhost/audio_host.h"

#include "host_core.h"
#include "semhost/alloc_counter.h"
#include "semhost/error.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
// MXCSR is the SSE control register with the denormal modes; without it DenormalFlush does
// nothing.
#define SEMHOST_HAVE_MXCSR 1
#endif

namespace semhost
{

// The session owns the host and outlives the instance.
class AudioSession::Host final : public detail::AudioHostCore
{
public:
    // Takes the pin list from the session, so `pins_` must be filled before the host is made.
    Host(AudioSession& session)
        : AudioHostCore(session.settings_.sampleRate, session.settings_.blockSize, session.pins_),
          session_(session)
    {
    }

    // The recording below is the host's bookkeeping, not the module's: it is not counted as the
    // module's allocation.
    int32_t setPinStreaming(int32_t pinIndex, int32_t blockPosition, int32_t isStreaming) override
    {
        alloc_counter::Pause pause;
        // `position_` is still the start of the running block, since callModule() advances it only
        // afterwards: in a block starting at 512, block position 10 is recorded as 522.
        session_.streamingReports_.push_back(
            {session_.position_ + blockPosition, pinIndex, isStreaming != 0});
        if (session_.observer_)
            session_.observer_->streamingReported(session_.streamingReports_.back());
        return gmpi::MP_OK;
    }
    int32_t setPinValue(int32_t pinIndex, int32_t blockPosition, int32_t size, const void* data) override
    {
        // Null data is accepted when the size is 0 and gives an empty value. A negative size must
        // stop here, as the cast below would turn it into a huge one.
        if (size < 0 || (size > 0 && !data))
            return gmpi::MP_FAIL;
        alloc_counter::Pause pause;
        Bytes value(static_cast<std::size_t>(size));
        if (size > 0)
            std::memcpy(value.data(), data, value.size());
        session_.controlOutputs_.push_back({session_.position_ + blockPosition, pinIndex, std::move(value)});
        if (session_.observer_)
            session_.observer_->controlSent(session_.controlOutputs_.back());
        return gmpi::MP_OK;
    }
    // Only notes the request. The module sleeps from the next block on, once callModule() has
    // picked up the flag.
    int32_t sleep() override
    {
        alloc_counter::Pause pause;
        session_.sleepRequests_.push_back(session_.position_);
        sleepRequested_ = true;
        return gmpi::MP_OK;
    }

    // Clears the flag as it reads it, so one request does not put the module back to sleep after a
    // later block has woken it.
    bool takeSleepRequest()
    {
        const bool requested = sleepRequested_;
        sleepRequested_ = false;
        return requested;
    }

private:
    AudioSession& session_;
    bool sleepRequested_ = false;
};

AudioSession::AudioSession(Pack& pack, std::string_view identifier, AudioSettings settings)
    : description_(&pack.module(identifier, gmpi::MP_SUB_TYPE_AUDIO)), source_(pack.description().source),
      creating_(pack.path(), "creating and opening module " + quoteValue(description_->identifier)),
      processing_(pack.path(), "processing module " + quoteValue(description_->identifier)),
      releasing_(pack.path(), "releasing module " + quoteValue(description_->identifier)), settings_(settings)
{
    const ActivityScope creating(creating_);
    detail::checkAudioSettings(settings_.sampleRate, settings_.blockSize, settings_.audioInputs);
    if (settings_.guardSamples < 0)
        throw Error("the guard around audio buffers must not be negative");

    pins_ = description_->listedPins(settings_.audioInputs);
    // With a block size of 512 and a guard of 16 the buffer holds 544 floats: samples at 16 to 527
    // and a guard of 16 on either side.
    for (const auto& pin : pins_)
        if (pin.type == PinType::Audio)
            buffers_[pin.index].assign(static_cast<std::size_t>(settings_.blockSize) +
                                           2 * static_cast<std::size_t>(settings_.guardSamples),
                                       0.0f);

    host_ = std::make_unique<Host>(*this);
    const detail::OneThreadAtATime::Driving driving(host_->driving());
    auto* hostUnknown = static_cast<gmpi::IMpUnknown*>(host_.get());
    // Whatever throws from here on, plugin_ goes with the other members, before the host it may call.
    const std::string named = "module " + quoteValue(description_->identifier);
    plugin_ = detail::createAudioPlugin(pack, identifier, settings_.request, hostUnknown, named);

    detail::PinBuffers buffers;
    // The module gets the address behind the front guard, the same one buffer() returns.
    for (auto& [index, buffer] : buffers_)
        buffers.emplace_back(index, buffer.data() + settings_.guardSamples);
    // The usual cause of a failed open: an audio pin the description lists as something else, or not
    // at all, got no buffer. Say which, where the module lists its pins.
    detail::openAudioPlugin(*plugin_.get(), buffers, named, [this] { checkAudioPinsDescribed(); });
    // Pins declared in the open step are seen only now.
    checkAudioPinsDescribed();

    // The event belongs to no pin, hence the index -1.
    schedule({0, gmpi::EVENT_GRAPH_START, -1, {}});
}

AudioSession::~AudioSession()
{
    const ActivityScope releasing(releasing_);
    // Released by hand so that it happens within the scope above and while the host still exists;
    // as a plain member it would go after the scope had ended.
    plugin_.reset();
}

// Throws for the first audio pin the module declares that has no buffer. A module that does not
// list its pins passes unchecked.
void AudioSession::checkAudioPinsDescribed() const
{
    const auto declared = declaredPins();
    if (!declared)
        return;
    for (const auto& pin : *declared)
    {
        if (pin.datatype != gmpi::MP_AUDIO || buffers_.count(pin.index))
            continue;
        const std::string what = "module " + quoteValue(description_->identifier) + " declares pin " +
                                 std::to_string(pin.index) + " as an audio " +
                                 (pin.direction == gmpi::MP_OUT ? "output" : "input");
        // Every pin listed as audio has a buffer, so a pin found here is listed as some other
        // type.
        const auto* listed = findPinByIndex(pins_, pin.index);
        if (!listed)
            throw Error(what + ", which its description " + source_ + " lacks: it cannot be given a buffer");
        throw Error(what + ", but its description " + source_ + " lists " + pinLabel(*listed) + " as " +
                    std::string(pinTypeName(listed->type)) + ": it cannot be given a buffer");
    }
}

// Hands the pointer and the module's answer straight through. It leaves `connected_` alone, so
// buffer() does not learn of this change.
std::int32_t AudioSession::setBuffer(std::int32_t pin, float* buffer)
{
    const detail::OneThreadAtATime::Driving driving(host_->driving());
    const ActivityScope processing(processing_);
    return plugin_->setBuffer(pin, buffer);
}

std::optional<std::vector<DeclaredPin>> AudioSession::declaredPins() const
{
    // Qualified because this member hides the free function of the same name.
    return semhost::declaredPins(plugin_.get());
}

float* AudioSession::buffer(std::int32_t pin)
{
    if (const auto connected = connected_.find(pin); connected != connected_.end())
        return connected->second;
    const auto found = buffers_.find(pin);
    if (found == buffers_.end())
        throw Error("module " + quoteValue(description_->identifier) + " has no audio pin " +
                    std::to_string(pin));
    return found->second.data() + settings_.guardSamples;
}

// Makes the module use the caller's samples for a pin, or the session's own buffer again when
// `samples` is null. The caller's memory must stay valid while it is connected.
void AudioSession::connectBuffer(std::int32_t pin, float* samples)
{
    const detail::OneThreadAtATime::Driving driving(host_->driving());
    const auto own = buffers_.find(pin);
    if (own == buffers_.end())
        throw Error("module " + quoteValue(description_->identifier) + " has no audio pin " +
                    std::to_string(pin));
    const ActivityScope processing(processing_);
    // Its own buffer back where buffer() finds it, inside the guard.
    if (plugin_->setBuffer(pin, samples ? samples : own->second.data() + settings_.guardSamples) !=
        gmpi::MP_OK)
        throw Error("module " + quoteValue(description_->identifier) + " refused a buffer for pin " +
                    std::to_string(pin));
    // Updated only once the module has accepted, so after a refusal buffer() still returns the
    // earlier address.
    if (samples)
        connected_[pin] = samples;
    else
        connected_.erase(pin);
}

void AudioSession::schedule(const ScheduledEvent& event)
{
    const detail::OneThreadAtATime::Driving driving(host_->driving());
    schedule_.add(event);
}

void AudioSession::scheduleValue(std::int32_t pin, std::int64_t sample, const Bytes& value)
{
    const detail::OneThreadAtATime::Driving driving(host_->driving());
    schedule_.add(sample, gmpi::EVENT_PIN_SET, pin, value);
}

void AudioSession::scheduleStreaming(std::int32_t pin, std::int64_t sample, bool streaming)
{
    const detail::OneThreadAtATime::Driving driving(host_->driving());
    static const Bytes none;
    schedule_.add(sample, streaming ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP, pin,
                  none);
}

// Queues the default of each non-audio input at sample 0, except for the pins in `setAtStart`,
// which get no event here.
void AudioSession::scheduleDefaults(std::span<const std::int32_t> setAtStart)
{
    for (const auto& pin : pins_)
        if (pin.direction == PinDirection::In && pin.type != PinType::Audio &&
            std::find(setAtStart.begin(), setAtStart.end(), pin.index) == setAtStart.end())
            scheduleValue(pin.index, 0, pin.defaultValue);
}

void AudioSession::refuseBlock(std::int32_t count) const
{
    throw Error("a block must hold 1 to " + std::to_string(settings_.blockSize) + " samples, not " +
                std::to_string(count));
}

inline bool AudioSession::callModule(std::int32_t count, const gmpi::MpEvent* events)
{
    {
        // The inner block ends the counting before the session's own bookkeeping. `heapCalls_`
        // adds up over all blocks.
        alloc_counter::CountInto counting(heapCalls_);
        const ActivityScope processing(processing_);
        plugin_->process(count, events);
    }
    sleeping_ = host_->takeSleepRequest();
    position_ += count;
    ++processCalls_;
    return true;
}

// processBlock() does not call this, so reports pile up from block to block until the caller
// clears them.
void AudioSession::clearReports()
{
    streamingReports_.clear();
    controlOutputs_.clear();
    sleepRequests_.clear();
}

bool AudioSession::processBlock(std::int32_t count)
{
    const detail::OneThreadAtATime::Driving driving(host_->driving());
    // Most blocks: a size in range and nothing scheduled in them. Apart from the rest, so that they
    // cost little more than the call (or nothing, for a module asleep).
    if (count >= 1 && count <= settings_.blockSize && schedule_.takeQuietBlock(position_, count, events_))
        [[likely]]
    {
        // Time goes on for a sleeping module, but it is not called and `processCalls_` stays as it
        // is; false tells the caller so.
        if (sleeping_)
        {
            position_ += count;
            return false;
        }
        return callModule(count, nullptr);
    }
    return processAnyBlock(count);
}

bool AudioSession::processAnyBlock(std::int32_t count)
{
    // Tested again because processBlock() comes here both for a bad count and for a block with
    // events.
    if (count < 1 || count > settings_.blockSize)
        refuseBlock(count);
    schedule_.takeBlock(position_, count, events_);
    // Any event in the block wakes the module, which then gets the whole block; without one it
    // sleeps on.
    if (sleeping_) [[unlikely]]
    {
        if (events_.empty())
        {
            position_ += count;
            return false;
        }
        sleeping_ = false;
    }
    return callModule(count, events_.head());
}

// Changes the mode of the current thread only, so the object must be destroyed on the thread that
// made it.
DenormalFlush::DenormalFlush(bool enable) : enabled_(enable)
{
#ifdef SEMHOST_HAVE_MXCSR
    if (enabled_)
    {
        saved_ = _mm_getcsr();
        // Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
        _mm_setcsr(saved_ | 0x8040u);
    }
#endif
}

DenormalFlush::~DenormalFlush()
{
#ifdef SEMHOST_HAVE_MXCSR
    // Puts back the whole register as saved, so any other change made to it in between is undone
    // as well.
    if (enabled_)
        _mm_setcsr(saved_);
#endif
}

} // namespace semhost
