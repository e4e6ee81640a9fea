/*
 * Lets a module walk through its list of pins, and creates audio plugin instances that already
 * know their host. The iterator is reference counted and deletes itself on the last release.
 * Creation takes an instance from the pack, trades it for its IMpPlugin interface and, if the
 * request asks for it, hands over the host afterwards. Each failure path releases what it holds
 * before throwing, so the caller ends up with one reference or an exception.
 */
#include "audio_plugin.h"

#include "semhost/error.h"

namespace semhost::detail
{

PinIterator::PinIterator(const std::vector<PinDescription>& pins)
{
    // The values are copied out, so the iterator does not need the descriptions after
    // construction.
    entries_.reserve(pins.size());
    for (const auto& pin : pins)
        entries_.push_back({pin.index, pin.direction == PinDirection::In ? gmpi::MP_IN : gmpi::MP_OUT,
                            pinDatatypeCode(pin.type)});
}

int32_t PinIterator::queryInterface(const gmpi::MpGuid& iid, void** returnInterface)
{
    if (!returnInterface)
        return gmpi::MP_FAIL;
    *returnInterface = nullptr;
    if (iid == gmpi::MP_IID_PIN_ITERATOR || iid == gmpi::MP_IID_UNKNOWN)
    {
        *returnInterface = static_cast<gmpi::IMpPinIterator*>(this);
        addRef();
        return gmpi::MP_OK;
    }
    return gmpi::MP_NOSUPPORT;
}

int32_t PinIterator::release()
{
    // Kept in a local because no member may be touched after the delete.
    const auto left = --references_;
    if (left == 0)
        delete this;
    return left;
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

int32_t PinIterator::next()
{
    // Stops one past the last entry: with two pins the position goes 0, 1, 2 and stays at 2, where
    // every further call fails until first().
    if (position_ < entries_.size())
        ++position_;
    return valid() ? gmpi::MP_OK : gmpi::MP_FAIL;
}

// The member pointer picks which number of the entry to return, so the bounds check is written
// once.
int32_t PinIterator::read(int32_t* value, std::int32_t PinEntry::*field) const
{
    if (!value || !valid())
        return gmpi::MP_FAIL;
    *value = entries_[position_].*field;
    return gmpi::MP_OK;
}

gmpi::IMpPlugin* createAudioPlugin(Pack& pack, std::string_view identifier, CreationRequest request,
                                   gmpi::IMpUnknown* host, const std::string& named)
{
    auto* instance = pack.create(identifier, gmpi::MP_SUB_TYPE_AUDIO, request, host);

    void* interface = nullptr;
    const auto queried = instance->queryInterface(gmpi::MP_IID_AUDIO_PLUGIN, &interface);
    if (queried != gmpi::MP_OK || !interface)
    {
        instance->release();
        throw Error(named + " is not an audio module (no IMpPlugin)");
    }
    auto* plugin = static_cast<gmpi::IMpPlugin*>(interface);
    // The interface obtained above carries its own reference, so the one from creation can go.
    instance->release();

    if (request == CreationRequest::ThenSetHost)
    {
        interface = nullptr;
        if (plugin->queryInterface(gmpi::MP_IID_AUDIO_PLUGIN2, &interface) != gmpi::MP_OK || !interface)
        {
            plugin->release();
            throw Error(named + " offers no IMpPlugin2 to take the host");
        }
        auto* plugin2 = static_cast<gmpi::IMpPlugin2*>(interface);
        const auto handed = plugin2->setHost(host);
        plugin2->release();
        if (handed != gmpi::MP_OK)
        {
            plugin->release();
            throw Error(named + " refused the host (" + std::to_string(handed) + ")");
        }
    }
    return plugin;
}

} // namespace semhost::detail
