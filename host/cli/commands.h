// The subcommands of semhost, a file each. Each adds itself to the command line and answers what runs
// it once the command line is parsed; main() says which one was given and prints what goes wrong.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI
{
class App;
}

namespace semhost::cli
{

struct Subcommand
{
    CLI::App* app;
    std::function<int()> run; // throws Error (or any exception) when the command fails
};

Subcommand addList(CLI::App& app);
Subcommand addRun(CLI::App& app);
Subcommand addGui(CLI::App& app);
// A patch's packs are looked for in the --packs folders, then where semhost finds a pack by bare name.
Subcommand addPatch(CLI::App& app);
Subcommand addRender(CLI::App& app);

// The validation battery's command line, the arguments that follow the word "validate":
//   PACK.sem [--module ID] [--seed N] [--repeat K] [--time-limit SECONDS] [--check N]...
// `subcommand` is what follows the program's path to reach this function again (["validate"] in
// semhost, nothing in semhost-validate); the battery starts its children with it. `program` is the
// program as it was called (argv[0]), which starts the reproduce lines so that they can be pasted as
// printed. Prints one line per module and check on standard output and answers 0 when every check
// passed, 1 when any failed or the pack cannot be listed, 2 on a bad command line (those two with one
// "semhost: ..." line on standard error).
int validateCommand(const std::vector<std::string>& args, const std::vector<std::string>& subcommand,
                    const std::string& program);

} // namespace semhost::cli
