/*
 * Gives a module its pin list through an iterator and creates module instances ready to be opened.
 * PinIterator copies what it needs when built and then moves a position over that copy, which ends
 * one past the last pin. createAudioPlugin() asks the new instance for its audio interface and
 * hands it the host afterwards if the request says so.
 */
#include "audio_plugin.h"

#include "semhost/error.h"

namespace semhost::detail
{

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

// Fails on an empty list. A new iterator already stands on the first pin, so reading works without
// this call.
int32_t PinIterator::first()
{
    position_ = 0;
    return valid() ? gmpi::MP_OK : gmpi::MP_FAIL;
}

int32_t PinIterator::next()
{
    // Stops one past the end: with two pins the first call succeeds, the second fails, and further
    // calls keep failing without moving on.
    if (position_ < entries_.size())
        ++position_;
    return valid() ? gmpi::MP_OK : gmpi::MP_FAIL;
}

gmpi::IMpUnknown* PinIterator::findInterface(const gmpi::MpGuid& iid)
{
    return iid == gmpi::MP_IID_PIN_ITERATOR || iid == gmpi::MP_IID_UNKNOWN ? this : nullptr;
}

// Serves the three getters, which differ only in the field they name. Past the end it fails and
// leaves `*value` untouched.
int32_t PinIterator::read(int32_t* value, std::int32_t PinEntry::*field) const
{
    if (!value || !valid())
        return gmpi::MP_FAIL;
    *value = entries_[position_].*field;
    return gmpi::MP_OK;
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
    // Only this way of creation needs IMpPlugin2, so a module without it is refused here and not
    // for other requests.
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

} // namespace semhost::detail
