#include "gmpi/mp_sdk_gui.h"

#include <limits>
#include <stdexcept>

namespace gmpi
{

// ---------------------------------------------------------------------------------------------------
// MpBlob

void MpBlob::assign(const void* data, int64_t size)
{
    if (size <= 0 || data == nullptr)
    {
        data_.reset();
        size_ = 0;
        return;
    }
    const auto byteCount = static_cast<std::size_t>(size);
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
    const auto found = pins_.find(index);
    return found == pins_.end() ? nullptr : found->second;
}

int32_t GuiPinOwner::storePinValue(int32_t index, int32_t size, const void* data)
{
    MpGuiPinBase* pin = findPin(index);
    if (pin == nullptr)
        return MP_FAIL;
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
    if (index < 0 || pin.owner_ != nullptr || pins_.contains(index))
        return MP_FAIL;
    pins_.emplace(index, &pin);
    pin.index_ = index;
    pin.owner_ = this;
    pin.handler_ = std::move(handler);
    return index;
}

// ---------------------------------------------------------------------------------------------------
// Shared by both bases

namespace
{

// A module's exception must not cross the interface: the host gets "failed" instead.
template <class Call>
int32_t guarded(Call&& call)
{
    try
    {
        return call();
    }
    catch (...)
    {
        return MP_FAIL;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// MpGuiBase2

int32_t MpGuiBase2::queryInterface(const MpGuid& iid, void** returnInterface)
{
    if (returnInterface == nullptr)
        return MP_FAIL;
    if (iid == MP_IID_GUI_PLUGIN2B || iid == MP_IID_GUI_PLUGIN2 || iid == MP_IID_UNKNOWN)
    {
        *returnInterface = static_cast<IMpUserInterface2B*>(this);
        addRef();
        return MP_OK;
    }
    *returnInterface = nullptr;
    return MP_NOSUPPORT;
}

int32_t MpGuiBase2::release()
{
    const int32_t remaining = --referenceCount_;
    if (remaining == 0)
        delete this;
    return remaining;
}

int32_t MpGuiBase2::setHost(IMpUnknown* host)
{
    return host_.acquire(host, MP_IID_UI_HOST2) ? MP_OK : MP_NOSUPPORT;
}

int32_t MpGuiBase2::setPin(int32_t pinIndex, int32_t /*voice*/, int32_t size, const void* data)
{
    return guarded([&] { return storePinValue(pinIndex, size, data); });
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
    if (!host_)
        return MP_FAIL;
    return host_->pinTransmit(index, size, data, 0);
}

// ---------------------------------------------------------------------------------------------------
// MpGuiBase

int32_t MpGuiBase::queryInterface(const MpGuid& iid, void** returnInterface)
{
    if (returnInterface == nullptr)
        return MP_FAIL;
    if (iid == MP_IID_GUI_PLUGIN || iid == MP_IID_UNKNOWN)
    {
        *returnInterface = static_cast<IMpUserInterface*>(this);
        addRef();
        return MP_OK;
    }
    if (iid == MP_IID_LEGACY_INITIALIZATION)
    {
        *returnInterface = static_cast<IoldSchoolInitialisation*>(this);
        addRef();
        return MP_OK;
    }
    *returnInterface = nullptr;
    return MP_NOSUPPORT;
}

int32_t MpGuiBase::release()
{
    const int32_t remaining = --referenceCount_;
    if (remaining == 0)
        delete this;
    return remaining;
}

int32_t MpGuiBase::setHost(IMpUnknown* host)
{
    if (!host_.acquire(host, MP_IID_UI_HOST))
        throw std::runtime_error("host Interfaces not supported");
    return MP_OK;
}

int32_t MpGuiBase::setPin(int32_t pinIndex, int32_t /*voice*/, int32_t size, const void* data)
{
    return guarded([&] { return storePinValue(pinIndex, size, data); });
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
