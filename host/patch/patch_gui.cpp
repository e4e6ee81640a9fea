// The GUI side of a patch. A GUI connection works both ways, as the modules expect of their host: a
// value a module sends on either end is stored into the other end and that pin is notified. The
// carries run depth first (a carried value's own consequences are carried before the next value of
// the same handler) and, for one sent pin, in the order the connections are written. Nothing but
// the modules' changed-writes ends an echo, so the number of carries per action is bounded.
#include "semhost/patch.h"

#include "semhost/error.h"
#include "semhost/gui_host.h"

#include <map>
#include <memory>

namespace semhost
{

namespace
{

struct Link
{
    std::size_t module;
    std::int32_t pin;
    std::string from; // "module.pin" of the sending end, for the log
    std::string to;
};

struct Carry
{
    std::size_t module;
    std::int32_t pin;
    Bytes value;
    std::string text;
};

std::string pinLabel(const PatchModule& module, std::int32_t pin)
{
    for (const auto& described : module.pins)
        if (described.index == pin)
            return module.name + "." + described.name;
    return module.name + "." + std::to_string(pin);
}

PinType pinKind(const PatchModule& module, std::int32_t pin, const Bytes& value)
{
    for (const auto& described : module.pins)
        if (described.index == pin)
            return described.type;
    if (const auto* made = module.description->onDemandPin(pin))
        return made->type;
    return value.size() == 4 ? PinType::Int : PinType::Blob;
}

} // namespace

std::vector<GuiLogEntry> runGuiPatch(const Patch& patch, GuiRunOptions options)
{
    std::vector<std::unique_ptr<GuiSession>> sessions(patch.modules.size());
    for (std::size_t m = 0; m < patch.modules.size(); ++m)
    {
        const auto& module = patch.modules[m];
        if (!module.gui())
            continue;
        try
        {
            sessions[m] = std::make_unique<GuiSession>(*module.pack, module.description->identifier);
            // As a host loading a document: every pin gets its stored value, no handler runs.
            for (const auto& pin : module.pins)
                sessions[m]->setPin(pin.index, pin.defaultValue);
            for (const auto& set : module.values)
                sessions[m]->setPin(set.pin, set.value);
            sessions[m]->takeTransmissions();
        }
        catch (const Error& error)
        {
            throw Error(patch.source + ": " + module.where + ": " + error.what());
        }
    }

    // Both ends of every GUI connection, in the order of the connections.
    std::map<std::pair<std::size_t, std::int32_t>, std::vector<Link>> links;
    for (const auto& connection : patch.connections)
    {
        if (!patch.modules[connection.to.node].gui())
            continue;
        const auto& a = connection.from;
        const auto& b = connection.to;
        const auto aText = pinLabel(patch.modules[a.node], a.pin);
        const auto bText = pinLabel(patch.modules[b.node], b.pin);
        links[{a.node, a.pin}].push_back({b.node, b.pin, aText, bText});
        links[{b.node, b.pin}].push_back({a.node, a.pin, bText, aText});
    }

    std::vector<GuiLogEntry> log;
    const auto note = [&](std::size_t step, std::string text)
    {
        GuiLogEntry entry{step, std::move(text)};
        if (options.onLog)
            options.onLog(entry);
        if (options.keepLog)
            log.push_back(std::move(entry));
    };
    for (std::size_t step = 1; step <= patch.actions.size(); ++step)
    {
        const auto& action = patch.actions[step - 1];
        note(step, action.text);
        auto& session = *sessions[action.module];
        if (action.value)
            session.setPin(action.pin, *action.value);
        session.notifyPin(action.pin);

        // Depth first: a stack of the carries still to make, each frame one handler's sends.
        std::vector<std::vector<Carry>> frames;
        std::vector<std::size_t> positions;
        const auto collect = [&](std::size_t module)
        {
            std::vector<Carry> carries;
            for (auto& sent : sessions[module]->takeTransmissions())
            {
                const auto kind = pinKind(patch.modules[module], sent.pin, sent.value);
                const auto value = formatValue(kind, sent.value);
                const auto found = links.find({module, sent.pin});
                if (found == links.end())
                {
                    note(step, pinLabel(patch.modules[module], sent.pin) + " " + value + " (not connected)");
                    continue;
                }
                for (const auto& link : found->second)
                    carries.push_back(
                        {link.module, link.pin, sent.value, link.from + " -> " + link.to + " " + value});
            }
            frames.push_back(std::move(carries));
            positions.push_back(0);
        };
        collect(action.module);
        std::size_t carried = 0;
        while (!frames.empty())
        {
            if (positions.back() == frames.back().size())
            {
                frames.pop_back();
                positions.pop_back();
                continue;
            }
            const auto carry = frames.back()[positions.back()++];
            if (++carried > options.carryLimit)
                throw Error(patch.source + ": " + action.where + ": the values did not settle: more than " +
                            std::to_string(options.carryLimit) + " carries after this action (the last: " +
                            carry.text + "); a loop of connections keeps changing a value");
            note(step, carry.text);
            sessions[carry.module]->setPin(carry.pin, carry.value);
            sessions[carry.module]->notifyPin(carry.pin);
            collect(carry.module);
        }
    }
    return log;
}

} // namespace semhost
