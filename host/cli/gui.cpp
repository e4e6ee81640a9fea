// semhost gui: a scripted session with a GUI module.
#include "commands.h"

#include "semhost/error.h"
#include "semhost/gui_host.h"
#include "semhost/pack.h"
#include "semhost/script.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace semhost::cli
{

namespace
{

// Loads the pack, opens a session on the module and feeds it the script line source chosen by
// scriptPath: nullopt means standard input, a set value names a file. Errors leave as exceptions;
// a return is always 0.
int guiCommand(const std::string& packPath, const std::string& identifier,
               const std::optional<std::string>& scriptPath, bool defaults)
{
    // Declared before the session made from it, so it is destroyed after the session.
    semhost::Pack pack(semhost::locatePack(packPath));
    semhost::GuiSession session(pack, identifier);
    semhost::ScriptOptions options;
    options.setDefaults = defaults;
    if (!scriptPath)
    {
        semhost::runScript(session, std::cin, std::cout, options);
        return 0;
    }
    if (scriptPath->empty())
        throw Error("bad --script '' (a file name; leave --script out to read standard input)");
    // A directory opens as a stream on some systems and reads as nothing: an empty script, silently.
    std::error_code error;
    // With the error_code overload a path that cannot be examined gives false instead of throwing,
    // and the open below then reports it.
    if (std::filesystem::is_directory(*scriptPath, error))
        throw Error("cannot read the script " + *scriptPath + ": it is a directory");
    std::ifstream script(*scriptPath);
    if (!script)
        throw Error("cannot read the script " + *scriptPath + ": " + std::strerror(errno));
    semhost::runScript(session, script, std::cout, options);
    // A read error ends the input much as its end does, so it is told apart only here, after the
    // commands already read have run.
    if (script.bad())
        throw Error("reading the script " + *scriptPath + " failed");
    return 0;
}

} // namespace

Subcommand addGui(CLI::App& app)
{
    struct Given
    {
        std::string pack, identifier, script;
        bool defaults = false;
    };
    // The options write into these fields when the command line is parsed, after this function has
    // returned; the callback's copy of the pointer keeps them alive.
    auto given = std::make_shared<Given>();
    auto* gui = app.add_subcommand("gui", "Run a scripted GUI session");
    gui->add_option("PACK", given->pack, "the pack: a .sem file, or a pack's bare name (OrvexDSPModules)")
        ->required();
    gui->add_option("IDENTIFIER", given->identifier, "the module's identifier")->required();
    auto* scriptOption =
        gui->add_option("--script", given->script, "script file (standard input without it)");
    gui->add_flag("--defaults", given->defaults, "first set every pin to its description default");
    return {gui, [given, scriptOption]
            {
                // The string is empty both without --script and with --script ''. The count
                // separates them: the first gives nullopt, the second an empty name that
                // guiCommand refuses.
                return guiCommand(given->pack, given->identifier,
                                  scriptOption->count() > 0 ? std::optional<std::string>(given->script)
                                                            : std::nullopt,
                                  given->defaults);
            }};
}

} // namespace semhost::cli
