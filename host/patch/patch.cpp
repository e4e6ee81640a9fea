// Reading and checking a patch file. Every fault is reported with its place in the file, written as
// the path of keys that leads to it ("connections[2].to"), so that a user can find it.
#include "semhost/patch.h"

#include "semhost/error.h"
#include "semhost/json_reader.h"
#include "semhost/limits.h"
#include "semhost/utf.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace semhost
{

namespace
{

using Json = nlohmann::ordered_json;

// Far beyond any patch a person writes, and low enough that no count overflows.
constexpr std::size_t maximumModules = 100000;

// A place in the file, written out only when a message names it: most places are never shown, and a
// patch may hold a million events.
class Place
{
public:
    // A Place owns no text. The pointer has to stay valid while the Place is in use, which holds
    // for the string literals passed here.
    Place(const char* text) : text_(text) {}
    // Keeps the address of the string, not a copy. A temporary such as `where + ".file"` lives
    // until the end of the call it is passed to, which is long enough; a Place held in a local
    // variable needs a named string behind it, as eventsWhere is in readModuleValues.
    Place(const std::string& text) : string_(&text) {}
    // `base` + "[index]" + `suffix`, as "modules.a.events[12].at".
    Place(const std::string& base, std::size_t index, const char* suffix = "")
        : string_(&base), index_(index), suffix_(suffix), indexed_(true)
    {
    }

    std::string text() const
    {
        // A Place made from a std::string has string_ set, and that wins over text_. With base
        // "modules.a.events", index 12 and suffix ".at" the result is "modules.a.events[12].at";
        // without an index the base is returned as it is.
        std::string text = string_ ? *string_ : std::string(text_);
        if (indexed_)
            text += "[" + std::to_string(index_) + "]" + suffix_;
        return text;
    }

private:
    const char* text_ = "";
    const std::string* string_ = nullptr;
    std::size_t index_ = 0;
    const char* suffix_ = "";
    bool indexed_ = false;
};

// Checks single JSON values and converts them. Each check that does not hold ends in fail(), so a
// caller may use the returned value without testing it again. It holds only the source name and no
// state of the load.
class Reader
{
public:
    explicit Reader(std::string source) : source_(std::move(source)) {}

    // Marked noreturn so that functions returning a value may end in a call to it, as pinOf and
    // pinValue do. Do not give it a path that returns: the callers go on as if the check had held.
    [[noreturn]] void fail(const Place& at, const std::string& message) const
    {
        const auto where = at.text();
        // Leaves out whichever part is empty, so no message starts with a stray colon. Source
        // "a.json" and place "rate" give "a.json: rate: ...", the root's empty place gives
        // "a.json: ...", and the empty source of patchSignal leaves just the place.
        std::string place = source_.empty() ? where : where.empty() ? source_ : source_ + ": " + where;
        throw Error((place.empty() ? "" : place + ": ") + message);
    }

    const std::string& source() const { return source_; }

    // Refuses any key outside the list, so a misspelt optional key is reported instead of being
    // taken as absent. A new key in the format must be added to the list at the call as well as
    // read.
    void onlyKeys(const Json& object, const Place& where, std::initializer_list<const char*> keys) const
    {
        for (const auto& item : object.items())
        {
            const std::string& key = item.key();
            if (std::none_of(keys.begin(), keys.end(), [&](const char* known) { return key == known; }))
            {
                std::string list;
                for (const char* known : keys)
                    list += (list.empty() ? "\"" : ", \"") + std::string(known) + "\"";
                fail(where, "unknown key \"" + cutValue(key) + "\" (expected " + list + ")");
            }
        }
    }

    // Returns the value it was given, so that a check can stand inside an expression. The
    // reference is into the caller's document and lasts no longer than that.
    const Json& object(const Json& value, const Place& where) const
    {
        if (!value.is_object())
            fail(where, "must be an object");
        return value;
    }

    const Json& array(const Json& value, const Place& where) const
    {
        if (!value.is_array())
            fail(where, "must be an array");
        return value;
    }

    std::string string(const Json& value, const Place& where) const
    {
        if (!value.is_string())
            fail(where, "must be a string");
        auto text = value.get<std::string>();
        // Callers rely on this: readModules takes an empty pack name to mean that none was given,
        // and outputFile calls back() on the text.
        if (text.empty())
            fail(where, "must not be empty");
        // The converted text is thrown away; the conversion is run only because it throws on
        // malformed UTF-8. Later calls of toUtf16 on the same text, for file names, then need no
        // handler of their own.
        try
        {
            toUtf16(text);
        }
        catch (const Error&)
        {
            fail(where, "is not valid UTF-8");
        }
        return text;
    }

    // Both bounds are inclusive. `highest` must not be negative, because it is cast to an unsigned
    // type for the first comparison.
    std::int64_t integer(const Json& value, const Place& where, std::int64_t lowest,
                         std::int64_t highest) const
    {
        // Goes by how the number is written: 64 passes, while 64.0 is a floating-point number in
        // the document and is refused.
        if (!value.is_number_integer())
            fail(where, "must be a whole number");
        // Tested before the signed conversion, which would wrap a value above the 64-bit signed
        // range. 18446744073709551615 would turn into -1 and pass as a value of an int pin, whose
        // range includes -1.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(highest))
            fail(where, "must be " + std::to_string(lowest) + " to " + std::to_string(highest));
        const auto number = value.get<std::int64_t>();
        if (number < lowest || number > highest)
            fail(where, "must be " + std::to_string(lowest) + " to " + std::to_string(highest));
        return number;
    }

    bool boolean(const Json& value, const Place& where) const
    {
        if (!value.is_boolean())
            fail(where, "must be true or false");
        return value.get<bool>();
    }

    // A sample position: a whole number of samples, or a time "1.5s" / "250ms".
    std::int64_t samples(const Json& value, const Place& where, float sampleRate) const
    {
        // 2^48 samples. The value is exact as a double too, so the comparison for times further
        // down has the same limit as the one for whole numbers.
        constexpr std::int64_t most = std::int64_t{1} << 48;
        if (value.is_number_integer())
            return integer(value, where, 0, most);
        if (!value.is_string())
            fail(where, "must be a number of samples or a time such as \"1.5s\" or \"250ms\"");
        const auto text = value.get<std::string>();
        double scale = 1.0;
        std::size_t digits = 0;
        // "ms" has to be tried before "s", because "250ms" ends in 's' as well. The size tests
        // leave at least one character for the number, so a bare "s" or "ms" is refused.
        if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0)
        {
            scale = 0.001;
            digits = text.size() - 2;
        }
        else if (text.size() > 1 && text.back() == 's')
            digits = text.size() - 1;
        else
            fail(where, "\"" + cutValue(text) + "\" is not a time (write \"1.5s\" or \"250ms\")");
        double seconds = 0.0;
        // from_chars takes a '.' whatever the locale and skips no leading space. Comparing ptr
        // with the end refuses leftovers, as in "1.5xs". It also accepts "inf" and "nan", which is
        // why the result is tested for being finite.
        const auto parsed = std::from_chars(text.data(), text.data() + digits, seconds);
        if (parsed.ec != std::errc() || parsed.ptr != text.data() + digits || !std::isfinite(seconds) ||
            seconds < 0.0)
            fail(where, "\"" + cutValue(text) + "\" is not a time of 0 or more seconds");
        // Rounds to the nearest sample. At 48000 Hz "250ms" gives 250 * 0.001 * 48000 = 12000 and
        // "1.5s" gives 72000.
        const double count = std::round(seconds * scale * static_cast<double>(sampleRate));
        // Must come before the cast: converting a double beyond the range of the integer is
        // undefined. An infinite product, from a huge time at a high rate, is caught here too.
        if (count > static_cast<double>(most))
            fail(where, "\"" + cutValue(text) + "\" is too long");
        return static_cast<std::int64_t>(count);
    }

private:
    std::string source_;
};

// A value written in the file for a pin of the given kind.
Bytes pinValue(const Reader& reader, const PinDescription& pin, const Json& value, const Place& where)
{
    // Every case returns bytes or ends in reader.fail(), which does not return, so no case runs on
    // into the next. The kind of the pin decides which JSON types are accepted; a number is not
    // taken for a text pin, nor a string for a bool.
    switch (pin.type)
    {
    case PinType::Audio:
    case PinType::Float:
        if (value.is_number())
        {
            const auto number = value.get<double>();
            // Tested on the double, since narrowing a value such as 1e39 to float would not give a
            // finite number.
            if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max()))
                reader.fail(where, "is out of the range of a 32-bit float");
            return floatBytes(static_cast<float>(number));
        }
        if (value.is_string())
        {
            const auto text = value.get<std::string>();
            // JSON has no literals for these three, so they are written as strings. No other
            // string is accepted: "0.5" in quotes is refused.
            if (text == "nan" || text == "inf" || text == "-inf")
                return parseValue(PinType::Float, text);
        }
        reader.fail(where, "must be a number (or \"nan\", \"inf\", \"-inf\") for the float pin " +
                               quoteValue(pin.name));
    case PinType::Int:
        return intBytes(
            static_cast<std::int32_t>(reader.integer(value, where, std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max())));
    case PinType::List:
        if (value.is_string())
        {
            const auto text = value.get<std::string>();
            // The value stored is the item's position: with items "Low", "High" the text "High"
            // gives 1. If two items have the same text, the first is taken.
            for (std::size_t item = 0; item < pin.items.size(); ++item)
                if (pin.items[item] == text)
                    return intBytes(static_cast<std::int32_t>(item));
            MessageList items;
            for (const auto& item : pin.items)
                items.add("\"" + cutValue(item) + "\"");
            reader.fail(where, "\"" + cutValue(text) + "\" is not an item of " + quoteValue(pin.name) + " (" +
                                   items.text() + ")");
        }
        // Without a list of items there is nothing to check against, so any 32-bit integer is
        // allowed. The range below would come out as 0 to -1, which no number meets.
        if (pin.items.empty())
            return intBytes(static_cast<std::int32_t>(
                reader.integer(value, where, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max())));
        // With three items the numbers 0 to 2 are accepted, the same positions the names stand
        // for.
        return intBytes(static_cast<std::int32_t>(
            reader.integer(value, where, 0, static_cast<std::int64_t>(pin.items.size()) - 1)));
    case PinType::Bool:
        return boolBytes(reader.boolean(value, where));
    case PinType::Text:
        if (!value.is_string())
            reader.fail(where, "must be a string for the text pin " + quoteValue(pin.name));
        try
        {
            // Read without Reader::string, because an empty text is a valid value for a text pin
            // and that function refuses one.
            return textBytes(toUtf16(value.get<std::string>()));
        }
        catch (const Error&)
        {
            reader.fail(where, "is not valid UTF-8");
        }
    case PinType::Blob:
        if (!value.is_string())
            reader.fail(where, "must be \"hex:...\" for the blob pin " + quoteValue(pin.name));
        try
        {
            return parseHex(value.get<std::string>());
        }
        catch (const Error& error)
        {
            reader.fail(where, error.what());
        }
    }
    // Reached only when pin.type is none of the kinds listed above.
    return {};
}

