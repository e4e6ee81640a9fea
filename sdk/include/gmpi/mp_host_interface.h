// The one interface a module keeps of its host (audio host, GUI host), with the reference that
// queryInterface handed over. Every module base holds its host this way.
#pragma once

#include "gmpi/mp_api.h"

namespace gmpi
{

template <class Interface>
class HostInterface
{
public:
    HostInterface() = default;
    HostInterface(const HostInterface&) = delete;
    HostInterface& operator=(const HostInterface&) = delete;
    ~HostInterface() { reset(); }

    // Queries `iid` from `host` and keeps it in place of the earlier one. When `host` is null or does
    // not offer it, the earlier interface stays and the answer is false.
    bool acquire(IMpUnknown* host, const MpGuid& iid)
    {
        void* found = nullptr;
        if (host == nullptr || host->queryInterface(iid, &found) != MP_OK || found == nullptr)
            return false;
        reset();
        interface_ = static_cast<Interface*>(found);
        return true;
    }

    Interface* get() const { return interface_; }
    Interface* operator->() const { return interface_; }
    explicit operator bool() const { return interface_ != nullptr; }

private:
    void reset()
    {
        if (interface_ != nullptr)
            interface_->release();
        interface_ = nullptr;
    }

    Interface* interface_ = nullptr;
};

} // namespace gmpi
