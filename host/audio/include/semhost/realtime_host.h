// A lean host of one audio module instance for a real-time thread, such as a plug-in bridge inside
// another program's audio callback. Everything it needs is made when it is constructed; afterwards
// queueing events and process() allocate nothing, take no lock, throw nothing and do no I/O.
//
// Unlike AudioSession it keeps no history and owns no buffers: the caller hands every audio pin its
// buffer, queues the events of the next block itself, and reads back only the latest state: whether
// each audio output streams, the constant a static output holds, the last value of each control
// output.
//
// Sleep: a module that asks for sleep is not called again for a block without events; its audio
// outputs are filled with the constant each holds instead (0.0 for an output it never marked static),
// so that a caller whose buffers do not keep their content between blocks still sees the output.
#pragma once

#include "semhost/description.h"
#include "semhost/pack.h"

#include "gmpi/mp_api.h"
#include "gmpi/mp_refcount.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace semhost
{

struct RealtimeSettings
{
    float sampleRate = 48000.0f;
    std::int32_t blockSize = 64; // the most samples of one process(); what the module is told
    // Audio inputs the pin list offers after the described pins; the description's count when unset.
    std::optional<std::int32_t> audioInputs;
    CreationRequest request = CreationRequest::ThenSetHost;
};

class RealtimeInstance
{
public:
    // Events one block can carry: far more than a block of every pin changing at once needs.
    static constexpr std::int32_t eventsPerPin = 4;

    // Creates the module and hands over the host; does not open it yet (buffers come first). Throws
    // Error on any failure.
    RealtimeInstance(Pack& pack, std::string_view identifier, RealtimeSettings settings = {});
    ~RealtimeInstance();
    RealtimeInstance(const RealtimeInstance&) = delete;
    RealtimeInstance& operator=(const RealtimeInstance&) = delete;

    const ModuleDescription& description() const { return *description_; }
    const std::vector<PinDescription>& pins() const { return pins_; } // as listed to the module
    const RealtimeSettings& settings() const { return settings_; }

    // Gives an audio pin its buffer (at least blockSize samples, valid until replaced or the instance
    // is gone); after open() the module is told at once. False for a pin that is not listed as audio
    // or that the module refuses.
    bool setBuffer(std::int32_t pin, float* buffer) noexcept;

    // Hands the module the buffers set so far (before and again after its open step, since a module
    // may declare pins in it), opens it and queues graph start at sample 0. Throws Error on failure.
    void open();

    // Queue events for the next process(), stamped 0 .. count - 1 of that block and in time order.
    // False, and nothing queued, when the list is full, the stamp is negative or before the last one
    // queued, or a value is longer than the 8 bytes an event carries inline.
    bool queueValue(std::int32_t pin, std::int32_t time, const void* data, std::int32_t size) noexcept;
    bool queueStreaming(std::int32_t pin, std::int32_t time, bool streaming) noexcept;

    // Runs one block of `count` samples (1 .. blockSize) with the queued events (those stamped at or
    // after `count` are dropped) and empties the queue. Returns whether the module was called; false
    // also for a count out of range or before open().
    bool process(std::int32_t count) noexcept;

    bool sleeping() const noexcept { return sleeping_; }

    // The latest streaming state of an audio output, and the constant it holds while static; false
    // and 0.0 for a pin that is not an audio output.
    bool outputStreaming(std::int32_t pin) const noexcept;
    float heldValue(std::int32_t pin) const noexcept;

    // The latest value a control output sent (size and bytes); null while it has sent none, and for a
    // pin that is not a control output.
    struct ControlValue
    {
        std::int32_t size = 0;
        std::uint8_t bytes[8] = {};
    };
    const ControlValue* controlOutput(std::int32_t pin) const noexcept;

    class Host; // the IMpAudioHost handed to the module

private:
    friend class Host;
    struct AudioSlot
    {
        std::int32_t pin = 0;
        bool output = false;
        float* buffer = nullptr;
        bool streaming = false;       // outputs: as last reported
        std::int32_t staticFrom = -1; // outputs: where in this block it was marked static; -1 when not
        float held = 0.0f;
    };
    struct ControlSlot
    {
        std::int32_t pin = 0;
        bool sent = false;
        ControlValue value;
    };
    AudioSlot* audioSlot(std::int32_t pin) noexcept;
    const AudioSlot* audioSlot(std::int32_t pin) const noexcept;
    bool queue(const gmpi::MpEvent& event) noexcept;
    void holdStaticOutputs(std::int32_t count, bool fill) noexcept;

    const ModuleDescription* description_;
    RealtimeSettings settings_;
    std::vector<PinDescription> pins_;
    std::vector<AudioSlot> audio_;
    std::vector<ControlSlot> controls_;
    std::vector<gmpi::MpEvent> events_; // fixed capacity, never grown after construction
    std::size_t queued_ = 0;
    std::unique_ptr<Host> host_;
    gmpi::InterfacePtr<gmpi::IMpPlugin> plugin_; // released before host_, which it may still call
    bool opened_ = false;
    bool sleeping_ = false;
};

} // namespace semhost
