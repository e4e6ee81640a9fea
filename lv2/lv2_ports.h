// How a module of the DSP pack appears as an LV2 plug-in: its URI, the file that describes it and
// one port per listed pin. Both the build-time generator of the bundle's Turtle files and the bridge
// that runs the modules read the pack's description through this one mapping, so the two cannot
// disagree about a port.
#pragma once

#include "semhost/description.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_lv2
{

enum class PortKind
{
    Audio,   // an audio pin carrying sound, or (knob form) a control signal a module sends
    CV,      // (CV form) an audio pin carrying a control signal ("signal": "control")
    Control, // a float, int, list or bool pin, or (knob form) a control-signal audio input: one value
             // per run
};

// The two plug-ins a module can be. The knob form is the main one: every control-signal audio input
// is a control port, which every host offers as a knob, and the bridge fills the pin with its value.
// The CV form keeps those inputs as CV ports, for hosts that patch control voltages; a module that
// has no control-signal pin has only the knob form, since both would be the same.
enum class Form
{
    Knobs,
    CV,
};

struct Port
{
    std::uint32_t index = 0; // the LV2 port index: the pin's place in the module's pin list
    std::string symbol;      // unique within the plug-in, a C identifier
    PortKind kind = PortKind::Audio;
    semhost::PinDescription pin;
    // Control and CV inputs: what the port offers and holds when unconnected, as the port's floats.
    // Every bound and the default are exact floats and the default lies within the bounds.
    float defaultValue = 0.0f;
    std::optional<float> minimum;
    std::optional<float> maximum;
    bool input() const { return pin.direction == semhost::PinDirection::In; }
    // A control port whose value the bridge writes into every sample of an audio pin.
    bool fillsAudioPin() const { return kind == PortKind::Control && pin.type == semhost::PinType::Audio; }
};

struct Plugin
{
    std::string uri;
    std::string fileName; // of its Turtle file inside the bundle
    std::string identifier;
    std::string name;
    Form form = Form::Knobs;
    std::string moduleClass; // the description's "class"
    std::vector<Port> ports;
};

// The plug-ins of a pack: every audio module (subtype 0), in the description's order, its knob form
// and, when it has control-signal pins, its CV form right after. A module with a variable number of
// audio inputs gets the number its description lists. Throws semhost::Error for a pin kind no LV2
// port can carry (text, blob) or for file names that would collide.
std::vector<Plugin> plugins(const semhost::PackDescription& description);

// urn:orvex:<pack>:<identifier>, both percent-encoded where a URI needs it; the CV form's ends in #cv.
std::string pluginUri(std::string_view pack, std::string_view identifier, Form form = Form::Knobs);

// The integers a float holds exactly, every one of them: beyond this an int port skips values.
inline constexpr float exactIntegerLimit = 16777216.0f; // 2^24

// The control value a port carries, in the pin's bytes (at most 4); returns the number of bytes
// written. Ints and list indices are rounded to nearest and saturate; the port's default stands for
// the pin's default exactly, since a port cannot hold every 32-bit int; NaN gives the default. A bool
// is true above 0.0, as LV2 toggles are.
std::int32_t pinValue(const Port& port, float portValue, std::uint8_t* bytes) noexcept;

// The port value an int or float value stands for (control outputs).
float portValue(const semhost::PinDescription& pin, const std::uint8_t* bytes, std::int32_t size) noexcept;

} // namespace orvex_lv2
