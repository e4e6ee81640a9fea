// semhost list: the modules of a pack and their pins.
#include "commands.h"

#include "semhost/description.h"
#include "semhost/error.h"
#include "semhost/pack.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

namespace semhost::cli
{

namespace
{

int listCommand(const std::string& packPath)
{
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
        for (const auto& pin : described->listedPins())
            std::cout << '\t' << pin.index << '\t' << shown(pin.name) << '\t'
                      << (pin.direction == semhost::PinDirection::In ? "in" : "out") << '\t'
                      << semhost::pinTypeName(pin.type) << '\n';
        if (const auto& made = described->onDemandPins)
            std::cout << '\t' << made->first << ".." << made->last << '\t' << shown(made->pin.name) << '\t'
                      << (made->pin.direction == semhost::PinDirection::In ? "in" : "out") << '\t'
                      << semhost::pinTypeName(made->pin.type) << "\t(created on demand, when first set)\n";
        if (described->hasAudioInputs)
            std::cout << "\t(" << described->audioInputs
                      << " audio inputs listed; run --audio-inputs N lists N instead)\n";
    }
    return 0;
}

} // namespace

Subcommand addList(CLI::App& app)
{
    auto packPath = std::make_shared<std::string>();
    auto* list = app.add_subcommand("list", "List the modules of a pack and their pins");
    list->add_option("PACK", *packPath, "the pack: a .sem file, or a pack's bare name (OrvexDSPModules)")
        ->required();
    return {list, [packPath] { return listCommand(*packPath); }};
}

} // namespace semhost::cli
