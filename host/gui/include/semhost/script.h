// Scripted GUI sessions: the line syntax of `semhost gui` and a runner that drives a GuiSession.
//
//   set PIN VALUE      store a value (VALUE by the pin's kind, see value.h)
//   setraw PIN hex:..  store raw bytes with their own size
//   notify PIN         run the pin's handler
//   init               the initialise operation
//   # comment, blank lines
//
// PIN is a description name, a "quoted name", or an index.
#pragma once

#include "semhost/gui_host.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace semhost
{

enum class ScriptCommand
{
    Nothing, // blank or comment
    Set,
    SetRaw,
    Notify,
    Init,
};

struct ScriptLine
{
    ScriptCommand command = ScriptCommand::Nothing;
    std::string pin;   // as written (name or index), unquoted
    std::string value; // the literal, trimmed
};

// Splits one line; throws Error (without line number) when it is not a valid line.
ScriptLine parseScriptLine(std::string_view line);

// Calls `run` with each line of a script in turn; an Error from reading a line or from `run` comes
// back as "script line N: ..." (the lines before it have run).
void forEachScriptLine(std::istream& script, const std::function<void(const ScriptLine&)>& run);

// The bytes a set or setraw line stores on a pin: `pin` is its description, null for an index the
// module does not describe, whose kind is then guessed from the literal and left in `guessed`.
Bytes scriptValue(const ScriptLine& line, const PinDescription* pin, std::optional<PinType>& guessed);

struct ScriptOptions
{
    bool setDefaults = false; // first set each described pin to its default, without notifying
};

// Runs a script line by line, writing one "sent INDEX NAME VALUE" line to `out` per transmission.
// Throws Error "script line N: ..." at the first bad line (the lines before it have run).
void runScript(GuiSession& session, std::istream& script, std::ostream& out, ScriptOptions options = {});

// The "sent INDEX NAME VALUE" line (without newline) of one transmission.
std::string formatTransmission(const ModuleDescription& module, const Transmission& transmission);

} // namespace semhost
