/*
 * Turns script text into calls on a GuiSession and prints what the module sends back. Each line is
 * split into command, pin and literal, the pin is resolved against the module's description, and
 * the literal becomes bytes by the pin's kind. After each module call the pending transmissions
 * are written out before the answer is checked, so the output of a failing call is not lost. Kinds
 * guessed for undescribed pins are remembered for the whole run, so that later transmissions on
 * them print in the same form.
 */
#include "semhost/script.h"

#include "semhost/description.h"
#include "semhost/error.h"
#include "semhost/utf.h"

#include <istream>
#include <map>
#include <ostream>

namespace semhost
{

namespace
{

// Counts '\r' as space, so a script with CRLF line ends works: std::getline removes only the '\n'.
// The set does not depend on the locale.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result points into the caller's text and is valid only as long as that is. Text of nothing
// but spaces gives an empty view.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Takes the next word (or "quoted name") off the front of `text`.
std::string takeToken(std::string_view& text)
{
    // `text` is the caller's cursor and moves past what is taken. An empty result means that
    // nothing was left, which is why an empty quoted name is an error further down.
    text = trim(text);
    if (text.empty())
        return {};
    if (text.front() == '"')
    {
        // A backslash skips the character after it, so an escaped quote does not end the name. For
        // "a\"b" the positions visited are 1, 2, 4 and 5, and the quote at 5 closes it.
        std::size_t end = 1;
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        // A backslash as the last character carries `end` one past the size, hence >= and not ==.
        if (end >= text.size())
            throw Error("unterminated quoted pin name");
        // The surrounding quotes are passed along, because the name is read as a JSON string,
        // escapes included.
        const auto name = toUtf8(parseJsonString(text.substr(0, end + 1)));
        text.remove_prefix(end + 1);
        // Refuses "a"1, which would otherwise pass as pin a with the value 1.
        if (!text.empty() && !isSpace(text.front()))
            throw Error("a quoted pin name must be followed by a space");
        if (name.empty())
            throw Error("empty pin name");
        return name;
    }
    std::size_t end = 0;
    while (end < text.size() && !isSpace(text[end]))
        ++end;
    std::string token(text.substr(0, end));
    text.remove_prefix(end);
    return token;
}

// A pin token after lookup: the index to call the module with, and the description that decides
// how its value is read.
struct Target
{
    std::int32_t index = 0;
    const PinDescription* pin = nullptr; // null for an index the description does not list
};

// A name is tried before an index, so the token 3 picks a pin named 3 even if its index is 7. The
// quotes are gone by now, so "3" in quotes can still end up as an index.
Target resolve(const ModuleDescription& module, const std::string& token)
{
    if (const auto* named = findPinByName(module.pins, token))
        return {named->index, named};
    if (const auto index = parsePinIndex(token))
    {
        if (const auto* made = module.onDemandPin(*index))
            return {*index, made};
        if (*index < 0)
            throw Error("pin index " + token + " is negative");
        // May leave the description null: an index that is not listed is still passed to the
        // module, which gives its own answer.
        return {*index, findPinByIndex(module.pins, *index)};
    }
    return {0, &findPin(module.pins, token, module.identifier)}; // throws with the list of pins
}

// A described pin prints by its declared kind, an undescribed one by the kind guessed when the
// script set it, and anything else as hex. The name stays "-" without a description, so the value
// keeps its place in the line.
std::string transmissionLine(const ModuleDescription& module, const Transmission& transmission,
                             const std::map<std::int32_t, PinType>& unlistedKinds)
{
    std::string name = "-";
    std::string value;
    const PinDescription* described = findPinByIndex(module.pins, transmission.pin);
    if (!described)
        described = module.onDemandPin(transmission.pin);
    if (described)
    {
        name = described->name;
        value = formatValue(described->type, transmission.value);
    }
    else if (const auto kind = unlistedKinds.find(transmission.pin); kind != unlistedKinds.end())
        value = formatValue(kind->second, transmission.value);
    else
        value = formatHex(transmission.value);
    return "sent " + std::to_string(transmission.pin) + " " + name + " " + value;
}

// Turns a nonzero answer into an Error. Call it after the transmissions were written, since the
// throw ends the run.
void expectAnswer(std::int32_t answer, const char* operation, std::int32_t pin)
{
    if (answer != 0)
        throw Error(std::string(operation) + " of pin " + std::to_string(pin) + " answered " +
                    std::to_string(answer) + (answer == -1 ? " (the module has no such pin)" : ""));
}

} // namespace

// Takes the line apart from the front, with `rest` shrinking at each step. Checks form only:
// whether the pin exists or a set value fits its kind is decided when the line runs.
ScriptLine parseScriptLine(std::string_view line)
{
    auto rest = trim(line);
    ScriptLine parsed;
    // A # starts a comment only at the front of a line; in "set 1 #5" it belongs to the value.
    if (rest.empty() || rest.front() == '#')
        return parsed;

    const auto command = takeToken(rest);
    if (command == "init")
    {
        if (!trim(rest).empty())
            throw Error("init takes no arguments");
        parsed.command = ScriptCommand::Init;
        return parsed;
    }
    if (command == "notify")
        parsed.command = ScriptCommand::Notify;
    else if (command == "set")
        parsed.command = ScriptCommand::Set;
    else if (command == "setraw")
        parsed.command = ScriptCommand::SetRaw;
    else
        throw Error("unknown command '" + command + "' (set, setraw, notify or init)");

    parsed.pin = takeToken(rest);
    if (parsed.pin.empty())
        throw Error(command + " needs a pin");
    rest = trim(rest);
    if (parsed.command == ScriptCommand::Notify)
    {
        if (!rest.empty())
            throw Error("notify takes only a pin");
        return parsed;
    }
    if (rest.empty())
        throw Error(command + " needs a value after the pin");
    // The value is all that remains, inner spaces included: "set Title two words" stores "two
    // words" with no quotes needed.
    parsed.value = std::string(rest);
    if (parsed.command == ScriptCommand::SetRaw)
        parseHex(parsed.value); // raw bytes are always hex:..., so a bad literal is a bad line
    return parsed;
}

std::string formatTransmission(const ModuleDescription& module, const Transmission& transmission)
{
    // With no guessed kinds to consult, an undescribed pin prints as hex here.
    return transmissionLine(module, transmission, {});
}

void forEachScriptLine(std::istream& script, const std::function<void(const ScriptLine&)>& run)
{
    std::string text;
    int number = 0;
    while (std::getline(script, text))
    {
        // Blank and comment lines count too, so the number matches what an editor shows.
        ++number;
        try
        {
            // Parsing and running share one try block, so both kinds of failure get the line
            // number. Exceptions other than Error pass through without it.
            run(parseScriptLine(text));
        }
        catch (const Error& error)
        {
            throw Error("script line " + std::to_string(number) + ": " + error.what());
        }
    }
}

Bytes scriptValue(const ScriptLine& line, const PinDescription* pin, std::optional<PinType>& guessed)
{
    // Comes before the look at the pin, so setraw ignores the kind and can write even to an audio
    // pin.
    if (line.command == ScriptCommand::SetRaw)
        return parseHex(line.value);
    if (pin)
    {
        if (pin->type == PinType::Audio)
            throw Error(pinLabel(*pin) + " is an audio pin");
        return parseValue(pin->type, line.value, &pin->items);
    }
    // The only path that fills `guessed`; a caller can tell from it whether a kind was inferred.
    guessed = guessPinType(line.value);
    return parseValue(*guessed, line.value);
}

void runScript(GuiSession& session, std::istream& script, std::ostream& out, ScriptOptions options)
{
    const auto& module = session.description();
    std::map<std::int32_t, PinType> unlistedKinds;
    // Captures unlistedKinds by reference, so it sees kinds added by later lines. Taking the list
    // empties it, so no transmission prints twice.
    const auto report = [&]
    {
        for (const auto& transmission : session.takeTransmissions())
            out << transmissionLine(module, transmission, unlistedKinds) << '\n';
    };

    // Runs before the first script line, so a failure here carries no line number. Audio pins are
    // skipped, as they take no stored value.
    if (options.setDefaults)
        for (const auto& pin : module.pins)
        {
            if (pin.type == PinType::Audio)
                continue;
            const auto answer = session.setPin(pin.index, pin.defaultValue);
            report();
            if (answer != 0)
                throw Error("setting the default of " + pinLabel(pin) + " answered " +
                            std::to_string(answer));
        }

    forEachScriptLine(script,
                      [&](const ScriptLine& line)
                      {
                          switch (line.command)
                          {
                          case ScriptCommand::Nothing:
                              break;
                          case ScriptCommand::Init:
                          {
                              const auto answer = session.initialize();
                              // Written before the check, so what the module sent during a failing
                              // call still shows.
                              report();
                              if (answer != 0)
                                  throw Error("init answered " + std::to_string(answer));
                              break;
                          }
                          case ScriptCommand::Notify:
                          {
                              const auto target = resolve(module, line.pin);
                              const auto answer = session.notifyPin(target.index);
                              report();
                              expectAnswer(answer, "notify", target.index);
                              break;
                          }
                          case ScriptCommand::Set:
                          case ScriptCommand::SetRaw:
                          {
                              const auto target = resolve(module, line.pin);
                              std::optional<PinType> guessed;
                              const auto value = scriptValue(line, target.pin, guessed);
                              // Stored before the call, because the module may transmit on this
                              // pin while it is being set. A later set with another literal
                              // replaces the kind; setraw leaves it alone.
                              if (guessed)
                                  unlistedKinds[target.index] = *guessed;
                              const auto answer = session.setPin(target.index, value);
                              report();
                              expectAnswer(answer, "set", target.index);
                              break;
                          }
                          }
                      });
}

} // namespace semhost
