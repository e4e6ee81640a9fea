// The host-side description of a pack: the JSON file <stem>.json beside <stem>.sem that names each
// module's pins, their kinds, defaults and list items. The libraries themselves carry none of it.
#pragma once

#include "semhost/limits.h"
#include "semhost/value.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace semhost
{

enum class PinDirection
{
    In,
    Out,
};

struct PinDescription
{
    std::int32_t index = 0;
    std::string name;
    PinDirection direction = PinDirection::In;
    PinType type = PinType::Float;
    Bytes defaultValue;             // in the pin's byte form; an audio pin's is its float
    std::vector<std::string> items; // list pins only: item i is value i
    // Audio pins only ("signal": "control"): the samples are a level, time or gate that a patch sets
    // or modulates, not sound. Hosts that tell the two apart (an LV2 CV port) may show it as such.
    bool controlSignal = false;
    // The range a host's control offers ("minimum", "maximum"; audio, float and int pins). Advice for
    // a user interface only: nothing clamps a value to it, the modules take every value.
    std::optional<double> minimum;
    std::optional<double> maximum;
    // What one unit of the value is ("unit"; audio, float and int pins), one of pinUnits; empty for
    // a plain number (a coefficient, a gate, an index).
    std::string unit;
    // The setting spans decades ("scale": "logarithmic"), so a control should move by ratios rather
    // than steps; such a pin has a positive "minimum".
    bool logarithmic = false;
    // A bool input that switches the module's processing on ("role": "enable"): false leaves its
    // inputs unmodified, or silence where it has none, as a host's bypass would.
    bool enables = false;
};

// The units a pin may be described in: milliseconds, seconds, hertz, samples, and the scaled units
// of settings that count in tens ("10 s": seconds = 10 x value) or whose value is an exponent
// ("10 octaves": a value of 0.1 is one octave).
inline constexpr std::string_view pinUnits[] = {"ms",         "s",    "Hz",        "samples",
                                                "10 samples", "10 s", "10 octaves"};

// What kind of processor an audio module is ("class"), one of moduleClasses; a host that sorts its
// plug-ins by kind (LV2's classes) shows it there. Modules without one are utilities.
inline constexpr std::string_view moduleClasses[] = {"utility",  "analyser", "delay", "generator",
                                                     "highpass", "lowpass",  "filter"};

// Pins a module makes only when the host first sets them (`"onDemandPins"` in the file): every index
// from `first` to `last` is such a pin, all alike. None of them is in `pins`.
struct OnDemandPins
{
    std::int32_t first = 0;
    std::int32_t last = 0;
    PinDescription pin; // name, direction, kind and default of each; its index is `first`
};

// What `semhost validate` may expect of a module beyond the contract every module keeps
// (`"validate"` in the file; every key optional).
struct ValidationHints
{
    // With all inputs static the module asks for sleep within a bounded time ("settles").
    bool settles = true;
    // Control values set (by pin index) for that test instead of the defaults ("settleWith": an object
    // of pin name to value), for a module that settles only in some setting.
    std::vector<std::pair<std::int32_t, Bytes>> settleWith;
    // Finite inputs within +-1 give finite outputs ("finiteOutputs"); false for a module whose output
    // may grow without bound.
    bool finiteOutputs = true;
    // GUI modules: a host that reports every sent value back gets silence within a few rounds
    // ("echoEnds"); false for a module whose two directions are not inverse to each other.
    bool echoEnds = true;
};

struct ModuleDescription
{
    std::string identifier; // UTF-8
    std::int32_t subtype = 0;
    std::string name;
    std::string moduleClass = "utility"; // one of moduleClasses
    // What a user should know of the module that its pins do not say ("note"), such as a generator's
    // level; shown by `semhost list`. Empty when there is none.
    std::string note;
    std::vector<PinDescription> pins; // in the file's order
    std::int32_t audioInputs = 0;     // audio inputs listed after `pins` by default
    bool hasAudioInputs = false;      // the description gives "audioInputs": a run may ask for another count
    std::optional<OnDemandPins> onDemandPins;
    ValidationHints validation;

    // What the on-demand pins say about `index`; null when it is not one of them.
    const PinDescription* onDemandPin(std::int32_t index) const;

    // The pins a module is told about: `pins`, then `audioInputs` (or `extraAudioInputs` when given)
    // audio inputs named "Input 1", "Input 2", ... whose indices follow the highest described one.
    std::vector<PinDescription> listedPins(std::optional<std::int32_t> extraAudioInputs = {}) const;
};

struct PackDescription
{
    std::string source; // where it was read from, for messages (the file's path)
    std::string pack;
    std::string version; // the release the description belongs to; empty when it does not say
    std::vector<ModuleDescription> modules;

    // The module with this identifier (and subtype, when given); null when there is none.
    const ModuleDescription* find(std::string_view identifier,
                                  std::optional<std::int32_t> subtype = {}) const;
};

// Parses a description; `source` names it in error messages. Throws Error on malformed JSON, missing or
// mistyped keys, unknown types or directions, duplicate pin indices or identifiers, bad defaults.
PackDescription parseDescription(std::string_view json, const std::string& source);
PackDescription loadDescription(const std::filesystem::path& path);

// Pin lookup, the one way every part of the host finds a pin.

// The pin with this index or name among `pins`; null when there is none.
const PinDescription* findPinByIndex(const std::vector<PinDescription>& pins, std::int32_t index);
const PinDescription* findPinByName(const std::vector<PinDescription>& pins, std::string_view name);

// The index that `text` names when it is a decimal number (as a user writes a pin).
std::optional<std::int32_t> parsePinIndex(std::string_view text);

// Finds a pin among `pins` by its name or, when `nameOrIndex` is a decimal number, by its index.
// Throws Error ("no pin ...") when there is none.
const PinDescription& findPin(const std::vector<PinDescription>& pins, std::string_view nameOrIndex,
                              std::string_view moduleIdentifier);

// The pin with this index; throws Error ("module '...' has no pin N") when there is none.
const PinDescription& pinWithIndex(const std::vector<PinDescription>& pins, std::int32_t index,
                                   std::string_view moduleIdentifier);

// How messages name a pin: pin 1 'Coefficient'.
std::string pinLabel(const PinDescription& pin);

} // namespace semhost
