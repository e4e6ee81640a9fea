/*
 * Checks the settings, answers the calls a module makes to its host, and creates and opens
 * modules. The setup functions throw Error, while the host calls answer with a result code.
 * createAudioPlugin() yields the plugin that openAudioPlugin() then opens; the module may
 * meanwhile call back into AudioHostCore, for instance for a PinIterator, which walks its own copy
 * of the pin list.
 */
#include "host_core.h"

#include "semhost/error.h"
#include "semhost/limits.h"
#include "semhost/value.h"

#include <cassert>
#include <cmath>

namespace semhost::detail
{

void checkAudioSettings(float sampleRate, std::int32_t blockSize, std::optional<std::int32_t> audioInputs)
{
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too; isfinite() then catches infinity.
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate))
        throw Error("bad sample rate " + formatValue(PinType::Float, floatBytes(sampleRate)) +
                    " (a positive number of Hz)");
    if (blockSize < 1 || blockSize > maximumBlockSize)
        throw Error("bad block size " + std::to_string(blockSize) + " (1 to " +
                    std::to_string(maximumBlockSize) + ")");
    if (audioInputs && (*audioInputs < 0 || *audioInputs > maximumAudioInputs))
        throw Error("the number of audio inputs must be 0 to " + std::to_string(maximumAudioInputs));
}

PinIterator::PinIterator(const std::vector<PinDescription>& pins)
{
    entries_.reserve(pins.size());
    for (const auto& pin : pins)
        entries_.push_back({pin.index, pin.direction == PinDirection::In ? gmpi::MP_IN : gmpi::MP_OUT,
                            pinDatatypeCode(pin.type)});
}

int32_t PinIterator::getCount(int32_t* returnCount)
{
    if (!returnCount)
        return gmpi::MP_FAIL;
    *returnCount = static_cast<int32_t>(entries_.size());
    return gmpi::MP_OK;
}

int32_t PinIterator::first()
{
    position_ = 0;
    return valid() ? gmpi::MP_OK : gmpi::MP_FAIL;
}

// The position stops one past the last pin: with three pins, next() at 2 moves to 3 and fails, and
// further calls stay at 3 and fail until first() is called.
int32_t PinIterator::next()
{
    if (position_ < entries_.size())
        ++position_;
    return valid() ? gmpi::MP_OK : gmpi::MP_FAIL;
}

gmpi::IMpUnknown* PinIterator::findInterface(const gmpi::MpGuid& iid)
{
    return iid == gmpi::MP_IID_PIN_ITERATOR || iid == gmpi::MP_IID_UNKNOWN ? this : nullptr;
}

int32_t PinIterator::read(int32_t* value, std::int32_t PinEntry::*field) const
{
    if (!value || !valid())
        return gmpi::MP_FAIL;
    *value = entries_[position_].*field;
    return gmpi::MP_OK;
}

#ifndef NDEBUG
void OneThreadAtATime::enter() noexcept
{
    const auto self = std::this_thread::get_id();
    // Starts as the id of no thread. When the exchange fails, it receives the id of the thread now
    // driving, so comparing it with self tells a nested call from a second thread.
    auto driver = std::thread::id();
    const bool free = driver_.compare_exchange_strong(driver, self);
    assert((free || driver == self) && "an audio session is driven from two threads at once");
    (void)free;
    ++depth_;
}

void OneThreadAtATime::leave() noexcept
{
    // Only the outermost call gives the session up: a nested call takes depth_ from 1 to 2 and
    // back to 1, and the driver stays set.
    if (--depth_ == 0)
        driver_.store(std::thread::id());
}
#endif

int32_t AudioHostCore::getBlockSize(int32_t* returnBlockSize)
{
    if (!returnBlockSize)
        return gmpi::MP_FAIL;
    *returnBlockSize = blockSize_;
    return gmpi::MP_OK;
}

int32_t AudioHostCore::getSampleRate(float* returnSampleRate)
{
    if (!returnSampleRate)
        return gmpi::MP_FAIL;
    *returnSampleRate = sampleRate_;
    return gmpi::MP_OK;
}

// Each call makes a separate iterator, so two walks do not disturb each other. The result is null
// on failure, as it is cleared before the allocation that may throw.
int32_t AudioHostCore::createPinIterator(void** returnInterface)
{
    if (!returnInterface)
        return gmpi::MP_FAIL;
    *returnInterface = nullptr;
    // Nothing crosses the interface but a failure code.
    try
    {
        *returnInterface = static_cast<gmpi::IMpPinIterator*>(new PinIterator(pins_));
    }
    catch (...)
    {
        return gmpi::MP_FAIL;
    }
    return gmpi::MP_OK;
}

gmpi::IMpUnknown* AudioHostCore::findInterface(const gmpi::MpGuid& iid)
{
    return iid == gmpi::MP_IID_AUDIO_HOST || iid == gmpi::MP_IID_UNKNOWN ? this : nullptr;
}

gmpi::InterfacePtr<gmpi::IMpPlugin> createAudioPlugin(Pack& pack, std::string_view identifier,
                                                      CreationRequest request, gmpi::IMpUnknown* host,
                                                      const std::string& named)
{
    const auto instance = gmpi::InterfacePtr<gmpi::IMpUnknown>::adopt(
        pack.create(identifier, gmpi::MP_SUB_TYPE_AUDIO, request, host));
    auto plugin = gmpi::InterfacePtr<gmpi::IMpPlugin>::query(instance.get(), gmpi::MP_IID_AUDIO_PLUGIN);
    if (!plugin)
        throw Error(named + " is not an audio module (no IMpPlugin)");
    // For other requests the host goes only to pack.create() above, and IMpPlugin2 is not asked
    // for.
    if (request == CreationRequest::ThenSetHost)
    {
        const auto plugin2 =
            gmpi::InterfacePtr<gmpi::IMpPlugin2>::query(instance.get(), gmpi::MP_IID_AUDIO_PLUGIN2);
        if (!plugin2)
            throw Error(named + " offers no IMpPlugin2 to take the host");
        const auto handed = plugin2->setHost(host);
        if (handed != gmpi::MP_OK)
            throw Error(named + " refused the host (" + std::to_string(handed) + ")");
    }
    return plugin;
}

void openAudioPlugin(gmpi::IMpPlugin& plugin, const PinBuffers& buffers, const std::string& named,
                     const std::function<void()>& beforeFailedOpen)
{
    // Answers are ignored in this pass, since a module may not know its pins until it opens. The
    // pass after open() treats a refusal as an error.
    for (const auto& [pin, buffer] : buffers)
        plugin.setBuffer(pin, buffer);
    const auto opened = plugin.open();
    if (opened != gmpi::MP_OK)
    {
        // The callback may throw its own message. If it returns, the general error below is
        // thrown, so a failed open never passes as success.
        if (beforeFailedOpen)
            beforeFailedOpen();
        throw Error(named + " failed to open (" + std::to_string(opened) + ")");
    }
    for (const auto& [pin, buffer] : buffers)
        if (plugin.setBuffer(pin, buffer) != gmpi::MP_OK)
            throw Error(named + " has no pin " + std::to_string(pin) +
                        " that its description lists as audio");
}

} // namespace semhost::detail
