// semhost list: the modules of a pack and their pins.
#include "commands.h"
#include "options.h"

#include "semhost/description.h"
#include "semhost/error.h"
#include "semhost/pack.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace semhost::cli
{

namespace
{

// `audioInputs`: how many audio inputs to list for a module whose description gives "audioInputs", as
// `run --audio-inputs` tells the module; the description's count when not given.
int listCommand(const std::string& packPath, const std::optional<std::string>& audioInputs)
{
    std::optional<std::int32_t> extraAudioInputs;
    if (audioInputs)
        extraAudioInputs = static_cast<std::int32_t>(
            parseCount(*audioInputs, "--audio-inputs", 0, semhost::maximumAudioInputs));
    semhost::Pack pack(semhost::locatePack(packPath));
    for (const auto& registered : pack.modules())
    {
        // Names come from the pack and its description: shown as errors show them, never as commands to
        // the terminal.
        const auto shown = [](const std::string& text) { return semhost::printableMessage(text); };
        std::cout << shown(registered.identifier) << '\t' << registered.subtype << '\n';
        const auto* described = pack.description().find(registered.identifier, registered.subtype);
        if (!described)
        {
            std::cout << "\t(not described)\n";
            continue;
        }
        for (const auto& pin :
             described->listedPins(described->hasAudioInputs ? extraAudioInputs : std::nullopt))
            std::cout << '\t' << pin.index << '\t' << shown(pin.name) << '\t'
                      << (pin.direction == semhost::PinDirection::In ? "in" : "out") << '\t'
                      << semhost::pinTypeName(pin.type) << '\n';
        if (const auto& made = described->onDemandPins)
            std::cout << '\t' << made->first << ".." << made->last << '\t' << shown(made->pin.name) << '\t'
                      << (made->pin.direction == semhost::PinDirection::In ? "in" : "out") << '\t'
                      << semhost::pinTypeName(made->pin.type) << "\t(created on demand, when first set)\n";
        if (described->hasAudioInputs)
            std::cout << "\t(" << extraAudioInputs.value_or(described->audioInputs)
                      << " audio inputs listed; --audio-inputs N lists N instead, in list and run)\n";
        if (!described->note.empty())
            std::cout << "\t(" << shown(described->note) << ")\n";
    }
    return 0;
}

} // namespace

Subcommand addList(CLI::App& app)
{
    struct Given
    {
        std::string pack;
        std::string audioInputs;
    };
    auto given = std::make_shared<Given>();
    auto* list = app.add_subcommand("list", "List the modules of a pack and their pins");
    list->add_option("PACK", given->pack, "the pack: a .sem file, or a pack's bare name (OrvexDSPModules)")
        ->required();
    auto* audioInputsOption =
        list->add_option("--audio-inputs", given->audioInputs,
                         "0 to 64: audio inputs listed for a module whose description gives \"audioInputs\"");
    return {list, [given, list, audioInputsOption]
            {
                refuseEmptyValues(*list);
                // Given but empty is not the same as not given.
                return listCommand(given->pack, audioInputsOption->count() > 0
                                                    ? std::optional<std::string>(given->audioInputs)
                                                    : std::nullopt);
            }};
}

} // namespace semhost::cli
