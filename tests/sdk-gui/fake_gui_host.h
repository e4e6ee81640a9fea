// A GUI host for tests: offers the newer GUI-host interface, the older one, both or neither, and records
// every transmission with its bytes. It counts the references modules take (referenceCount()), so a
// test can see that a module gives back what it took.
#pragma once

#include "gmpi/mp_api.h"
#include "gmpi/mp_refcount.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sdk_gui_test
{

enum class HostKind
{
    older,
    newer,
};

enum class Offers
{
    neither,
    older,
    newer,
    both,
};

struct Transmission
{
    HostKind via;
    int32_t pinIndex;
    int32_t size;
    int32_t voice;
    std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> bytesOf(const void* data, std::size_t size)
{
    const auto* first = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(first, first + size);
}

template <class T>
std::vector<uint8_t> bytesOf(const T& value)
{
    return bytesOf(&value, sizeof(T));
}

inline std::vector<uint8_t> bytesOf(const std::u16string& text)
{
    return bytesOf(text.data(), text.size() * sizeof(char16_t));
}

class FakeGuiHost final : public gmpi::Implements<gmpi::Lifetime::borrowed, gmpi::IMpUnknown>
{
public:
    explicit FakeGuiHost(Offers offers) : offers_(offers) {}

    std::vector<Transmission> transmissions;

private:
    gmpi::IMpUnknown* findInterface(const gmpi::MpGuid& iid) override
    {
        const bool older = offers_ == Offers::older || offers_ == Offers::both;
        const bool newer = offers_ == Offers::newer || offers_ == Offers::both;
        if (iid == gmpi::MP_IID_UI_HOST && older)
            return &olderEnd_;
        if (iid == gmpi::MP_IID_UI_HOST2 && newer)
            return &newerEnd_;
        if (iid == gmpi::MP_IID_UNKNOWN)
            return this;
        return nullptr;
    }

    // Each GUI-host interface is a part of its own, so that a transmission shows which one it came by.
    template <class Interface, HostKind kind>
    class End final : public gmpi::PartOf<Interface>
    {
    public:
        explicit End(FakeGuiHost& owner) : gmpi::PartOf<Interface>(owner), owner_(owner) {}
        int32_t pinTransmit(int32_t pinIndex, int32_t size, const void* data, int32_t voice) override
        {
            std::vector<uint8_t> bytes;
            if (size > 0 && data != nullptr)
                bytes = bytesOf(data, static_cast<std::size_t>(size));
            owner_.transmissions.push_back({kind, pinIndex, size, voice, std::move(bytes)});
            return gmpi::MP_OK;
        }

    private:
        FakeGuiHost& owner_;
    };

    Offers offers_;
    End<gmpi::IMpUserInterfaceHost, HostKind::older> olderEnd_{*this};
    End<gmpi::IMpUserInterfaceHost2, HostKind::newer> newerEnd_{*this};
};

} // namespace sdk_gui_test
