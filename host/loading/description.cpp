/*
 * Reads a pack's JSON description into a PackDescription, throwing Error at the first rule it
 * finds broken, and answers lookups of modules and pins in the result. loadDescription takes the
 * text from a file and hands it to parseDescription, which has readModule read each module, and
 * that has readPin read each pin. The string passed down as the place grows at each level, so that
 * an error tells where in the document it arose. Order matters inside a module and a pin: later
 * steps check themselves against fields that earlier ones have filled. The readers share no state
 * beyond what they pass and return.
 */
#include "semhost/description.h"

#include "semhost/error.h"
#include "semhost/json_reader.h"
#include "semhost/limits.h"
#include "semhost/utf.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>

namespace semhost
{

namespace
{

using nlohmann::json;

// Accepts JSON integers only, so 3.0 is refused although its value is whole. The range is tested
// in 64 bits and the value narrowed last, so nothing is cut off unnoticed.
std::int32_t readInt32(const json& value, const std::string& where)
{
    if (!value.is_number_integer())
        throw Error(where + " must be an integer");
    const auto wide = value.get<std::int64_t>();
    // An unsigned number above the signed 64-bit range would wrap in `wide`: 18446744073709551615
    // would arrive as -1 and pass the test below. It is therefore compared unsigned first.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max())
        throw Error(where + " is out of range");
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
        throw Error(where + " is out of range");
    return static_cast<std::int32_t>(wide);
}

// The array's length is deduced from the argument, so a list of allowed words can grow without a
// change here. The words a and b come out as "a", "b".
template <std::size_t count>
std::string quotedList(const std::string_view (&names)[count])
{
    std::string list;
    for (const auto name : names)
        list += (list.empty() ? "\"" : ", \"") + std::string(name) + "\"";
    return list;
}

// For keys that must be present. The reference points into `object` and lives no longer than it. A
// key whose value is null counts as present; it is the caller's type check that refuses it.
const json& member(const json& object, const char* key, const std::string& where)
{
    const auto found = object.find(key);
    if (found == object.end())
        throw Error(where + " has no \"" + key + "\"");
    return *found;
}

// An empty string passes; callers that need text test for it themselves.
std::string readString(const json& value, const std::string& where)
{
    if (!value.is_string())
        throw Error(where + " must be a string");
    const auto text = value.get<std::string>();
    toUtf16(text); // rejects malformed UTF-8 here rather than at first use
    return text;
}

// Encodes a JSON value as the bytes of the pin's type. The type, and for a list pin the items,
// must be filled in beforehand. It serves both a pin's "default" and the values under
// "settleWith". Errors thrown by parseValue and parseHex do not carry `where`, as they are not
// given it.
Bytes readDefault(const PinDescription& pin, const json& value, const std::string& where)
{
    switch (pin.type)
    {
    case PinType::Audio:
    case PinType::Float:
        if (value.is_number())
        {
            // Read by the command line's rule, so that a default the command line would refuse (1e39,
            // which a float cannot hold) is refused here too rather than turning into inf.
            char text[32];
            // to_chars writes the shortest text that reads back as the same double, at most 24
            // characters, so the buffer cannot run out and the error code needs no test. It adds
            // no terminating null, which is why the length is taken from written.ptr.
            const auto written = std::to_chars(text, text + sizeof text, value.get<double>());
            return parseValue(PinType::Float,
                              std::string_view(text, static_cast<std::size_t>(written.ptr - text)));
        }
        if (value.is_string()) // nan, inf, -inf, which JSON numbers cannot hold
            return parseValue(PinType::Float, value.get<std::string>());
        throw Error(where + " must be a number");
    case PinType::Int:
        return intBytes(readInt32(value, where));
    case PinType::List:
    {
        if (value.is_string()) // an item's text, as the command line takes it
        {
            // With the items Sine and Saw, "Saw" gives index 1. Of two equal items the first wins.
            // A string is compared with the texts only, so "1" is not taken as an index.
            const auto text = value.get<std::string>();
            for (std::size_t i = 0; i < pin.items.size(); ++i)
                if (pin.items[i] == text)
                    return intBytes(static_cast<std::int32_t>(i));
            throw Error(where + " " + quoteValue(text) + " is not one of the pin's items");
        }
        const auto index = readInt32(value, where);
        // The sign is tested before the cast: as a size_t, -1 would be a huge number, and the
        // message is meant for both ends of the range.
        if (index < 0 || static_cast<std::size_t>(index) >= pin.items.size())
            throw Error(where + " is not an index of the pin's items");
        return intBytes(index);
    }
    case PinType::Bool:
        if (!value.is_boolean())
            throw Error(where + " must be true or false");
        return boolBytes(value.get<bool>());
    case PinType::Text:
        return textBytes(toUtf16(readString(value, where)));
    case PinType::Blob:
        return parseHex(readString(value, where));
    }
    // Each case above returns or throws, so this is reached only by a type value that has no case.
    return {};
}

// Reads one end of a pin's range, or gives nullopt when the key is absent. Absence is tested
// before the pin's type, so that pins which cannot have a range pass as long as they do not ask
// for one.
std::optional<double> readBound(const json& entry, const char* key, const PinDescription& pin,
                                const std::string& where)
{
    const auto found = entry.find(key);
    if (found == entry.end())
        return std::nullopt;
    const std::string context = where + " \"" + key + "\"";
    if (pin.type != PinType::Audio && pin.type != PinType::Float && pin.type != PinType::Int)
        throw Error(where + " has \"" + key + "\" but is not an audio, float or int pin");
    // is_number must come first: get<double> on a string would throw the JSON library's own
    // exception instead of an Error that names the place.
    if (!found->is_number() || !std::isfinite(found->get<double>()))
        throw Error(context + " must be a finite number");
    const auto bound = found->get<double>();
    // A double holds every 32-bit integer exactly, so these comparisons lose nothing. For an int
    // pin 2.5 is refused by the floor test and 2147483648 by the upper limit.
    if (pin.type == PinType::Int &&
        (bound != std::floor(bound) || bound < std::numeric_limits<std::int32_t>::min() ||
         bound > std::numeric_limits<std::int32_t>::max()))
        throw Error(context + " must be a 32-bit integer");
    return bound;
}

// The default must lie in the range, so that a host offering the range can offer the default too.
void readRange(const json& entry, PinDescription& pin, const std::string& where)
{
    // Needs pin.type and pin.defaultValue already set. Either bound may stand alone, and equal
    // bounds are accepted.
    pin.minimum = readBound(entry, "minimum", pin, where);
    pin.maximum = readBound(entry, "maximum", pin, where);
    if (pin.minimum && pin.maximum && !(*pin.minimum <= *pin.maximum))
        throw Error(where + " \"minimum\" is above \"maximum\"");
    // Without bounds there is nothing to compare, so a default of nan or inf stays allowed on such
    // a pin.
    if (!pin.minimum && !pin.maximum)
        return;
    double value = 0.0;
    // Bounds exist only on audio, float and int pins, so a float and a 32-bit integer are the only
    // decoded kinds looked for.
    if (const auto decoded = decodeValue(pin.type, pin.defaultValue))
    {
        if (const auto* number = std::get_if<float>(&*decoded))
            value = *number;
        else if (const auto* integer = std::get_if<std::int32_t>(&*decoded))
            value = *integer;
    }
    // The comparisons are written negated because every comparison with nan is false: a default of
    // nan thus fails against either bound, where a plain `value < minimum` would let it through. A
    // pin without "default" is held to this too, with its initial value.
    if ((pin.minimum && !(value >= *pin.minimum)) || (pin.maximum && !(value <= *pin.maximum)))
        throw Error(where + " \"default\" lies outside \"minimum\" .. \"maximum\"");
}

// Reads one pin, in the order its checks depend on: type, items, default, range, scale. Keys it
// does not look for are ignored. readModule also uses it for the pin that stands for a range of
// on-demand pins.
PinDescription readPin(const json& entry, const std::string& where)
{
    if (!entry.is_object())
        throw Error(where + " must be an object");
    PinDescription pin;
    pin.index = readInt32(member(entry, "index", where), where + " \"index\"");
    if (pin.index < 0 || pin.index > maximumPinIndex)
        throw Error(where + " \"index\" must be 0 to " + std::to_string(maximumPinIndex));
    pin.name = readString(member(entry, "name", where), where + " \"name\"");
    if (pin.name.empty())
        throw Error(where + " \"name\" must not be empty");

    const auto direction = readString(member(entry, "direction", where), where + " \"direction\"");
    if (direction == "in")
        pin.direction = PinDirection::In;
    else if (direction == "out")
        pin.direction = PinDirection::Out;
    else
        throw Error(where + " \"direction\" must be \"in\" or \"out\", not \"" + cutValue(direction) + "\"");

    try
    {
        // parsePinType sees only the word itself, so the place is put in front of its message in
        // the handler below.
        pin.type = parsePinType(readString(member(entry, "type", where), where + " \"type\""));
    }
    catch (const Error& error)
    {
        throw Error(where + ": " + error.what());
    }

    // Items and the list type require each other: either without the other is an error. This comes
    // before the default, which may name an item or give its index.
    if (const auto items = entry.find("items"); items != entry.end())
    {
        if (pin.type != PinType::List)
            throw Error(where + " has \"items\" but is not a list pin");
        if (!items->is_array())
            throw Error(where + " \"items\" must be an array of strings");
        for (const auto& item : *items)
            pin.items.push_back(readString(item, where + " item"));
    }
    else if (pin.type == PinType::List)
        throw Error(where + " is a list pin without \"items\"");

    if (const auto value = entry.find("default"); value != entry.end())
    {
        try
        {
            pin.defaultValue = readDefault(pin, *value, where + " \"default\"");
        }
        catch (const Error& error)
        {
            const std::string message = error.what();
            // rfind from position 0 asks whether the message starts with `where`. One from
            // readInt32 or readString already does and is kept; one from parseValue or parseHex
            // gets the place put in front, so the place does not appear twice.
            throw Error(message.rfind(where, 0) == 0 ? message : where + " \"default\": " + message);
        }
    }
    else
        pin.defaultValue = initialValue(pin.type);

    // "audio" is accepted but sets nothing, so writing it out means the same as leaving the key
    // away.
    if (const auto signal = entry.find("signal"); signal != entry.end())
    {
        if (pin.type != PinType::Audio)
            throw Error(where + " has \"signal\" but is not an audio pin");
        const auto kind = readString(*signal, where + " \"signal\"");
        if (kind == "control")
            pin.controlSignal = true;
        else if (kind != "audio")
            throw Error(where + " \"signal\" must be \"audio\" or \"control\", not \"" + cutValue(kind) +
                        "\"");
    }
    // Must follow the default, which it checks, and precede "scale", which relies on the bounds it
    // sets.
    readRange(entry, pin, where);
    if (const auto unit = entry.find("unit"); unit != entry.end())
    {
        if (pin.type != PinType::Audio && pin.type != PinType::Float && pin.type != PinType::Int)
            throw Error(where + " has \"unit\" but is not an audio, float or int pin");
        pin.unit = readString(*unit, where + " \"unit\"");
        if (std::find(std::begin(pinUnits), std::end(pinUnits), pin.unit) == std::end(pinUnits))
            throw Error(where + " \"unit\" " + quoteValue(pin.unit) + " is none of " + quotedList(pinUnits));
    }
    // The pin's type is not tested here. A logarithmic pin needs both bounds, and readBound grants
    // those to numeric pins only, so a logarithmic bool or text pin cannot arise. A range of 20 to
    // 20000 passes; one of 0 to 1 does not.
    if (const auto scale = entry.find("scale"); scale != entry.end())
    {
        const auto kind = readString(*scale, where + " \"scale\"");
        if (kind == "logarithmic")
            pin.logarithmic = true;
        else if (kind != "linear")
            throw Error(where + " \"scale\" must be \"linear\" or \"logarithmic\", not \"" + cutValue(kind) +
                        "\"");
        // A ratio scale has no zero: the control would have nowhere to start.
        if (pin.logarithmic && !(pin.minimum && *pin.minimum > 0.0 && pin.maximum))
            throw Error(where + " is logarithmic but has no positive \"minimum\" and a \"maximum\"");
    }
    if (const auto role = entry.find("role"); role != entry.end())
    {
        const auto kind = readString(*role, where + " \"role\"");
        if (kind != "enable")
            throw Error(where + " \"role\" must be \"enable\", not \"" + cutValue(kind) + "\"");
        // The type and direction are already known here, so the role can be refused on a pin that
        // could not serve as a switch set from outside.
        if (pin.type != PinType::Bool || pin.direction != PinDirection::In)
            throw Error(where + " has \"role\": \"enable\" but is not a bool input");
        pin.enables = true;
    }
    return pin;
}

// Reads one module. Pins come before on-demand pins and validation hints, since both are checked
// against the finished pin list.
ModuleDescription readModule(const json& entry, const std::string& where)
{
    if (!entry.is_object())
        throw Error(where + " must be an object");
    ModuleDescription module;
    module.identifier = readString(member(entry, "identifier", where), where + " \"identifier\"");
    // From here on messages give the identifier as well as the module's position, which is easier
    // to find in a long description.
    const std::string named = where + " " + quoteValue(module.identifier);
    module.subtype = readInt32(member(entry, "subtype", named), named + " \"subtype\"");
    if (module.subtype < 0 || module.subtype > 2)
        throw Error(named + " \"subtype\" must be 0, 1 or 2");
    if (const auto name = entry.find("name"); name != entry.end())
        module.name = readString(*name, named + " \"name\"");
    else
        module.name = module.identifier;
    if (const auto kind = entry.find("class"); kind != entry.end())
    {
        module.moduleClass = readString(*kind, named + " \"class\"");
        if (std::find(std::begin(moduleClasses), std::end(moduleClasses), module.moduleClass) ==
            std::end(moduleClasses))
            throw Error(named + " \"class\" " + quoteValue(module.moduleClass) + " is none of " +
                        quotedList(moduleClasses));
    }
    if (const auto note = entry.find("note"); note != entry.end())
    {
        module.note = readString(*note, named + " \"note\"");
        if (module.note.empty() || module.note.find_first_of("\n\r\t") != std::string::npos)
            throw Error(named + " \"note\" must be one line of text");
    }
    if (const auto inputs = entry.find("audioInputs"); inputs != entry.end())
    {
        module.audioInputs = readInt32(*inputs, named + " \"audioInputs\"");
        // Keeps an explicit 0 apart from an absent key, which audioInputs alone could not show.
        module.hasAudioInputs = true;
        if (module.audioInputs < 0 || module.audioInputs > maximumAudioInputs)
            throw Error(named + " \"audioInputs\" must be 0 to " + std::to_string(maximumAudioInputs));
    }

    const auto& pins = member(entry, "pins", named);
    if (!pins.is_array())
        throw Error(named + " \"pins\" must be an array");
    // Both sets span the whole module: a repeated index or name would make the lookups below
    // return the first pin and hide the second. Names are compared exactly, so Gain and gain are
    // two pins.
    std::set<std::int32_t> indices;
    std::set<std::string> names;
    for (std::size_t i = 0; i < pins.size(); ++i)
    {
        auto pin = readPin(pins[i], named + " pin " + std::to_string(i));
        if (!indices.insert(pin.index).second)
            throw Error(named + " lists pin index " + std::to_string(pin.index) + " twice");
        if (!names.insert(pin.name).second)
            throw Error(named + " lists pin name " + quoteValue(pin.name) + " twice");
        module.pins.push_back(std::move(pin));
    }

    // One description stands for every index from "first" to "last", both included.
    if (const auto onDemand = entry.find("onDemandPins"); onDemand != entry.end())
    {
        const std::string context = named + " \"onDemandPins\"";
        if (!onDemand->is_object())
            throw Error(context + " must be an object");
        OnDemandPins made;
        made.first = readInt32(member(*onDemand, "first", context), context + " \"first\"");
        made.last = readInt32(member(*onDemand, "last", context), context + " \"last\"");
        if (made.first < 0 || made.last < made.first)
            throw Error(context + " must have 0 <= \"first\" <= \"last\"");
        // Name, direction, type and default are read as those of any pin.
        auto pin = *onDemand;
        // The JSON is copied so that it can be reshaped into an ordinary pin entry for readPin.
        // "index" is set to `first`, replacing whatever the entry held under that key, because
        // readPin insists on one. As a result `first` is also held to maximumPinIndex.
        pin.erase("first");
        pin.erase("last");
        pin["index"] = made.first;
        made.pin = readPin(pin, context);
        if (made.pin.type == PinType::Audio)
            throw Error(context + " cannot be audio pins");
        // An index must belong either to a listed pin or to the range. With 10 to 19, a listed pin
        // 19 is refused and a listed pin 20 is accepted.
        for (const auto& listed : module.pins)
            if (listed.index >= made.first && listed.index <= made.last)
                throw Error(context + " overlap listed pin " + std::to_string(listed.index));
        module.onDemandPins = std::move(made);
    }

    if (const auto hints = entry.find("validate"); hints != entry.end())
    {
        const std::string context = named + " \"validate\"";
        if (!hints->is_object())
            throw Error(context + " must be an object");
        // Unlike elsewhere in a module, each key is visited and an unknown one is refused, so a
        // misspelt hint cannot be silently without effect.
        for (const auto& [key, value] : hints->items())
        {
            if (key == "settles" || key == "finiteOutputs" || key == "echoEnds")
            {
                // Tested before the assignment below, in which the nested conditional yields a
                // reference to the one field that `key` names.
                if (!value.is_boolean())
                    throw Error(context + " \"" + key + "\" must be true or false");
                (key == "settles"         ? module.validation.settles
                 : key == "finiteOutputs" ? module.validation.finiteOutputs
                                          : module.validation.echoEnds) = value.get<bool>();
            }
            else if (key == "settleWith")
            {
                if (!value.is_object())
                    throw Error(context + " \"settleWith\" must be an object of pin names and values");
                for (const auto& [pinName, pinValue] : value.items())
                {
                    // findPin also takes an index written as text, so a key may be a pin's name or
                    // its number. Only listed pins are searched; an on-demand pin cannot be named
                    // here.
                    const auto& pin = findPin(module.pins, pinName, module.identifier);
                    if (pin.direction != PinDirection::In || pin.type == PinType::Audio)
                        throw Error(context + " \"settleWith\" names " + quoteValue(pinName) +
                                    ", which is not a control input");
                    // The pin is stored by index and the value as encoded bytes, so whoever
                    // applies the hint needs neither the JSON nor the name.
                    module.validation.settleWith.emplace_back(
                        pin.index,
                        readDefault(pin, pinValue, context + " \"settleWith\" " + quoteValue(pinName)));
                }
            }
            else
                throw Error(context + " has the unknown key \"" + cutValue(key) + "\"");
        }
    }
    return module;
}

} // namespace

// Returns a copy of the described pins followed by the module's numbered audio inputs. The
// argument replaces the described count rather than adding to it; 0 or less appends none.
std::vector<PinDescription> ModuleDescription::listedPins(std::optional<std::int32_t> extraAudioInputs) const
{
    auto listed = pins;
    std::int32_t next = 0;
    // Pins may be listed in any order, so the highest index is searched for instead of taking the
    // last one. Pins 0, 5 and 2 put the first added input at 6; with no pins it gets 0.
    for (const auto& pin : pins)
        next = std::max(next, pin.index + 1);
    const auto count = extraAudioInputs.value_or(audioInputs);
    for (std::int32_t k = 0; k < count; ++k)
    {
        PinDescription input;
        input.index = next + k;
        input.name = "Input " + std::to_string(k + 1);
        input.direction = PinDirection::In;
        input.type = PinType::Audio;
        input.defaultValue = floatBytes(0.0f);
        listed.push_back(std::move(input));
    }
    return listed;
}

// The whole range shares one description, so its own index stays at `first`: with a range of 10 to
// 19, asking for 12 returns a pin whose index reads 10. Callers must keep the index they asked
// for.
const PinDescription* ModuleDescription::onDemandPin(std::int32_t index) const
{
    if (!onDemandPins || index < onDemandPins->first || index > onDemandPins->last)
        return nullptr;
    return &onDemandPins->pin;
}

// Without a subtype the first module with the identifier is returned, in the description's order.
// The pointer refers into `modules` and does not survive a change to that vector.
const ModuleDescription* PackDescription::find(std::string_view identifier,
                                               std::optional<std::int32_t> subtype) const
{
    for (const auto& module : modules)
        if (module.identifier == identifier && (!subtype || module.subtype == *subtype))
            return &module;
    return nullptr;
}

// `source` is not opened here: it only labels messages and is kept in the result, so text from
// anywhere can be parsed.
PackDescription parseDescription(std::string_view text, const std::string& source)
{
    const auto document = readJson<json>(text, source);
    if (!document.is_object())
        throw Error(source + ": the description must be a JSON object");

    PackDescription description;
    description.source = source;
    description.pack = readString(member(document, "pack", source), source + ": \"pack\"");
    if (const auto version = document.find("version"); version != document.end())
        description.version = readString(*version, source + ": \"version\"");
    const auto& modules = member(document, "modules", source);
    if (!modules.is_array())
        throw Error(source + ": \"modules\" must be an array");
    // An identifier may appear again with another subtype; only the pair must be unique.
    std::set<std::pair<std::string, std::int32_t>> described;
    for (std::size_t i = 0; i < modules.size(); ++i)
    {
        auto module = readModule(modules[i], source + ": module " + std::to_string(i));
        // emplace copies the identifier, so the message can still use it, and the module is moved
        // away only after this test.
        if (!described.emplace(module.identifier, module.subtype).second)
            throw Error(source + ": module " + quoteValue(module.identifier) + " (subtype " +
                        std::to_string(module.subtype) + ") is described twice");
        description.modules.push_back(std::move(module));
    }
    return description;
}

PackDescription loadDescription(const std::filesystem::path& path)
{
    // A FIFO or a device would be read for ever; only a regular file of a sane size is a description.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw Error("cannot read the description " + path.string() + ": not a regular file");
    const auto size = std::filesystem::file_size(path, error);
    // `error` is tested first because on failure file_size returns the largest possible value,
    // which is no real size. Such a failure gets the same message as a file that is too large.
    if (error || size > maximumDescriptionBytes)
        throw Error("cannot read the description " + path.string() + ": larger than " +
                    std::to_string(maximumDescriptionBytes / (1024 * 1024)) + " MB");
    // Binary mode keeps the bytes as they are; text mode would translate line ends on Windows.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Error("cannot read the description " + path.string());
    std::ostringstream text;
    text << file.rdbuf();
    return parseDescription(text.str(), path.string());
}

// Returns the first match or null. The pointer refers into `pins`, so the vector must outlive it
// and not be changed meanwhile.
const PinDescription* findPinByIndex(const std::vector<PinDescription>& pins, std::int32_t index)
{
    for (const auto& pin : pins)
        if (pin.index == index)
            return &pin;
    return nullptr;
}

const PinDescription* findPinByName(const std::vector<PinDescription>& pins, std::string_view name)
{
    for (const auto& pin : pins)
        if (pin.name == name)
            return &pin;
    return nullptr;
}

// The whole text must be a decimal number: "12" gives 12, while "12a", "+3", " 3" and a number too
// large for 32 bits give nullopt. "-1" does parse, and it is left to the lookup to find no such
// pin.
std::optional<std::int32_t> parsePinIndex(std::string_view text)
{
    std::int32_t index = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), index);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return index;
}

