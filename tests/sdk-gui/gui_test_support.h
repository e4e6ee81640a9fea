// Byte forms of values as the host sees them, for comparing against what a fake host recorded.
#pragma once

#include "fake_gui_host.h"
#include "gmpi/mp_sdk_gui.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sdk_gui_test
{

inline std::vector<uint8_t> valueBytes(float value)
{
    return bytesOf(value);
}
inline std::vector<uint8_t> valueBytes(int32_t value)
{
    return bytesOf(value);
}
inline std::vector<uint8_t> valueBytes(bool value)
{
    return {static_cast<uint8_t>(value ? 1 : 0)};
}
inline std::vector<uint8_t> valueBytes(const std::u16string& text)
{
    return bytesOf(text);
}
inline std::vector<uint8_t> valueBytes(const gmpi::MpBlob& blob)
{
    return bytesOf(blob.getData(), static_cast<std::size_t>(blob.getSize()));
}

// What the pin would send right now.
inline std::vector<uint8_t> heldBytes(const gmpi::MpGuiPinBase& pin)
{
    return bytesOf(pin.getBytes(), static_cast<std::size_t>(pin.getByteSize()));
}

// Delivers bytes the way the host's set pin does.
inline int32_t deliver(gmpi::IMpUserInterface2& module, int32_t pinIndex, const std::vector<uint8_t>& bytes)
{
    return module.setPin(pinIndex, 0, static_cast<int32_t>(bytes.size()), bytes.data());
}

} // namespace sdk_gui_test
