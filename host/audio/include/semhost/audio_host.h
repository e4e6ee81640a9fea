// The host side of one audio module instance: it owns a buffer per audio pin, hands the module its
// sample rate, block size and pin list, cuts a schedule of events into blocks, records what the module
// reports, and puts it to sleep when it asks.
//
// Sleep: a module that calls sleep() during a block is recorded at the absolute sample where that
// block starts (not where the module stopped producing), and is not processed again until a block
// that carries an event for it; meanwhile its output buffers keep the content they last had.
#pragma once

#include "semhost/activity.h"
#include "semhost/alloc_counter.h"
#include "semhost/description.h"
#include "semhost/events.h"
#include "semhost/pack.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace semhost
{

struct AudioSettings
{
    float sampleRate = 48000.0f;
    std::int32_t blockSize = 64;
    // Audio inputs the pin list offers after the described pins; the description's count when unset.
    std::optional<std::int32_t> audioInputs;
    CreationRequest request = CreationRequest::ThenSetHost;
    // Samples of room before and after each audio buffer, beyond what the module is handed: a checker
    // fills them with a marker to see writes outside the block.
    std::int32_t guardSamples = 0;
};

struct StreamingReport
{
    std::int64_t sample = 0; // absolute
    std::int32_t pin = 0;
    bool streaming = false;
};

struct ControlOutput
{
    std::int64_t sample = 0; // absolute
    std::int32_t pin = 0;
    Bytes value;
};

// Told of a module's reports as it makes them, inside its process call (a patch carries them on to
// the pins connected to the output). Must not throw.
class AudioSessionObserver
{
public:
    virtual void streamingReported(const StreamingReport& report) = 0;
    virtual void controlSent(const ControlOutput& output) = 0;

protected:
    ~AudioSessionObserver() = default;
};

class AudioSession
{
public:
    // Creates the module (subtype 0) with the given creation request, hands over the host, sets a
    // buffer on every listed audio pin (before and again after the open step, since a module may
    // declare pins in it) and calls open. Throws Error on any failure.
    AudioSession(Pack& pack, std::string_view identifier, AudioSettings settings = {});
    ~AudioSession();
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    const ModuleDescription& description() const { return *description_; }
    const std::vector<PinDescription>& pins() const { return pins_; } // as listed to the module
    const AudioSettings& settings() const { return settings_; }

    // The host's buffer of an audio pin (blockSize samples, with guardSamples of room on either side);
    // throws Error for a pin that is not audio.
    float* buffer(std::int32_t pin);

    // Gives the module `samples` (blockSize floats, owned by the caller and outliving the session) as
    // the buffer of an audio pin instead of the session's own, e.g. another module's output; null gives
    // the session's own back. buffer() then returns it. Throws Error for a pin that is not audio or
    // that the module refuses.
    void connectBuffer(std::int32_t pin, float* samples);

    // Null for none; the observer must outlive the session's processing.
    void setObserver(AudioSessionObserver* observer) { observer_ = observer; }
    // Hands the module a buffer of the caller's for a pin (it must hold a block and stay valid while the
    // session lives) and answers what the module answered. To probe which indices a module accepts.
    std::int32_t setBuffer(std::int32_t pin, float* buffer);

    // The pins the module itself reports having declared; nullopt when it does not list them.
    std::optional<std::vector<DeclaredPin>> declaredPins() const;

    // Schedules an event at an absolute sample, not before position(). Graph start is scheduled at
    // sample 0 by the constructor.
    void schedule(const ScheduledEvent& event);
    void scheduleValue(std::int32_t pin, std::int64_t sample, const Bytes& value);
    void scheduleStreaming(std::int32_t pin, std::int64_t sample, bool streaming);
    // Schedules at sample 0, in pin order, the described default of every listed control input but
    // those in `setAtStart` (which the caller gives a value of its own there): how every render starts
    // a module's controls, so that none begins with a value the description does not give.
    void scheduleDefaults(std::span<const std::int32_t> setAtStart = {});
    // Room for this many more scheduled events, so that scheduling them allocates nothing.
    void reserveEvents(std::size_t events) { schedule_.reserve(events); }

    // Runs the next block of `count` samples (1..blockSize) from position(): the caller fills the
    // input buffers first. Returns whether the module was processed (false while it sleeps).
    bool processBlock(std::int32_t count);

    std::int64_t position() const { return position_; } // absolute sample of the next block
    bool sleeping() const { return sleeping_; }
    std::int64_t processCalls() const { return processCalls_; }

    const std::vector<StreamingReport>& streamingReports() const { return streamingReports_; }
    const std::vector<ControlOutput>& controlOutputs() const { return controlOutputs_; }
    const std::vector<std::int64_t>& sleepRequests() const { return sleepRequests_; }
    // Forgets the reports above once the caller has taken them (written them out), keeping the room
    // they took, so that a long render that writes them as it goes holds only one block's worth.
    void clearReports();

    // operator new calls made on this thread inside the module's process calls so far (only counted
    // when alloc_counter::installed()).
    std::uint64_t allocations() const { return heapCalls_.counts.allocations; }
    // Everything counted inside the module's process calls so far: allocations, releases, locks.
    const alloc_counter::Counts& heapCalls() const { return heapCalls_.counts; }

    // The event list of the most recent processBlock (empty when the module slept through it).
    const EventBlock& lastEvents() const { return events_; }

    class Host; // the IMpAudioHost handed to the module

private:
    friend class Host;
    // Throws Error naming the first audio pin the module declares that has no buffer (the description
    // lists it as another kind, or not at all); nothing when the module does not list its pins.
    void checkAudioPinsDescribed() const;
    // One process call of the module for a block taken, and what the host learns from it.
    bool callModule(std::int32_t count, const gmpi::MpEvent* events);
    // A block that carries events, or finds the module asleep, or has a size it cannot run.
    [[gnu::noinline]] bool processAnyBlock(std::int32_t count);
    // Throws Error for a block size processBlock() cannot run.
    [[noreturn]] void refuseBlock(std::int32_t count) const;

    const ModuleDescription* description_;
    std::string source_; // the description's file
    // What a crash report names while the module is created and opened, processes, is released.
    Activity creating_, processing_, releasing_;
    AudioSettings settings_;
    std::vector<PinDescription> pins_;
    std::map<std::int32_t, std::vector<float>> buffers_;
    std::map<std::int32_t, float*> connected_; // pins given a buffer by connectBuffer
    AudioSessionObserver* observer_ = nullptr;
    std::unique_ptr<Host> host_;
    gmpi::InterfacePtr<gmpi::IMpPlugin> plugin_; // released before host_, which it may still call
    EventSchedule schedule_;
    EventBlock events_;
    std::int64_t position_ = 0;
    bool sleeping_ = false;
    std::int64_t processCalls_ = 0;
    alloc_counter::Tally heapCalls_;
    std::vector<StreamingReport> streamingReports_;
    std::vector<ControlOutput> controlOutputs_;
    std::vector<std::int64_t> sleepRequests_;
};

// Sets flush-to-zero and denormals-are-zero on this thread while it lives (when `enable`), and puts
// the previous floating-point mode back afterwards.
class DenormalFlush
{
public:
    explicit DenormalFlush(bool enable);
    ~DenormalFlush();
    DenormalFlush(const DenormalFlush&) = delete;
    DenormalFlush& operator=(const DenormalFlush&) = delete;

private:
    bool enabled_;
    unsigned int saved_ = 0;
};

} // namespace semhost