// A name wins over an index: if pin 7 is named "3", then "3" finds pin 7 even when there is a pin
// 3. The reference points into `pins`, so do not keep it after passing a temporary such as the
// result of listedPins.
const PinDescription& findPin(const std::vector<PinDescription>& pins, std::string_view nameOrIndex,
                              std::string_view moduleIdentifier)
{
    if (const auto* named = findPinByName(pins, nameOrIndex))
        return *named;
    if (const auto index = parsePinIndex(nameOrIndex))
        if (const auto* indexed = findPinByIndex(pins, *index))
            return *indexed;
    // Reached only when both lookups fail; the message then offers each pin's index and name to
    // choose from.
    MessageList known;
    for (const auto& pin : pins)
        known.add(std::to_string(pin.index) + " " + quoteValue(pin.name));
    throw Error("module " + quoteValue(moduleIdentifier) + " has no pin " + quoteValue(nameOrIndex) +
                " (pins: " + (known.empty() ? "none" : known.text()) + ")");
}

// For callers that hold a number already. It never consults names, so a pin named "3" cannot stand
// in for pin 3 as it can in findPin.
const PinDescription& pinWithIndex(const std::vector<PinDescription>& pins, std::int32_t index,
                                   std::string_view moduleIdentifier)
{
    if (const auto* pin = findPinByIndex(pins, index))
        return *pin;
    throw Error("module " + quoteValue(moduleIdentifier) + " has no pin " + std::to_string(index));
}

std::string pinLabel(const PinDescription& pin)
{
    return "pin " + std::to_string(pin.index) + " " + quoteValue(pin.name);
}

} // namespace semhost