// Copies the bytes out instead of casting the pointer, because a byte buffer promises neither the
// alignment nor the type of a float. `bytes` must hold at least sizeof(float) bytes.
float floatOf(const Bytes& bytes)
{
    float value = 0.0f;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// Builds one Patch from one file. load() goes through the sections in a fixed order, each step
// using what the ones before it put into patch_ and the name tables; signal() resolves names
// against the finished tables. An object serves for a single load, since load() moves patch_ out
// at the end.
class Loader
{
public:
    Loader(const std::string& source, PackShelf& packs, const std::filesystem::path& folder)
        : reader_(source), packs_(&packs), folder_(folder)
    {
        patch_.source = source;
    }

    Patch load(std::string_view text)
    {
        // The events of modules may be delivered in records_ instead of in the document;
        // readModuleValues looks there first. Everything else is read from `root`.
        const auto root = readJson(text, reader_.source(), records_);
        reader_.object(root, "");
        reader_.onlyKeys(root, "",
                         {"pack", "rate", "block", "length", "sources", "modules", "connections", "outputs",
                          "plots", "actions"});
        // Comes first because the later sections depend on it: times are converted with the sample
        // rate, and a module without a pack of its own uses the default one.
        readSettings(root);
        if (const auto found = root.find("sources"); found != root.end())
            readSources(*found);
        if (const auto found = root.find("modules"); found != root.end())
            readModules(*found);
        else
            reader_.fail("", "has no \"modules\"");
        // One sort per source after all values are in. No two steps of a source share a sample
        // (setValue refuses that), so the order is decided by the sample alone and the values,
        // which may be NaN, are not compared.
        for (const auto source : unsortedSteps_)
            std::sort(patch_.sources[source].steps.begin(), patch_.sources[source].steps.end());
        // Needs the names of sources and modules, and has to be finished before
        // feedUnconnectedInputs, which looks in fed_ to find inputs that have both a connection
        // and a value.
        if (const auto found = root.find("connections"); found != root.end())
            readConnections(*found);
        feedUnconnectedInputs();
        checkCycles();
        if (const auto found = root.find("outputs"); found != root.end())
            readOutputs(*found);
        if (const auto found = root.find("plots"); found != root.end())
            readPlots(*found);
        if (const auto found = root.find("actions"); found != root.end())
            readActions(*found);
        return std::move(patch_);
    }

    PatchEnd signal(const std::string& text, const std::string& where) const
    {
        const auto end = outputEnd(text, where);
        if (!end.isSource)
        {
            // Only module pins need this check: a source is a signal in itself. GUI pins are
            // refused whatever their kind, as they carry single values and not blocks of samples.
            const auto& module = patch_.modules[end.node];
            const auto& pin = pinOf(module, end.pin);
            if (module.gui() || pin.type != PinType::Audio)
                reader_.fail(where, quoteValue(text) + " is not an audio output");
        }
        return end;
    }

    // For names given outside the file (the command line), which carry their own place.
    explicit Loader(const Patch& patch) : reader_(""), patch_(patch)
    {
        // Rebuilds the tables that load() fills while reading. Only signal() may be used on a
        // Loader made this way, because it has no packs and no folder.
        for (std::size_t m = 0; m < patch_.modules.size(); ++m)
            moduleNamed_.emplace(patch_.modules[m].name, m);
        // This also enters the sources that setValue made for audio inputs, named like "mix.In".
        // They cannot be picked by name: outputEnd searches this table only for a text without a
        // dot.
        for (std::size_t s = 0; s < patch_.sources.size(); ++s)
            sourceNamed_.emplace(patch_.sources[s].name, s);
    }

private:
    // Each key is optional, and an absent one leaves the default of Patch in place. The rate must
    // be read before the length, since "1.5s" is 72000 samples at 48000 Hz but 66150 at 44100 Hz.
    void readSettings(const Json& root)
    {
        if (const auto found = root.find("pack"); found != root.end())
            defaultPack_ = reader_.string(*found, "pack");
        if (const auto found = root.find("rate"); found != root.end())
        {
            if (!found->is_number() || !(found->get<double>() > 0.0) || found->get<double>() > 1.0e9)
                reader_.fail("rate", "must be a positive number of Hz (at most 1e9)");
            patch_.sampleRate = found->get<float>();
        }
        if (const auto found = root.find("block"); found != root.end())
            patch_.blockSize =
                static_cast<std::int32_t>(reader_.integer(*found, "block", 1, maximumBlockSize));
        if (const auto found = root.find("length"); found != root.end())
            patch_.length = reader_.samples(*found, "length", patch_.sampleRate);
    }

    void checkName(const std::string& name, const std::string& where)
    {
        // The dot is reserved because "module.pin" is split at its first one; a module called
        // "a.b" could not be addressed.
        if (name.empty() || name.find('.') != std::string::npos)
            reader_.fail(where, "a name must be non-empty and hold no '.'");
        // Sources and modules share one set of names, so a name in a connection or a message
        // stands for one thing only.
        if (!names_.insert(name).second)
            reader_.fail(where,
                         "the name " + quoteValue(name) + " is already used by another module or source");
    }

    void readSources(const Json& sources)
    {
        reader_.object(sources, "sources");
        for (const auto& [name, entry] : sources.items())
        {
            const auto where = "sources." + cutValue(name);
            checkName(name, where);
            reader_.object(entry, where);
            reader_.onlyKeys(entry, where, {"file", "constant", "silence", "steps"});
            // onlyKeys has admitted just the four known keys, so a size of 1 means exactly one of
            // them is present. The last branch below depends on this when it reads entry["steps"]
            // without looking for it first.
            if (entry.size() != 1)
                reader_.fail(where,
                             "must give exactly one of \"file\", \"constant\", \"silence\", \"steps\"");
            PatchSource source;
            source.name = name;
            source.where = where;
            // Lets pinValue read the numbers of a source as if they were values of a pin. floatOf
            // is applied to the result, so the kind, left at its default here, has to be one that
            // is stored as a float.
            static const PinDescription number = []
            {
                PinDescription pin;
                pin.name = "value";
                return pin;
            }();
            if (const auto found = entry.find("file"); found != entry.end())
            {
                const std::filesystem::path file(toUtf16(reader_.string(*found, where + ".file")));
                // Only the path is put together here, a relative one from the folder given to
                // loadPatch. A file that does not exist is therefore not noticed while the patch
                // is read.
                source.file = file.is_absolute() ? file : folder_ / file;
            }
            else if (const auto constant = entry.find("constant"); constant != entry.end())
                source.steps.emplace_back(0,
                                          floatOf(pinValue(reader_, number, *constant, where + ".constant")));
            else if (const auto silence = entry.find("silence"); silence != entry.end())
            {
                if (!reader_.boolean(*silence, where + ".silence"))
                    reader_.fail(where + ".silence", "must be true");
                source.steps.emplace_back(0, 0.0f);
            }
            else
            {
                const auto& steps = reader_.array(entry["steps"], where + ".steps");
                if (steps.empty())
                    reader_.fail(where + ".steps", "must hold at least one [sample, value] step");
                for (std::size_t i = 0; i < steps.size(); ++i)
                {
                    const auto at = where + ".steps[" + std::to_string(i) + "]";
                    if (!steps[i].is_array() || steps[i].size() != 2)
                        reader_.fail(at, "must be [sample or time, value]");
                    const auto sample = reader_.samples(steps[i][0], at, patch_.sampleRate);
                    const auto value = floatOf(pinValue(reader_, number, steps[i][1], at));
                    // Strictly increasing: an equal sample is refused too. That keeps these steps
                    // sorted as they are added, so unsortedSteps_ is not needed for them.
                    if (!source.steps.empty() && sample <= source.steps.back().first)
                        reader_.fail(at, "steps must be in time order, one per sample");
                    // Keeps the rule that the first step is at sample 0. Steps [[100, 0.5], [200,
                    // 1]] are stored as (0, 0), (100, 0.5), (200, 1): silence until sample 100.
                    if (source.steps.empty() && sample != 0)
                        source.steps.emplace_back(0, 0.0f);
                    source.steps.emplace_back(sample, value);
                }
            }
            // The size before the push is the index the source is about to get, so the two lines
            // must stay in this order.
            sourceNamed_.emplace(name, patch_.sources.size());
            patch_.sources.push_back(std::move(source));
        }
    }

    void readModules(const Json& modules)
    {
        reader_.object(modules, "modules");
        if (modules.empty())
            reader_.fail("modules", "must hold at least one module");
        // Tested before any pack is loaded. The limit also keeps a module's index well within the
        // upper 32 bits of the keys that firstValueAt and ValuesGiven build.
        if (modules.size() > maximumModules)
            reader_.fail("modules", "holds more than " + std::to_string(maximumModules) + " modules");
        for (const auto& [name, entry] : modules.items())
        {
            const auto where = "modules." + cutValue(name);
            checkName(name, where);
            reader_.object(entry, where);
            reader_.onlyKeys(entry, where, {"module", "pack", "audioInputs", "set", "events"});
            PatchModule module;
            module.name = name;
            module.where = where;
            // The module's own "pack" goes before the patch's default. The text is empty only when
            // neither was given, because an empty string in the file has already been refused.
            std::string packName = defaultPack_;
            if (const auto found = entry.find("pack"); found != entry.end())
                packName = reader_.string(*found, where + ".pack");
            else if (packName.empty())
                reader_.fail(where, "names no \"pack\" (and the patch gives no default \"pack\")");
            // A bad pack name is reported where it was written: at the module if it has a "pack"
            // key, else at the top-level "pack" whose default it took.
            const auto packWhere = entry.contains("pack") ? where + ".pack" : std::string("pack");
            try
            {
                // The Pack belongs to the PackShelf and the patch keeps a bare pointer to it, so
                // the shelf must outlive every Patch loaded with it.
                module.pack = &packs_->pack(packName);
            }
            catch (const Error& error)
            {
                reader_.fail(packWhere, error.what());
            }
            const auto identifier = reader_.string(member(entry, "module", where), where + ".module");
            try
            {
                module.description = &module.pack->module(identifier);
            }
            catch (const Error& error)
            {
                reader_.fail(where + ".module", error.what());
            }
            if (const auto found = entry.find("audioInputs"); found != entry.end())
            {
                if (!module.description->hasAudioInputs)
                    reader_.fail(where + ".audioInputs", "module " + quoteValue(identifier) +
                                                             " has a fixed set of pins (no \"audioInputs\")");
                module.audioInputs = static_cast<std::int32_t>(
                    reader_.integer(*found, where + ".audioInputs", 0, maximumAudioInputs));
            }
            // The number of audio inputs affects which pins are listed, so it has to be read
            // first; and the list must be there before any value is read, because findPinOf
            // searches it.
            module.pins = module.description->listedPins(module.audioInputs);
            moduleNamed_.emplace(name, patch_.modules.size());
            patch_.modules.push_back(std::move(module));
            // Called once the module is in patch_.modules, since setValue and firstValueAt reach
            // it by its index there. The local `module` has been moved from and must not be used
            // any more.
            readModuleValues(patch_.modules.size() - 1, entry);
        }
    }

    const Json& member(const Json& object, const char* key, const Place& where) const
    {
        const auto found = object.find(key);
        if (found == object.end())
            reader_.fail(where, std::string("has no \"") + key + "\"");
        return *found;
    }

    // Returns a copy, because a pin made on demand exists only as a pattern whose index is filled
    // in here. Callers that write `const auto& pin = pinOf(...)` keep that copy alive to the end
    // of their scope.
    PinDescription pinOf(const PatchModule& module, std::int32_t index) const
    {
        for (const auto& pin : module.pins)
            if (pin.index == index)
                return pin;
        if (const auto* onDemand = module.description->onDemandPin(index))
        {
            auto made = *onDemand;
            made.index = index;
            return made;
        }
        reader_.fail(module.where, "has no pin " + std::to_string(index));
    }

    // A pin by name or index; GUI modules also offer the pins they make on demand, by index.
    PinDescription findPinOf(const PatchModule& module, const std::string& name, const Place& where) const
    {
        // Names go before numbers: a pin whose name is "2" is found by that text even if another
        // pin has index 2. Among pins of the same name the first is taken; the others can be
        // reached by index.
        for (const auto& pin : module.pins)
            if (pin.name == name)
                return pin;
        std::int32_t index = -1;
        const auto parsed = std::from_chars(name.data(), name.data() + name.size(), index);
        // The whole text must be a number of 0 or more, so "1x" and "-1" are not indices and end
        // in the message below, which lists the names that would work.
        if (parsed.ec == std::errc() && parsed.ptr == name.data() + name.size() && index >= 0)
        {
            for (const auto& pin : module.pins)
                if (pin.index == index)
                    return pin;
            if (module.description->onDemandPin(index))
                return pinOf(module, index);
        }
        MessageList names;
        for (const auto& pin : module.pins)
            names.add(quoteValue(pin.name));
        reader_.fail(where, "module " + quoteValue(module.name) + " (" +
                                cutValue(module.description->identifier) + ") has no pin " +
                                quoteValue(name) + " (its pins: " + names.text() + ")");
    }

    void readModuleValues(std::size_t index, const Json& entry)
    {
        // This reference stays valid throughout: setValue appends to the module's values and to
        // patch_.sources, but not to patch_.modules.
        auto& module = patch_.modules[index];
        if (const auto found = entry.find("set"); found != entry.end())
        {
            reader_.object(*found, module.where + ".set");
            for (const auto& [name, value] : found->items())
            {
                const auto where = module.where + ".set." + cutValue(name);
                const auto& pin = findPinOf(module, name, where);
                // The values under "set" are stored at sample 0 and before the events are read. An
                // event at sample 0 for the same pin is then the second value there and is refused
                // as a duplicate.
                setValue(index, pin, 0, value, where);
            }
        }
        if (const auto found = entry.find("events"); found != entry.end())
        {
            const auto eventsWhere = module.where + ".events";
            if (module.gui())
                reader_.fail(eventsWhere, "a GUI module takes \"actions\", not timed events");
            reader_.array(*found, eventsWhere);
            // The records are filed under the module's name. When there are none for it, its
            // events are in the document and are read from there one by one.
            const auto recorded = records_.arrays.find(module.name);
            if (recorded == records_.arrays.end())
            {
                for (std::size_t i = 0; i < found->size(); ++i)
                    readEvent(index, (*found)[i], eventsWhere, i);
                return;
            }
            // Read as records (the reader's JsonRecords): the same checks in the same order as for a
            // document, each pin name looked up once.
            std::unordered_map<std::int32_t, PinDescription> pinsNamed; // by the index of the name's text
            const auto& records = recorded->second;
            // Room for the case that every event is for a control input; those for audio inputs go
            // to a source instead and leave their share unused.
            module.values.reserve(module.values.size() + records.size());
            for (std::size_t i = 0; i < records.size(); ++i)
            {
                const auto& record = records[i];
                // An event with a `whole` of 0 or more was kept as a complete JSON value, so it
                // goes through the same function as an event of a document.
                if (record.whole >= 0)
                {
                    readEvent(index, records_.wholes[static_cast<std::size_t>(record.whole)], eventsWhere, i);
                    continue;
                }
                const auto& [at, pinName, value] = record.members;
                // The bits of `given` follow the order of the keys records_ is made with: 1 for
                // "at", 2 for "pin", 4 for "value". Each is tested just before its member is used,
                // so the first fault reported is the one readEvent would report.
                const auto given = [&](std::uint8_t bit, const char* key)
                {
                    if (!(record.given & bit))
                        reader_.fail(Place(eventsWhere, i), std::string("has no \"") + key + "\"");
                };
                given(1, "at");
                const auto sample =
                    at.text < 0 ? reader_.samples(at.value, Place(eventsWhere, i, ".at"), patch_.sampleRate)
                                : reader_.samples(records_.value(at), Place(eventsWhere, i, ".at"),
                                                  patch_.sampleRate);
                given(2, "pin");
                const Place pinPlace(eventsWhere, i, ".pin");
                if (pinName.text < 0)
                    reader_.string(pinName.value, pinPlace); // not a string: fails
                // Equal texts share an index, so findPinOf and its search by name run once per
                // distinct pin name and not once per event. The table is local because the same
                // name may mean another pin in another module.
                auto named = pinsNamed.find(pinName.text);
                if (named == pinsNamed.end())
                    named = pinsNamed
                                .emplace(pinName.text,
                                         findPinOf(module, reader_.string(records_.value(pinName), pinPlace),
                                                   pinPlace))
                                .first;
                given(4, "value");
                const Place valuePlace(eventsWhere, i, ".value");
                if (value.text < 0)
                    setValue(index, named->second, sample, value.value, valuePlace);
                else
                    setValue(index, named->second, sample, records_.value(value), valuePlace);
            }
        }
    }

    // One timed event of a module, read from its document.
    void readEvent(std::size_t index, const Json& entry, const std::string& eventsWhere, std::size_t i)
    {
        auto& module = patch_.modules[index];
        const Place where(eventsWhere, i);
        const auto& event = reader_.object(entry, where);
        // Has to list the same three keys as records_, or the two ways of reading an event would
        // accept different files.
        reader_.onlyKeys(event, where, {"at", "pin", "value"});
        const auto sample =
            reader_.samples(member(event, "at", where), Place(eventsWhere, i, ".at"), patch_.sampleRate);
        const Place pinPlace(eventsWhere, i, ".pin");
        const auto& pin = findPinOf(module, reader_.string(member(event, "pin", where), pinPlace), pinPlace);
        setValue(index, pin, sample, member(event, "value", where), Place(eventsWhere, i, ".value"));
    }

    // Stores a value in one of two places. For an audio input it becomes a step of a source made
    // for that input, and a connection is added later by feedUnconnectedInputs; any other value
    // goes into the module's own list. In both cases a second value at the same sample is refused.
    void setValue(std::size_t index, const PinDescription& pin, std::int64_t sample, const Json& value,
                  const Place& where)
    {
        auto& module = patch_.modules[index];
        // Holds for audio modules only: on a GUI module an output may be given a value as well.
        if (!module.gui() && pin.direction != PinDirection::In)
            reader_.fail(where, quoteValue(pin.name) + " is an output; only inputs take values");
        auto bytes = pinValue(reader_, pin, value, where);
        if (pin.type == PinType::Audio)
        {
            // A value on an audio input makes it a stepping source of its own.
            const auto key = std::make_pair(index, pin.index);
            // The first value for an input creates its source and notes the feed; later ones find
            // the source here and just add a step. So an input has at most one such source,
            // however many events it gets.
            auto found = audioValues_.find(key);
            if (found == audioValues_.end())
            {
                PatchSource source;
                source.name = module.name + "." + pin.name;
                // Written out in full here, because a Place only points at text that is gone once
                // the file has been read.
                source.where = where.text();
                patch_.sources.push_back(std::move(source));
                found = audioValues_.emplace(key, patch_.sources.size() - 1).first;
                implicitFeeds_.push_back({index, pin.index, found->second, where.text()});
                // Before its first value the input has its default. A first event of 0.5 at sample
                // 480 gives the steps (0, default) and (480, 0.5). Entering sample 0 in
                // stepsGiven_ keeps the source to one step per sample.
                if (sample != 0)
                {
                    patch_.sources.back().steps.emplace_back(0, floatOf(pin.defaultValue));
                    stepsGiven_.insert(found->second, 0, 0);
                }
            }
            // The key is the index of the source; a source has no pins, so the pin is always 0 in
            // this table.
            if (!stepsGiven_.insert(found->second, 0, sample))
                reader_.fail(where, quoteValue(pin.name) + " already has a value at sample " +
                                        std::to_string(sample));
            // Put in time order once the file is read: sorting each as it comes costs the steps before it.
            auto& steps = patch_.sources[found->second].steps;
            // Equal samples were refused just above, so "earlier than the last" is the only way to
            // be out of order. The set holds each source once, and load() sorts it once.
            if (!steps.empty() && sample < steps.back().first)
                unsortedSteps_.insert(found->second);
            steps.emplace_back(sample, floatOf(bytes));
            return;
        }
        // Must run before the value is added to module.values: firstValueAt may copy that list
        // into its table, and a value already in it would be taken for its own duplicate.
        if (!firstValueAt(index, pin.index, sample))
            reader_.fail(where,
                         quoteValue(pin.name) + " already has a value at sample " + std::to_string(sample));
        module.values.push_back({pin.index, sample, std::move(bytes)});
    }

    // "module.pin" or "source" as the start of a connection.
    PatchEnd outputEnd(const std::string& text, const std::string& where) const
    {
        PatchEnd end;
        end.text = text;
        const auto dot = text.find('.');
        // A text without a dot can only be a source and one with a dot only a module's pin, which
        // works because checkName allows no dots in either name.
        if (dot == std::string::npos)
            if (const auto found = sourceNamed_.find(text); found != sourceNamed_.end())
            {
                end.isSource = true;
                end.node = found->second;
                return end;
            }
        if (dot == std::string::npos)
            reader_.fail(where, quoteValue(text) + " is neither a source nor \"module.pin\"");
        // Fills in end.node and end.pin; end.text was set above and is left alone.
        const auto& pin = moduleEnd(text, where, end);
        // A GUI pin passes in either direction, so a connection between GUI modules may start at a
        // pin declared as an input.
        if (!patch_.modules[end.node].gui() && pin.direction != PinDirection::Out)
            reader_.fail(where, quoteValue(text) + " is an input; a connection starts at an output");
        return end;
    }

    PinDescription moduleEnd(const std::string& text, const std::string& where, PatchEnd& end) const
    {
        // Splits at the first dot, so a pin's name may hold more of them: "mix.In.1" is pin "In.1"
        // of module "mix". Text with nothing before or after that dot is refused.
        const auto dot = text.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
            reader_.fail(where, quoteValue(text) + " must be \"module.pin\"");
        const auto name = text.substr(0, dot);
        const auto found = moduleNamed_.find(name);
        if (found == moduleNamed_.end())
            reader_.fail(where, "no module " + quoteValue(name) + " in the patch");
        end.node = found->second;
        const auto& pin = findPinOf(patch_.modules[end.node], text.substr(dot + 1), where);
        end.pin = pin.index;
        return pin;
    }

    // Int and list values are both stored as integers, so they may be connected to each other. All
    // other kinds must match exactly; audio and float differ here, although pinValue reads them
    // alike.
    static bool sameKind(PinType a, PinType b)
    {
        const auto integer = [](PinType type) { return type == PinType::Int || type == PinType::List; };
        return a == b || (integer(a) && integer(b));
    }

    void readConnections(const Json& connections)
    {
        reader_.array(connections, "connections");
        for (std::size_t i = 0; i < connections.size(); ++i)
        {
            const auto where = "connections[" + std::to_string(i) + "]";
            const auto& entry = reader_.object(connections[i], where);
            reader_.onlyKeys(entry, where, {"from", "to", "feedback"});
            PatchConnection connection;
            connection.where = where;
            connection.from =
                outputEnd(reader_.string(member(entry, "from", where), where + ".from"), where + ".from");
            connection.to.text = reader_.string(member(entry, "to", where), where + ".to");
            const auto& to = moduleEnd(connection.to.text, where + ".to", connection.to);
            const auto& target = patch_.modules[connection.to.node];
            if (!target.gui() && to.direction != PinDirection::In)
                reader_.fail(where + ".to",
                             quoteValue(connection.to.text) + " is an output; a connection ends at an input");
            if (const auto found = entry.find("feedback"); found != entry.end())
                connection.feedback = reader_.boolean(*found, where + ".feedback");

            // A source has no pin to ask, so it counts as audio on the audio side. The two checks
            // below then need no special case for it: a source connected to a GUI module fails as
            // being on different sides.
            PinType fromType = PinType::Audio;
            bool fromGui = false;
            if (!connection.from.isSource)
            {
                const auto& source = patch_.modules[connection.from.node];
                fromGui = source.gui();
                fromType = pinOf(source, connection.from.pin).type;
            }
            else if (connection.feedback)
                reader_.fail(where + ".feedback", "a connection from a source closes no cycle");
            if (fromGui != target.gui())
                reader_.fail(where,
                             quoteValue(connection.from.text) + " and " + quoteValue(connection.to.text) +
                                 " are on different sides: an audio module's pins connect only to audio "
                                 "modules, a GUI module's only to GUI modules");
            if (!sameKind(fromType, to.type))
                reader_.fail(where, "kind mismatch: " + quoteValue(connection.from.text) + " is " +
                                        std::string(pinTypeName(fromType)) + ", " +
                                        quoteValue(connection.to.text) + " is " +
                                        std::string(pinTypeName(to.type)));
            if (target.gui())
            {
                if (connection.feedback)
                    reader_.fail(where + ".feedback", "GUI connections need no feedback delay");
            }
            else
            {
                // An audio module's input takes one connection, and fed_ remembers its place so
                // that the message can point to the earlier one: "connections[3].to: ... is
                // already fed by connections[0]". GUI inputs are not entered and may have several.
                const auto key = std::make_pair(connection.to.node, connection.to.pin);
                if (const auto fed = fed_.find(key); fed != fed_.end())
                    reader_.fail(where + ".to",
                                 quoteValue(connection.to.text) + " is already fed by " + fed->second);
                fed_.emplace(key, where);
            }
            patch_.connections.push_back(std::move(connection));
        }
    }

    // Inputs given a value in the file become sources; a connection and a value on one input clash.
    void feedUnconnectedInputs()
    {
        // Turns every feed noted by setValue into an ordinary connection. They are not added to
        // fed_, which needs no entry: audioValues_ allows one source per input, so two of them
        // cannot meet.
        for (const auto& feed : implicitFeeds_)
        {
            const auto key = std::make_pair(feed.module, feed.pin);
            // Reported at the value's place; the text from fed_ names the connection, so the
            // message shows both ends of the clash.
            if (const auto fed = fed_.find(key); fed != fed_.end())
                reader_.fail(feed.where, "the input is also fed by " + fed->second);
            PatchConnection connection;
            connection.from.isSource = true;
            connection.from.node = feed.source;
            connection.from.text = patch_.sources[feed.source].name;
            connection.to.node = feed.module;
            connection.to.pin = feed.pin;
            connection.to.text = patch_.sources[feed.source].name;
            connection.where = feed.where;
            patch_.connections.push_back(std::move(connection));
        }
        // The same clash for the other inputs of audio modules, such as control values. Those of
        // audio inputs are not in module.values and were dealt with above. GUI modules are passed
        // over: there a stored value and a connection may go together.
        for (std::size_t m = 0; m < patch_.modules.size(); ++m)
        {
            const auto& module = patch_.modules[m];
            if (module.gui())
                continue;
            for (const auto& set : module.values)
                if (const auto fed = fed_.find({m, set.pin}); fed != fed_.end())
                    reader_.fail(module.where, "pin " + std::to_string(set.pin) +
                                                   " is given a value and also fed by " + fed->second);
        }
    }

    void checkCycles()
    {
        const auto count = patch_.modules.size();
        std::vector<std::vector<std::size_t>> next(count); // indices of connections
        for (std::size_t c = 0; c < patch_.connections.size(); ++c)
        {
            const auto& connection = patch_.connections[c];
            // Leaves out what cannot make a cycle that matters: sources have no inputs, a feedback
            // connection has its block of delay, and GUI modules do not run in block order.
            // Testing one end for GUI is enough, as readConnections refused connections between
            // the two sides.
            if (!connection.from.isSource && !connection.feedback &&
                !patch_.modules[connection.from.node].gui())
                next[connection.from.node].push_back(c);
        }
        // Depth-first search without recursion (a patch may chain many modules); a connection back into
        // the path closes a cycle.
        std::vector<int> state(count, 0); // 0 new, 1 on the path, 2 done
        // One step of the path being searched, with the place to go on from when the search comes
        // back to its node. The nodes in state 1 are exactly those on the stack.
        struct Frame
        {
            std::size_t node;
            std::size_t next; // position in next[node]
        };
        std::vector<Frame> stack;
        // Every module is tried as a start, since the graph may be in several pieces. Finished
        // nodes are not entered again, so each connection is looked at once.
        for (std::size_t start = 0; start < count; ++start)
        {
            if (state[start] != 0)
                continue;
            stack.push_back({start, 0});
            state[start] = 1;
            while (!stack.empty())
            {
                auto& frame = stack.back();
                if (frame.next == next[frame.node].size())
                {
                    state[frame.node] = 2;
                    stack.pop_back();
                    continue;
                }
                // The position is moved on before anything is pushed: push_back may move the
                // frames in memory, after which `frame` must not be used.
                const auto c = next[frame.node][frame.next++];
                const auto target = patch_.connections[c].to.node;
                if (state[target] == 1)
                {
                    MessageList cycle(" -> ");
                    // Goes back along the path to where the cycle begins, leaving out the way that
                    // led to it. With a -> b -> c on the stack and a connection from c to b,
                    // `first` goes from 2 to 1 and the text is "b -> c -> b". A module connected
                    // to itself gives "a -> a".
                    auto first = stack.size() - 1;
                    while (first > 0 && stack[first].node != target)
                        --first;
                    for (auto i = first; i < stack.size(); ++i)
                        cycle.add(cutValue(patch_.modules[stack[i].node].name));
                    cycle.add(cutValue(patch_.modules[target].name));
                    reader_.fail(patch_.connections[c].where,
                                 "closes a cycle without a delay (" + cycle.text() +
                                     "); mark one of its connections \"feedback\": true");
                }
                // A target in state 2 is passed over: two ways to the same module, as in a -> b ->
                // d and a -> c -> d, are no cycle.
                if (state[target] == 0)
                {
                    state[target] = 1;
                    stack.push_back({target, 0});
                }
            }
        }
    }

    // A patch may come from anyone: the files it writes stay inside the folder the user chose.
    std::filesystem::path outputFile(const Json& value, const std::string& where) const
    {
        const auto text = reader_.string(value, where);
        const std::filesystem::path file(toUtf16(text));
        // Three tests because they differ on Windows: "C:x" has a root name and "\x" a root
        // directory, yet neither counts as absolute there.
        bool escapes = file.is_absolute() || file.has_root_name() || file.has_root_directory();
        // Compares whole parts of the path, so "a/../b" is refused while a name such as "a..b" is
        // allowed.
        for (const auto& part : file)
            escapes = escapes || part == "..";
        // Read as unsigned char, since the bytes of a non-ASCII character could be negative as
        // plain char and would then pass for control characters.
        for (const unsigned char c : text)
            if (c < 0x20 || c == 0x7F)
                reader_.fail(where, "\"" + cutValue(text) +
                                        "\" holds a control character, which no output name may");
        // A separator at the end would name a folder and not a file. back() needs a text that is
        // not empty, which Reader::string has ensured.
        if (escapes || text.back() == '/' || text.back() == '\\')
            reader_.fail(where,
                         "\"" + cutValue(text) +
                             "\" must be a file name inside the output folder (no absolute path, no '..')");
        return file;
    }

    void readOutputs(const Json& outputs)
    {
        reader_.array(outputs, "outputs");
        for (std::size_t i = 0; i < outputs.size(); ++i)
        {
            const auto where = "outputs[" + std::to_string(i) + "]";
            const auto& entry = reader_.object(outputs[i], where);
            reader_.onlyKeys(entry, where, {"file", "from"});
            PatchFileSink sink;
            sink.where = where;
            // signal() accepts a source or an audio output of an audio module. Any number of sinks
            // and plots may name the same signal.
            sink.from =
                signal(reader_.string(member(entry, "from", where), where + ".from"), where + ".from");
            sink.file = outputFile(member(entry, "file", where), where + ".file");
            patch_.files.push_back(std::move(sink));
        }
    }

    void readPlots(const Json& plots)
    {
        reader_.array(plots, "plots");
        for (std::size_t i = 0; i < plots.size(); ++i)
        {
            const auto where = "plots[" + std::to_string(i) + "]";
            const auto& entry = reader_.object(plots[i], where);
            reader_.onlyKeys(entry, where, {"file", "signals"});
            PatchPlot plot;
            plot.where = where;
            plot.file = outputFile(member(entry, "file", where), where + ".file");
            const auto& signals = reader_.array(member(entry, "signals", where), where + ".signals");
            if (signals.empty())
                reader_.fail(where + ".signals", "must name at least one signal");
            // Checked before the signals are resolved, so an overlong list is refused as such and
            // not for a wrong name somewhere in it.
            if (signals.size() > maximumPlotSignals)
                reader_.fail(where + ".signals", "names " + std::to_string(signals.size()) +
                                                     " signals; one plot draws at most " +
                                                     std::to_string(maximumPlotSignals));
            for (std::size_t s = 0; s < signals.size(); ++s)
            {
                const auto at = where + ".signals[" + std::to_string(s) + "]";
                plot.signals.push_back(signal(reader_.string(signals[s], at), at));
            }
            patch_.plots.push_back(std::move(plot));
        }
    }

    void readActions(const Json& actions)
    {
        reader_.array(actions, "actions");
        for (std::size_t i = 0; i < actions.size(); ++i)
        {
            const auto where = "actions[" + std::to_string(i) + "]";
            const auto& entry = reader_.object(actions[i], where);
            reader_.onlyKeys(entry, where, {"set", "notify", "value"});
            PatchAction action;
            action.where = where;
            const bool isSet = entry.contains("set");
            // The two are equal when both keys are present or both are missing; either way it is
            // unclear what to do. Past this point the chosen key exists, so entry[key] can be read
            // directly.
            if (isSet == entry.contains("notify"))
                reader_.fail(
                    where,
                    "must be {\"set\": \"module.pin\", \"value\": ...} or {\"notify\": \"module.pin\"}");
            const auto key = isSet ? "set" : "notify";
            const auto text = reader_.string(entry[key], where + "." + key);
            PatchEnd end;
            // There is no check of the direction: an action may set or notify an output of a GUI
            // module as well as an input.
            const auto& pin = moduleEnd(text, where + "." + key, end);
            if (!patch_.modules[end.node].gui())
                reader_.fail(where + "." + key,
                             quoteValue(text) + " is a pin of an audio module; actions are for GUI modules");
            action.module = end.node;
            action.pin = end.pin;
            if (isSet)
            {
                const auto& value = member(entry, "value", where);
                action.value = pinValue(reader_, pin, value, where + ".value");
                // The text is made from the value as stored, not as written, so a list item given
                // by name is formatted from its number and the pin's kind.
                action.text = "set " + text + " " + formatValue(pin.type, *action.value);
            }
            else
            {
                // Refused instead of ignored: whoever wrote a value here probably meant "set".
                if (entry.contains("value"))
                    reader_.fail(where + ".value", "a notify action takes no value");
                action.text = "notify " + text;
            }
            patch_.actions.push_back(std::move(action));
        }
    }

    // An audio input that was given values, with the index of the source that holds them in
    // Patch::sources. Kept aside until all connections are known. The place is a full string,
    // because it is used long after the event was read.
    struct ImplicitFeed
    {
        std::size_t module;
        std::int32_t pin;
        std::size_t source;
        std::string where;
    };

    // Whether a module's control input has no value at `sample` yet, the value now given. An input's
    // values mostly come in time order, each after the last: those need no table. The first that
    // does not puts the input's earlier values into the table, and its later ones go there too.
    bool firstValueAt(std::size_t module, std::int32_t pin, std::int64_t sample)
    {
        // Module 3, pin 2 gives 3 * 2^32 + 2 = 12884901890. The pin goes through a 32-bit unsigned
        // type first, so that a negative one could not spread its sign bits over the module's
        // half.
        const auto key = static_cast<std::uint64_t>(module) << 32 | static_cast<std::uint32_t>(pin);
        // Consecutive values are often for the same input, which saves the lookup. The pointer may
        // be kept because an unordered_map does not move its elements when it grows, and nothing
        // is erased from it.
        if (!lastInput_ || lastInputKey_ != key)
        {
            lastInput_ = &inputOrder_[key];
            lastInputKey_ = key;
        }
        auto& order = *lastInput_;
        if (!order.tabled)
        {
            // `last` starts at -1, so sample 0 counts as later. For samples 0, 100, 50 the first
            // two only move `last`; at 50 the table receives 0 and 100 and then 50, which is new.
            // Another 100 is then found there and refused.
            if (sample > order.last)
            {
                order.last = sample;
                return true;
            }
            // Runs once per input, because `tabled` is set right after. It finds every earlier
            // value, since setValue adds each accepted one to this list.
            for (const auto& value : patch_.modules[module].values)
                if (value.pin == pin)
                    valuesGiven_.insert(module, pin, value.sample);
            order.tabled = true;
        }
        return valuesGiven_.insert(module, pin, sample);
    }

    // The values given to inputs, each once: (module or source, pin, sample), in one flat table with
    // no allocation per value (a patch may give a million).
    class ValuesGiven
    {
    public:
        // False when the value was given before.
        bool insert(std::size_t node, std::int32_t pin, std::int64_t sample)
        {
            // Keeps at most three quarters of the slots in use: 16 slots take 12 values, and the
            // 13th doubles the table. place() relies on this, as its search ends only at a free
            // slot or an equal value. An empty table grows to 16 on the first call.
            if ((count_ + 1) * 4 > slots_.size() * 3)
                grow(slots_.size() * 2);
            const Slot wanted{static_cast<std::uint64_t>(node) << 32 | static_cast<std::uint32_t>(pin),
                              sample};
            if (!place(wanted))
                return false;
            ++count_;
            return true;
        }

    private:
        struct Slot
        {
            std::uint64_t key = 0;
            std::int64_t sample = -1; // none: samples are never negative
        };

        bool place(const Slot& wanted)
        {
            // Works as a remainder only because the size is a power of two: it starts at 16 and is
            // doubled. The table must not be empty here, which insert() ensures by growing first.
            const auto mask = slots_.size() - 1;
            // splitmix64's finaliser: every bit of the key and sample reaches the low bits probed.
            auto mixed = wanted.key * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(wanted.sample);
            mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
            mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
            // Looks from slot to slot, going round at the end of the table. Values are not
            // removed, so the first free slot shows that the wanted one is absent, and it is also
            // where it goes.
            for (auto i = static_cast<std::size_t>(mixed ^ (mixed >> 31)) & mask;; i = (i + 1) & mask)
            {
                auto& slot = slots_[i];
                if (slot.sample < 0)
                {
                    slot = wanted;
                    return true;
                }
                if (slot.key == wanted.key && slot.sample == wanted.sample)
                    return false;
            }
        }

        void grow(std::size_t size)
        {
            // The values have to be placed anew, because a slot's position depends on the size of
            // the table. count_ stays as it is: place() does not count.
            auto old = std::move(slots_);
            slots_.assign(std::max<std::size_t>(size, 16), Slot{});
            for (const auto& slot : old)
                if (slot.sample >= 0)
                    place(slot);
        }

        std::vector<Slot> slots_;
        std::size_t count_ = 0;
    };

    Reader reader_;
    // Timed events, the bulk of a large patch, are read as records rather than as a document.
    JsonRecords records_{"modules", "events", {"at", "pin", "value"}};
    PackShelf* packs_ = nullptr; // null when only signals are resolved
    std::filesystem::path folder_;
    // The patch as read so far. The tables below refer to its modules and sources by index, so
    // both lists may only be added to at the end while loading.
    Patch patch_;
    std::string defaultPack_;
    std::set<std::string> names_;
    std::map<std::pair<std::size_t, std::int32_t>, std::size_t> audioValues_; // input -> its source
    std::vector<ImplicitFeed> implicitFeeds_;
    ValuesGiven valuesGiven_; // control values of modules given out of time order
    struct InputOrder
    {
        std::int64_t last = -1; // the latest sample with a value
        bool tabled = false;    // its values are in valuesGiven_
    };
    std::unordered_map<std::uint64_t, InputOrder> inputOrder_; // by module << 32 | pin
    InputOrder* lastInput_ = nullptr;                          // the input of the value before
    std::uint64_t lastInputKey_ = 0;
    ValuesGiven stepsGiven_; // steps of the sources values on audio inputs make
    std::set<std::size_t> unsortedSteps_;
    std::unordered_map<std::string, std::size_t> moduleNamed_;
    std::unordered_map<std::string, std::size_t> sourceNamed_;
    std::map<std::pair<std::size_t, std::int32_t>, std::string> fed_; // DSP input -> the connection's place
};

} // namespace

