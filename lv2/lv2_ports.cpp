#include "lv2_ports.h"

#include "semhost/error.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace orvex_lv2
{

namespace
{

std::string percentEncoded(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~')
            encoded += c;
        else
        {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 15];
        }
    }
    return encoded;
}

// Lower-case letters and digits with single underscores between words: "Glide Time" -> glide_time,
// "Memory/Reset" -> memory_reset. Never empty, never starting with a digit.
std::string identifierOf(std::string_view text)
{
    std::string word;
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'))
            word += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
        else if (!word.empty() && word.back() != '_')
            word += '_';
    }
    while (!word.empty() && word.back() == '_')
        word.pop_back();
    if (word.empty() || (word[0] >= '0' && word[0] <= '9'))
        word = "_" + word;
    return word;
}

PortKind kindOf(const semhost::PinDescription& pin, const std::string& where)
{
    switch (pin.type)
    {
    case semhost::PinType::Audio:
        return pin.controlSignal ? PortKind::CV : PortKind::Audio;
    case semhost::PinType::Float:
    case semhost::PinType::Int:
    case semhost::PinType::List:
    case semhost::PinType::Bool:
        return PortKind::Control;
    case semhost::PinType::Text:
    case semhost::PinType::Blob:
        break;
    }
    throw semhost::Error(where + ": pin " + std::to_string(pin.index) + " '" + pin.name + "' is a " +
                         std::string(semhost::pinTypeName(pin.type)) + " pin, which no LV2 port carries");
}

std::int32_t readInt(const semhost::Bytes& bytes) noexcept
{
    std::int32_t value = 0;
    if (bytes.size() >= sizeof value)
        std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

} // namespace

std::string pluginUri(std::string_view pack, std::string_view identifier)
{
    return "urn:orvex:" + percentEncoded(pack) + ":" + percentEncoded(identifier);
}

std::vector<Plugin> plugins(const semhost::PackDescription& description)
{
    std::vector<Plugin> result;
    std::set<std::string> fileNames;
    for (const auto& module : description.modules)
    {
        if (module.subtype != 0)
            continue;
        Plugin plugin;
        plugin.uri = pluginUri(description.pack, module.identifier);
        plugin.identifier = module.identifier;
        plugin.name = module.name;
        plugin.fileName = identifierOf(module.identifier) + ".ttl";
        if (!fileNames.insert(plugin.fileName).second)
            throw semhost::Error("modules '" + module.identifier + "' and another one would share the file " +
                                 plugin.fileName);
        std::set<std::string> symbols;
        for (const auto& pin : module.listedPins())
        {
            Port port;
            port.index = static_cast<std::uint32_t>(plugin.ports.size());
            port.kind = kindOf(pin, "module '" + module.identifier + "'");
            port.symbol = identifierOf(pin.name);
            if (!symbols.insert(port.symbol).second)
            {
                port.symbol += "_" + std::to_string(pin.index);
                symbols.insert(port.symbol);
            }
            port.pin = pin;
            plugin.ports.push_back(std::move(port));
        }
        result.push_back(std::move(plugin));
    }
    return result;
}

std::int32_t pinValue(const semhost::PinDescription& pin, float value, std::uint8_t* bytes) noexcept
{
    switch (pin.type)
    {
    case semhost::PinType::Bool:
        bytes[0] = value > 0.0f ? 1 : 0;
        return 1;
    case semhost::PinType::Int:
    case semhost::PinType::List:
    {
        const auto fallback = readInt(pin.defaultValue);
        std::int32_t number = fallback;
        if (std::isnan(value) || value == static_cast<float>(fallback))
            number = fallback;
        else if (value >= 2147483648.0f)
            number = std::numeric_limits<std::int32_t>::max();
        else if (value < -2147483648.0f)
            number = std::numeric_limits<std::int32_t>::min();
        else
            number = static_cast<std::int32_t>(std::nearbyint(value));
        std::memcpy(bytes, &number, sizeof number);
        return sizeof number;
    }
    case semhost::PinType::Float:
    case semhost::PinType::Audio:
    case semhost::PinType::Text:
    case semhost::PinType::Blob:
        break;
    }
    std::memcpy(bytes, &value, sizeof value);
    return sizeof value;
}

float portValue(const semhost::PinDescription& pin, const std::uint8_t* bytes, std::int32_t size) noexcept
{
    switch (pin.type)
    {
    case semhost::PinType::Bool: // one byte, or four read as an int, as the host library reads it
        if (size == sizeof(std::int32_t))
        {
            std::int32_t number = 0;
            std::memcpy(&number, bytes, sizeof number);
            return number != 0 ? 1.0f : 0.0f;
        }
        return size == 1 && bytes[0] != 0 ? 1.0f : 0.0f;
    case semhost::PinType::Int:
    case semhost::PinType::List:
        if (size == sizeof(std::int32_t))
        {
            std::int32_t number = 0;
            std::memcpy(&number, bytes, sizeof number);
            return static_cast<float>(number);
        }
        return 0.0f;
    case semhost::PinType::Float:
    case semhost::PinType::Audio:
    case semhost::PinType::Text:
    case semhost::PinType::Blob:
        break;
    }
    float number = 0.0f;
    if (size == sizeof number)
        std::memcpy(&number, bytes, sizeof number);
    return number;
}

} // namespace orvex_lv2
