// How a module of the DSP pack appears as an LV2 plug-in: its URI, the file that describes it and
// one port per listed pin. Both the build-time generator of the bundle's Turtle files and the bridge
// that runs the modules read the pack's description through this one mapping, so the two cannot
// disagree about a port.
#pragma once

#include "semhost/description.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_lv2
{

enum class PortKind
{
    Audio,   // an audio pin carrying sound
    CV,      // an audio pin carrying a control signal ("signal": "control")
    Control, // a float, int, list or bool pin: one value per run
};

struct Port
{
    std::uint32_t index = 0; // the LV2 port index: the pin's place in the module's pin list
    std::string symbol;      // unique within the plug-in, a C identifier
    PortKind kind = PortKind::Audio;
    semhost::PinDescription pin;
    bool input() const { return pin.direction == semhost::PinDirection::In; }
};

struct Plugin
{
    std::string uri;
    std::string fileName; // of its Turtle file inside the bundle
    std::string identifier;
    std::string name;
    std::vector<Port> ports;
};

// The plug-ins of a pack: every audio module (subtype 0), in the description's order. A module with
// a variable number of audio inputs gets the number its description lists. Throws semhost::Error for
// a pin kind no LV2 port can carry (text, blob) or for file names that would collide.
std::vector<Plugin> plugins(const semhost::PackDescription& description);

// urn:orvex:<pack>:<identifier>, both percent-encoded where a URI needs it.
std::string pluginUri(std::string_view pack, std::string_view identifier);

// The control value a port carries, for a pin of `type`, in the pin's bytes (at most 4); returns the
// number of bytes written. Ints and list indices are rounded to nearest and saturate; the float
// nearest to an int pin's default stands for that default exactly, since a port cannot hold every
// 32-bit int; NaN gives the default. A bool is true above 0.0, as LV2 toggles are.
std::int32_t pinValue(const semhost::PinDescription& pin, float portValue, std::uint8_t* bytes) noexcept;

// The port value an int or float value stands for (control outputs, defaults).
float portValue(const semhost::PinDescription& pin, const std::uint8_t* bytes, std::int32_t size) noexcept;

} // namespace orvex_lv2
