/*
 * Holds the values of a GUI module's pins and carries them between module and host. Pins register
 * with an owner under an index; the host stores a value through setPin and has the handler run
 * through notifyPin, while a pin sends its own value out through the owner's transmitPinValue. Two
 * bases for two generations of the host interface share this registry and the pin listing. Calls
 * into the module's own code go through guarded, and a pin and its owner may be destroyed in
 * either order.
 */
#include "gmpi/mp_sdk_gui.h"

#include "guarded.h"

#include <iterator>
#include <limits>

namespace gmpi
{

// ---------------------------------------------------------------------------------------------------
// MpBlob

void MpBlob::assign(const void* data, int64_t size)
{
    // Without bytes the blob becomes empty, also when a positive size comes with a null pointer.
    if (size <= 0 || data == nullptr)
    {
        data_.reset();
        size_ = 0;
        return;
    }
    const auto byteCount = static_cast<std::size_t>(size);
    // Storage is replaced when the count changes: going from 8 bytes to 12 allocates, while 8 over
    // 8 reuses the block. As the copy is made before the old storage goes, the source may lie
    // within this blob here too.
    if (size != size_)
    {
        // New storage first, so a failed allocation leaves the old value whole.
        auto storage = std::make_unique_for_overwrite<uint8_t[]>(byteCount);
        std::memcpy(storage.get(), data, byteCount);
        data_ = std::move(storage);
        size_ = size;
        return;
    }
    // Same count: the bytes are overwritten in place (memmove, in case they come from this very blob).
    std::memmove(data_.get(), data, byteCount);
}

// ---------------------------------------------------------------------------------------------------
// Pins and registry

MpGuiPinBase::~MpGuiPinBase()
{
    // A pin deleted before its module (a pin added at run time) must not stay reachable by index.
    if (owner_ != nullptr)
        owner_->pins_.erase(index_);
}

int32_t MpGuiPinBase::sendToHost() const
{
    if (owner_ == nullptr)
        return MP_FAIL;
    const int64_t size = getByteSize();
    // The interface carries the size in 32 bits. A larger value is refused, because the cast below
    // would cut it to a wrong count.
    if (size > std::numeric_limits<int32_t>::max())
        return MP_FAIL;
    return owner_->transmitPinValue(index_, static_cast<int32_t>(size), getBytes());
}

GuiPinOwner::~GuiPinOwner()
{
    // Member pins are gone by now; whatever is left was made elsewhere and may outlive us.
    for (auto& [index, pin] : pins_)
        pin->owner_ = nullptr;
}

MpGuiPinBase* GuiPinOwner::findPin(int32_t index) const
{
    // An index nobody declared gives null, which storePinValue and runPinHandler turn into
    // MP_FAIL.
    const auto found = pins_.find(index);
    return found == pins_.end() ? nullptr : found->second;
}

int32_t GuiPinOwner::storePinValue(int32_t index, int32_t size, const void* data)
{
    MpGuiPinBase* pin = findPin(index);
    if (pin == nullptr)
        return MP_FAIL;
    // Storing and notifying are separate steps, so the host can set several pins before it has a
    // handler run.
    pin->storeFromHost(size, data);
    return MP_OK;
}

int32_t GuiPinOwner::runPinHandler(int32_t index)
{
    MpGuiPinBase* pin = findPin(index);
    if (pin == nullptr)
        return MP_FAIL;
    pin->runHandler();
    return MP_OK;
}

int32_t GuiPinOwner::declarePin(MpGuiPinBase& pin, std::unique_ptr<IGuiPinCallback> handler)
{
    return declarePin(nextFreeIndex(), pin, std::move(handler));
}

int32_t GuiPinOwner::declarePin(int32_t index, MpGuiPinBase& pin, std::unique_ptr<IGuiPinCallback> handler)
{
    // A pin has at most one owner, and an index in use is not taken over, unlike in
    // MpPluginBase::declarePin. A refusal leaves the pin and the registry as they were.
    if (index < 0 || pin.owner_ != nullptr || pins_.contains(index))
        return MP_FAIL;
    // The registry and the pin point at each other: the pin's destructor uses owner_ and index_ to
    // remove the entry, and the owner's destructor uses the entry to clear owner_.
    pins_.emplace(index, &pin);
    pin.index_ = index;
    pin.owner_ = this;
    pin.handler_ = std::move(handler);
    return index;
}

// ---------------------------------------------------------------------------------------------------
// Shared by both bases

int32_t GuiPinListing::getPinCount(int32_t* returnCount)
{
    if (returnCount == nullptr)
        return MP_FAIL;
    *returnCount = static_cast<int32_t>(owner_.pins_.size());
    return MP_OK;
}

int32_t GuiPinListing::getPin(int32_t position, int32_t* returnPinIndex, int32_t* returnDirection,
                              int32_t* returnDatatype)
{
    if (position < 0 || position >= static_cast<int32_t>(owner_.pins_.size()) || returnPinIndex == nullptr ||
        returnDirection == nullptr || returnDatatype == nullptr)
        return MP_FAIL;
    // Walks to the entry by position, which is not its index: with pins 0, 2 and 7, position 1
    // answers index 2.
    const auto entry = std::next(owner_.pins_.begin(), position);
    *returnPinIndex = entry->first;
    *returnDirection = MP_UNDIRECTED;
    *returnDatatype = entry->second->getDatatype();
    return MP_OK;
}

// ---------------------------------------------------------------------------------------------------
// MpGuiBase2

IMpUnknown* MpGuiBase2::findInterface(const MpGuid& iid)
{
    // The legacy initialisation interface is not among the answers, so MpFactory::createInstance
    // passes no host to such a module; it gets one through setHost.
    if (iid == MP_IID_GUI_PLUGIN2B || iid == MP_IID_GUI_PLUGIN2 || iid == MP_IID_UNKNOWN)
        return static_cast<IMpUserInterface2B*>(this);
    if (iid == MP_IID_PIN_LISTING)
        return &pinListing_;
    return nullptr;
}

int32_t MpGuiBase2::setHost(IMpUnknown* host)
{
    return host_.acquire(host, MP_IID_UI_HOST2) ? MP_OK : MP_NOSUPPORT;
}

int32_t MpGuiBase2::initialize()
{
    return guarded([&] { return onInitialize(); });
}

int32_t MpGuiBase2::setPin(int32_t pinIndex, int32_t voice, int32_t size, const void* data)
{
    return guarded([&] { return onSetPin(pinIndex, voice, size, data); });
}

int32_t MpGuiBase2::onSetPin(int32_t pinIndex, int32_t /*voice*/, int32_t size, const void* data)
{
    // An override of onSetPin that wants the pin to keep its value has to make this call itself.
    return storePinValue(pinIndex, size, data);
}

int32_t MpGuiBase2::notifyPin(int32_t pinIndex, int32_t /*voice*/)
{
    return guarded([&] { return runPinHandler(pinIndex); });
}

int32_t MpGuiBase2::receiveMessageFromAudio(int32_t, int32_t, const void*)
{
    return MP_FAIL;
}

int32_t MpGuiBase2::populateContextMenu(float, float, IMpUnknown*)
{
    return MP_FAIL;
}

int32_t MpGuiBase2::onContextMenu(int32_t)
{
    return MP_FAIL;
}

int32_t MpGuiBase2::getToolTip(float, float, IMpUnknown*)
{
    return MP_FAIL;
}

int32_t MpGuiBase2::transmitPinValue(int32_t index, int32_t size, const void* data)
{
    // Before a host is set a pin's value cannot be sent, and sendToHost passes this MP_FAIL on to
    // its caller.
    if (!host_)
        return MP_FAIL;
    return host_->pinTransmit(index, size, data, 0);
}

// ---------------------------------------------------------------------------------------------------
// MpGuiBase

IMpUnknown* MpGuiBase::findInterface(const MpGuid& iid)
{
    if (iid == MP_IID_GUI_PLUGIN || iid == MP_IID_UNKNOWN)
        return static_cast<IMpUserInterface*>(this);
    // Through this interface MpFactory::createInstance hands over the host while the module is
    // being made.
    if (iid == MP_IID_LEGACY_INITIALIZATION)
        return static_cast<IoldSchoolInitialisation*>(this);
    if (iid == MP_IID_PIN_LISTING)
        return &pinListing_;
    return nullptr;
}

int32_t MpGuiBase::setHost(IMpUnknown* host)
{
    // MP_FAIL, where MpGuiBase2 answers MP_NOSUPPORT: it makes MpFactory::createInstance give up
    // the module when the host lacks this interface and none was set before.
    return host_.acquire(host, MP_IID_UI_HOST) ? MP_OK : MP_FAIL;
}

int32_t MpGuiBase::initialize()
{
    return guarded([&] { return onInitialize(); });
}

int32_t MpGuiBase::setPin(int32_t pinIndex, int32_t voice, int32_t size, const void* data)
{
    return guarded([&] { return onSetPin(pinIndex, voice, size, data); });
}

int32_t MpGuiBase::onSetPin(int32_t pinIndex, int32_t /*voice*/, int32_t size, const void* data)
{
    return storePinValue(pinIndex, size, data);
}

int32_t MpGuiBase::notifyPin(int32_t pinIndex, int32_t /*voice*/)
{
    return guarded([&] { return runPinHandler(pinIndex); });
}

int32_t MpGuiBase::receiveMessageFromAudio(int32_t, int32_t, const void*)
{
    return MP_OK;
}

int32_t MpGuiBase::transmitPinValue(int32_t index, int32_t size, const void* data)
{
    if (!host_)
        return MP_FAIL;
    return host_->pinTransmit(index, size, data, 0);
}

} // namespace gmpi
