// A GUI host for tests: offers the newer GUI-host interface, the older one, both or neither, and records
// every transmission with its bytes. It counts the references modules take, so a test can see that a
// module gives back what it took.
#pragma once

#include "gmpi/mp_api.h"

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

class FakeGuiHost final : public gmpi::IMpUnknown
{
public:
    explicit FakeGuiHost(Offers offers) : offers_(offers) {}

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override
    {
        *returnInterface = nullptr;
        const bool older = offers_ == Offers::older || offers_ == Offers::both;
        const bool newer = offers_ == Offers::newer || offers_ == Offers::both;
        if (iid == gmpi::MP_IID_UI_HOST && older)
            *returnInterface = static_cast<gmpi::IMpUserInterfaceHost*>(&olderEnd_);
        else if (iid == gmpi::MP_IID_UI_HOST2 && newer)
            *returnInterface = static_cast<gmpi::IMpUserInterfaceHost2*>(&newerEnd_);
        else if (iid == gmpi::MP_IID_UNKNOWN)
            *returnInterface = static_cast<gmpi::IMpUnknown*>(this);
        if (*returnInterface == nullptr)
            return gmpi::MP_NOSUPPORT;
        addRef();
        return gmpi::MP_OK;
    }
    // The test owns the host itself; only references handed out are counted.
    int32_t addRef() override { return ++referencesHeld; }
    int32_t release() override { return --referencesHeld; }

    std::vector<Transmission> transmissions;
    int32_t referencesHeld = 0;

private:
    template <class Interface, HostKind kind>
    class End final : public Interface
    {
    public:
        explicit End(FakeGuiHost& owner) : owner_(owner) {}
        int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override
        {
            return owner_.queryInterface(iid, returnInterface);
        }
        int32_t addRef() override { return owner_.addRef(); }
        int32_t release() override { return owner_.release(); }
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
