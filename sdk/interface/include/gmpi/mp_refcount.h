// Reference counting on both sides of the binary interface, written once.
//
// Implements<> gives an object that implements interfaces its queryInterface, addRef and release; the
// object only says which interface an identifier names. InterfacePtr<> holds one reference to an
// interface and gives it back when it goes. Both use nothing but the types of mp_api.h, so modules, the
// host and test fakes share them. Objects are used from one thread at a time: the count is plain.
#pragma once

#include "gmpi/mp_api.h"

#include <cstddef>

namespace gmpi
{

// How an object that implements interfaces lives.
enum class Lifetime
{
    counted,   // made with one reference; the release that drops the count to 0 deletes it
    borrowed,  // owned by someone else (a session, a test); counts the references lent out, never deletes
    permanent, // lives as long as its library (a factory): add reference and release do nothing
};

template <Lifetime lifetime, class... Interfaces>
class Implements : public Interfaces...
{
public:
    Implements() = default;
    Implements(const Implements&) = delete;
    Implements& operator=(const Implements&) = delete;
    virtual ~Implements() = default;

    // On success the object, as the interface `iid` names, with a new reference. MP_NOSUPPORT (and null)
    // when it offers none, MP_FAIL when there is nowhere to put the answer.
    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override
    {
        if (returnInterface == nullptr)
            return MP_FAIL;
        IMpUnknown* found = findInterface(iid);
        *returnInterface = found;
        if (found == nullptr)
            return MP_NOSUPPORT;
        addRef();
        return MP_OK;
    }

    int32_t addRef() override
    {
        if constexpr (lifetime == Lifetime::permanent)
            return 1;
        else
            return ++referenceCount_;
    }

    int32_t release() override
    {
        if constexpr (lifetime == Lifetime::permanent)
            return 1;
        else
        {
            const int32_t remaining = --referenceCount_;
            if constexpr (lifetime == Lifetime::counted)
            {
                if (remaining == 0)
                    delete this;
            }
            return remaining;
        }
    }

    // Counted: the references that exist. Borrowed: the references lent out and not yet given back.
    int32_t referenceCount() const { return referenceCount_; }

protected:
    // The object as the interface that `iid` names (cast to that very interface first, so that an object
    // of several interfaces answers the right one), or null when it offers none.
    virtual IMpUnknown* findInterface(const MpGuid& iid) = 0;

private:
    int32_t referenceCount_ = lifetime == Lifetime::counted ? 1 : 0;
};

// An interface implemented by a part of an object (a member rather than a base), so that its method
// names stay out of the object's own. References are counted on the whole object.
template <class Interface>
class PartOf : public Interface
{
public:
    explicit PartOf(IMpUnknown& whole) : whole_(whole) {}
    PartOf(const PartOf&) = delete;
    PartOf& operator=(const PartOf&) = delete;

    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override
    {
        return whole_.queryInterface(iid, returnInterface);
    }
    int32_t addRef() override { return whole_.addRef(); }
    int32_t release() override { return whole_.release(); }

protected:
    ~PartOf() = default;

private:
    IMpUnknown& whole_;
};

// One reference to an interface, given back by the destructor.
template <class Interface>
class InterfacePtr
{
public:
    InterfacePtr() = default;
    InterfacePtr(std::nullptr_t) {}
    InterfacePtr(const InterfacePtr& other) : interface_(other.interface_)
    {
        if (interface_ != nullptr)
            interface_->addRef();
    }
    InterfacePtr(InterfacePtr&& other) noexcept : interface_(other.interface_) { other.interface_ = nullptr; }
    // Another reference to an interface that extends this one.
    template <class Extended>
    InterfacePtr(const InterfacePtr<Extended>& other) : interface_(other.get())
    {
        if (interface_ != nullptr)
            interface_->addRef();
    }
    InterfacePtr& operator=(InterfacePtr other) noexcept
    {
        Interface* const kept = interface_;
        interface_ = other.interface_;
        other.interface_ = kept;
        return *this;
    }
    ~InterfacePtr() { reset(); }

    // Takes over a reference that the caller holds (one that queryInterface or a creation handed out).
    static InterfacePtr adopt(Interface* held)
    {
        InterfacePtr pointer;
        pointer.interface_ = held;
        return pointer;
    }
    static InterfacePtr adopt(void* held) { return adopt(static_cast<Interface*>(held)); }

    // What `from` offers under `iid`, with a new reference; empty when `from` is null or offers none.
    static InterfacePtr query(IMpUnknown* from, const MpGuid& iid)
    {
        void* found = nullptr;
        if (from == nullptr || from->queryInterface(iid, &found) != MP_OK || found == nullptr)
            return {};
        return adopt(found);
    }

    // Queries `iid` from `from` and keeps it in place of the earlier interface. When `from` is null or
    // does not offer it, the earlier interface stays and the answer is false.
    bool acquire(IMpUnknown* from, const MpGuid& iid)
    {
        InterfacePtr found = query(from, iid);
        if (!found)
            return false;
        *this = static_cast<InterfacePtr&&>(found);
        return true;
    }

    Interface* get() const { return interface_; }
    Interface* operator->() const { return interface_; }
    explicit operator bool() const { return interface_ != nullptr; }

    void reset()
    {
        Interface* const held = interface_;
        interface_ = nullptr;
        if (held != nullptr)
            held->release();
    }

    // Hands the reference to the caller, who gives it back.
    Interface* detach()
    {
        Interface* const held = interface_;
        interface_ = nullptr;
        return held;
    }

private:
    Interface* interface_ = nullptr;
};

} // namespace gmpi
