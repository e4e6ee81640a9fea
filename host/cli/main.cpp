// semhost: load a pack, list its modules, render an audio module offline, run a scripted GUI session,
// paint a drawing module into a PNG, render a patch of connected modules, validate every module.
#include "commands.h"
#include "crash_report.h"

#include "semhost/error.h"
#include "semhost/output_files.h"
#include "semhost/version.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace semhost::cli;

    // An interrupted command leaves no temporary behind and every earlier file as it was, and says
    // what it was doing.
    semhost::removeOutputsOnInterrupt(announceInterrupt);

    CLI::App app{"semhost: a headless host for module packs"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "semhost " SEMHOST_VERSION, "print the version and exit");

    const std::vector<Subcommand> subcommands = {addList(app), addRun(app), addGui(app), addPatch(app),
                                                 addRender(app)};

    // Listed for --help; its arguments are its own (validateCommand reads them, so that the Windows
    // program semhost-validate, which has no CLI11, takes the same ones).
    app.add_subcommand("validate",
                       "Run the validation battery over every module of a pack: validate PACK.sem "
                       "[--module ID] [--seed N] [--repeat K] [--time-limit S] [--check N]")
        ->allow_extras()
        ->prefix_command();

    // CLI11 would only say that a subcommand is missing.
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "validate")
        return validateCommand(std::vector<std::string>(argv + 2, argv + argc), {"validate"}, argv[0]);
    if (!first.empty() && first[0] != '-' && first != "list" && first != "run" && first != "gui" &&
        first != "patch" && first != "render")
    {
        std::cerr << "semhost: unknown command '" << semhost::printableMessage(argv[1])
                  << "' (list, run, gui, patch, render or validate)\n";
        return 2;
    }

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::CallForHelp& help)
    {
        return app.exit(help);
    }
    catch (const CLI::CallForAllHelp& help)
    {
        return app.exit(help);
    }
    catch (const CLI::CallForVersion& version)
    {
        return app.exit(version);
    }
    catch (const CLI::ParseError& error)
    {
        std::cerr << "semhost: " << semhost::printableMessage(error.what()) << "\n";
        return 2;
    }

    // Every command from here on loads packs into this process: a crash in one is reported, and
    // what was printed before it is not lost.
    installCrashReport();
    holdStandardOutput();
    const int code = [&]
    {
        try
        {
            for (const auto& subcommand : subcommands)
                if (*subcommand.app)
                    return subcommand.run();
            return 0;
        }
        catch (const std::exception& error)
        {
            std::cout.flush();
            std::cerr << "semhost: " << semhost::printableMessage(error.what()) << "\n";
            return 1;
        }
    }();
    releaseStandardOutput();
    // Every pack is unloaded by now; what the system runs from here on is the program's end, where a
    // damaged pack's finaliser may still be waiting.
    markProgramEnding();
    return code;
}