PackShelf::PackShelf(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

PackShelf::~PackShelf() = default;

Pack& PackShelf::pack(const std::string& name)
{
    // The name needs no check when it is found here, as only names that passed the one below are
    // stored.
    if (const auto found = packs_.find(name); found != packs_.end())
        return *found->second;
    // A patch names packs; it never says where to load code from.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos)
        throw Error("the pack " + quoteValue(name) +
                    " must be given by name (e.g. \"OrvexDSPModules\"), not as a path");
    // The Pack is made before the map is touched, so a pack that fails to load leaves no entry and
    // is tried again the next time it is named. Holding it through a unique_ptr keeps the returned
    // reference valid when more packs are added.
    return *packs_.emplace(name, std::make_unique<Pack>(findPack(name, folders_))).first->second;
}

bool Patch::hasAudio() const
{
    return std::any_of(modules.begin(), modules.end(),
                       [](const PatchModule& module) { return !module.gui(); });
}

bool Patch::hasGui() const
{
    return std::any_of(modules.begin(), modules.end(),
                       [](const PatchModule& module) { return module.gui(); });
}

Patch loadPatch(std::string_view json, const std::string& source, PackShelf& packs,
                const std::filesystem::path& folder)
{
    return Loader(source, packs, folder).load(json);
}

PatchEnd patchSignal(const Patch& patch, const std::string& text, const std::string& where)
{
    // The Loader works on its own copy of the patch, and the one passed in is not changed. Its
    // source name is empty, so messages begin with `where` alone.
    return Loader(patch).signal(text, where);
}

} // namespace semhost
