/*
 * Turns a pack description into LV2 plug-ins and ports, and converts values between a port's float
 * and a pin's bytes. plugins() takes each module's listed pins and derives a kind, a symbol and,
 * for control and CV inputs, a range. The resulting Port keeps its pin, and pinValue later reads
 * both the port's default and the pin's own default bytes, so setRange and pinValue have to change
 * together. portValue goes the other way and serves twice: for defaults while ports are built, and
 * for control outputs during a run. The building half allocates and may throw; the two conversions
 * work on their arguments alone, without allocating or throwing.
 */
#include "lv2_ports.h"

#include "semhost/error.h"

#include <algorithm>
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
        // The unsigned value matters for bytes above 127: where char is signed, the shift below
        // would give a negative index into digits. Byte 0xE9 splits into 14 and 9 and becomes %E9.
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
    // A closing bracket or space leaves a separator at the end: "Gain (dB)" reaches this point as
    // gain_db_ and leaves as gain_db.
    while (!word.empty() && word.back() == '_')
        word.pop_back();
    // Text without a letter or digit becomes "_", and "2nd" becomes "_2nd".
    if (word.empty() || (word[0] >= '0' && word[0] <= '9'))
        word = "_" + word;
    return word;
}

// The type decides first; only an audio pin with a control signal also depends on the form and the
// direction. `where` serves the error message alone.
PortKind kindOf(const semhost::PinDescription& pin, Form form, const std::string& where)
{
    switch (pin.type)
    {
    case semhost::PinType::Audio:
        if (!pin.controlSignal)
            return PortKind::Audio;
        if (form == Form::CV)
            return PortKind::CV;
        // A control signal that a module sends changes per sample: only an audio port carries it.
        return pin.direction == semhost::PinDirection::In ? PortKind::Control : PortKind::Audio;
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
    // Fewer than four bytes, such as a missing default, read as 0.
    if (bytes.size() >= sizeof value)
        std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

float pinDefault(const semhost::PinDescription& pin)
{
    return portValue(pin, pin.defaultValue.data(), static_cast<std::int32_t>(pin.defaultValue.size()));
}

// What a control or CV input offers. An int whose range reaches past the integers a float holds is a
// bit pattern rather than an amount (a seed): its port takes the patterns 0 .. 2^24 - 1, each of them
// exactly, and a default outside those stands in as its low 24 bits.
void setRange(Port& port)
{
    const auto& pin = port.pin;
    // Set for every type up front; only the wide-range int case below replaces it.
    port.defaultValue = pinDefault(pin);
    switch (pin.type)
    {
    case semhost::PinType::Bool:
        port.minimum = 0.0f;
        port.maximum = 1.0f;
        return;
    case semhost::PinType::List:
        port.minimum = 0.0f;
        // The test for an empty list keeps the unsigned size() - 1 from wrapping round. Three
        // items give 0 to 2.
        port.maximum = static_cast<float>(pin.items.empty() ? 0 : pin.items.size() - 1);
        return;
    case semhost::PinType::Int:
    {
        // Bounds of exactly -2^24 and 2^24 still count as an ordinary amount and take the plain
        // minimum and maximum at the end.
        const bool beyond = (pin.minimum && *pin.minimum < -exactIntegerLimit) ||
                            (pin.maximum && *pin.maximum > exactIntegerLimit);
        if (!beyond)
            break;
        port.minimum = static_cast<float>(std::max(pin.minimum.value_or(0.0), 0.0));
        port.maximum = static_cast<float>(std::min(pin.maximum.value_or(exactIntegerLimit - 1.0),
                                                   static_cast<double>(exactIntegerLimit) - 1.0));
        const auto wanted = readInt(pin.defaultValue);
        // With a pin default of 16777217 and no minimum, the float is 16777216, above the maximum
        // of 16777215, so the port's default becomes 1. The second test catches a default of more
        // than four bytes, which portValue takes as 0 but readInt reads.
        if (!(port.defaultValue >= *port.minimum && port.defaultValue <= *port.maximum) ||
            static_cast<double>(port.defaultValue) != wanted)
            port.defaultValue = static_cast<float>(static_cast<std::uint32_t>(wanted) & 0xFFFFFFu);
        return;
    }
    case semhost::PinType::Float:
    case semhost::PinType::Audio:
    case semhost::PinType::Text:
    case semhost::PinType::Blob:
        break;
    }
    if (pin.minimum)
        port.minimum = static_cast<float>(*pin.minimum);
    if (pin.maximum)
        port.maximum = static_cast<float>(*pin.maximum);
}

} // namespace

std::string pluginUri(std::string_view pack, std::string_view identifier, Form form)
{
    // Encoding turns a ':' or '#' inside a name into %3A or %23, so the first '#' in the URI is
    // the one that starts the fragment. groupsOf in make_bundle_ttl.cpp cuts the URI there.
    return "urn:orvex:" + percentEncoded(pack) + ":" + percentEncoded(identifier) +
           (form == Form::CV ? "#cv" : "");
}

std::vector<Plugin> plugins(const semhost::PackDescription& description)
{
    std::vector<Plugin> result;
    std::set<std::string> fileNames;
    for (const auto& module : description.modules)
    {
        if (module.subtype != 0)
            continue;
        const auto pins = module.listedPins();
        const bool hasControlSignals = std::any_of(
            pins.begin(), pins.end(),
            [](const auto& pin) { return pin.type == semhost::PinType::Audio && pin.controlSignal; });
        for (const auto form : {Form::Knobs, Form::CV})
        {
            if (form == Form::CV && !hasControlSignals)
                continue;
            Plugin plugin;
            plugin.form = form;
            plugin.uri = pluginUri(description.pack, module.identifier, form);
            plugin.identifier = module.identifier;
            plugin.name = form == Form::CV ? module.name + " (CV)" : module.name;
            plugin.moduleClass = module.moduleClass;
            plugin.fileName = identifierOf(module.identifier) + (form == Form::CV ? "_cv" : "") + ".ttl";
            // The set spans the whole pack and both forms. Identifiers that differ only in case or
            // punctuation collide, and so does a module "x cv" with the CV form of "x": both give
            // x_cv.ttl.
            if (!fileNames.insert(plugin.fileName).second)
                throw semhost::Error("modules '" + module.identifier +
                                     "' and another one would share the file " + plugin.fileName);
            std::set<std::string> symbols;
            for (const auto& pin : pins)
            {
                Port port;
                // LV2 port numbers run from 0 without gaps, and the bridge uses them as positions
                // in its own port list. The pin's own number stays in port.pin.index, which is
                // what the module is addressed by.
                port.index = static_cast<std::uint32_t>(plugin.ports.size());
                port.kind = kindOf(pin, form, "module '" + module.identifier + "'");
                port.symbol = identifierOf(pin.name);
                if (!symbols.insert(port.symbol).second)
                {
                    // A second pin named "Gain", with pin index 4, gets the symbol gain_4.
                    port.symbol += "_" + std::to_string(pin.index);
                    symbols.insert(port.symbol);
                }
                // Must come before the range: input() and setRange both read port.pin.
                port.pin = pin;
                // An input of kind Audio keeps the default 0.0, so the bridge feeds it silence
                // while it is unconnected.
                if (port.input() && port.kind != PortKind::Audio)
                    setRange(port);
                plugin.ports.push_back(std::move(port));
            }
            result.push_back(std::move(plugin));
        }
    }
    return result;
}

std::int32_t pinValue(const Port& port, float value, std::uint8_t* bytes) noexcept
{
    const auto& pin = port.pin;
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
        if (std::isnan(value) || value == port.defaultValue)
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
    // Float and audio pins take the float's bits as they are, without clamping to the port's
    // range.
    std::memcpy(bytes, &value, sizeof value);
    return sizeof value;
}

float portValue(const semhost::PinDescription& pin, const std::uint8_t* bytes, std::int32_t size) noexcept
{
    switch (pin.type)
    {
    case semhost::PinType::Bool: // one byte, or four read as an int, as the host library reads it
        // All four bytes count: an int of 256 is true although its lowest byte is 0.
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
            // Beyond 2^24 this rounds to the nearest float: 16777217 is shown as 16777216.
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
    // `bytes` is read only when the size fits, so an empty default gives 0.0. Text and blob pins
    // never become ports, since kindOf throws for them.
    if (size == sizeof number)
        std::memcpy(&number, bytes, sizeof number);
    return number;
}

} // namespace orvex_lv2
