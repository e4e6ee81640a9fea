// What every audio host of this library does alike: the pin list a module may ask for, and the
// creation of an instance up to the point where it is linked to its host.
#pragma once

#include "semhost/description.h"
#include "semhost/pack.h"

#include "gmpi/mp_api.h"
#include "gmpi/mp_refcount.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace semhost::detail
{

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

// Creates the module (subtype 0) by `request`, takes its IMpPlugin and, for ThenSetHost, hands it
// `host`. Throws Error (naming the module as `named`); the instance is released then.
gmpi::InterfacePtr<gmpi::IMpPlugin> createAudioPlugin(Pack& pack, std::string_view identifier,
                                                      CreationRequest request, gmpi::IMpUnknown* host,
                                                      const std::string& named);

} // namespace semhost::detail
