// What both audio hosts of this library (the session and the real-time instance) do alike, written
// once: the settings they check, the host calls they answer the same way (block size, sample rate, the
// pin list, the interface lookup), the check that one thread at a time drives them, and the creation
// and opening of an instance.
#pragma once

#include "semhost/description.h"
#include "semhost/pack.h"

#include "gmpi/mp_api.h"
#include "gmpi/mp_refcount.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef NDEBUG
#include <atomic>
#include <thread>
#endif

namespace semhost::detail
{

// Throws Error for settings that no audio host runs. Both hosts check here, so that a violated limit
// reads alike from every entry point.
void checkAudioSettings(float sampleRate, std::int32_t blockSize, std::optional<std::int32_t> audioInputs);

struct PinEntry
{
    std::int32_t id;
    std::int32_t direction;
    std::int32_t datatype;
};

// The IMpPinIterator a module gets from createPinIterator: the pins as listed to it.
class PinIterator final : public gmpi::Implements<gmpi::Lifetime::counted, gmpi::IMpPinIterator>
{
public:
    explicit PinIterator(const std::vector<PinDescription>& pins);

    int32_t getCount(int32_t* returnCount) override;
    int32_t first() override;
    int32_t next() override;
    int32_t getPinId(int32_t* value) override { return read(value, &PinEntry::id); }
    int32_t getPinDirection(int32_t* value) override { return read(value, &PinEntry::direction); }
    int32_t getPinDatatype(int32_t* value) override { return read(value, &PinEntry::datatype); }

private:
    gmpi::IMpUnknown* findInterface(const gmpi::MpGuid& iid) override;
    bool valid() const { return position_ < entries_.size(); }
    int32_t read(int32_t* value, std::int32_t PinEntry::*field) const;

    std::vector<PinEntry> entries_;
    std::size_t position_ = 0;
};

// A session is driven from one thread at a time: its events, blocks and buffers are plain members,
// and the module it hosts is promised one call at a time. Debug builds assert it on every call that
// drives a session (a nested call on the same thread is fine); release builds check nothing and the
// check costs nothing.
class OneThreadAtATime
{
public:
    class Driving
    {
    public:
        explicit Driving(OneThreadAtATime& check) noexcept
#ifndef NDEBUG
            : check_(check)
        {
            check_.enter();
        }
        ~Driving()
        {
            check_.leave();
        }
#else
        {
            (void)check;
        }
#endif
        Driving(const Driving&) = delete;
        Driving& operator=(const Driving&) = delete;

#ifndef NDEBUG
    private:
        OneThreadAtATime& check_;
#endif
    };

private:
#ifndef NDEBUG
    void enter() noexcept;
    void leave() noexcept;

    std::atomic<std::thread::id> driver_{};
    int depth_ = 0; // touched only by the driving thread
#endif
};

// The IMpAudioHost a module is handed, as far as both hosts answer it alike. What a module reports
// (streaming, control values, sleep) each host records in its own way. The session or instance that
// owns it outlives the module and keeps `pins` unchanged; the count only shows the calls balanced.
class AudioHostCore : public gmpi::Implements<gmpi::Lifetime::borrowed, gmpi::IMpAudioHost>
{
public:
    AudioHostCore(float sampleRate, std::int32_t blockSize, const std::vector<PinDescription>& pins)
        : sampleRate_(sampleRate), blockSize_(blockSize), pins_(pins)
    {
    }

    int32_t getBlockSize(int32_t* returnBlockSize) final;
    int32_t getSampleRate(float* returnSampleRate) final;
    // Modules ask for their pin list while they open; asked for while processing, the list is an
    // allocation on the audio path, which the counting around process() sees.
    int32_t createPinIterator(void** returnInterface) final;

    OneThreadAtATime& driving() { return driving_; }

protected:
    ~AudioHostCore() override = default;

private:
    gmpi::IMpUnknown* findInterface(const gmpi::MpGuid& iid) final;

    float sampleRate_;
    std::int32_t blockSize_;
    const std::vector<PinDescription>& pins_;
    OneThreadAtATime driving_;
};

// Creates the module (subtype 0) by `request`, takes its IMpPlugin and, for ThenSetHost, hands it
// `host`. Throws Error (naming the module as `named`); the instance is released then.
gmpi::InterfacePtr<gmpi::IMpPlugin> createAudioPlugin(Pack& pack, std::string_view identifier,
                                                      CreationRequest request, gmpi::IMpUnknown* host,
                                                      const std::string& named);

// Hands the module every audio pin's buffer, calls its open step and hands them again: a module may
// declare pins in its open step and accepts their buffers only after it. Throws Error naming the module
// as `named`; `beforeFailedOpen`, when given, runs first when the open step fails (to throw a message
// that says why).
using PinBuffers = std::vector<std::pair<std::int32_t, float*>>;
void openAudioPlugin(gmpi::IMpPlugin& plugin, const PinBuffers& buffers, const std::string& named,
                     const std::function<void()>& beforeFailedOpen = {});

} // namespace semhost::detail
