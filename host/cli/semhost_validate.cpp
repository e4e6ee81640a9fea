// semhost-validate PACK.sem [--module ID] [--seed N] [--repeat K] [--time-limit S] [--check N]...
// semhost-validate --version
//
// The battery of `semhost validate` as a program of its own, which needs only the core host library:
// it is what the Windows build has (semhost itself needs libraries that build only natively). Both
// programs share one front end.
#include "commands.h"

#include "semhost/version.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version")
    {
        std::cout << "semhost-validate " SEMHOST_VERSION "\n";
        return 0;
    }
    return semhost::cli::validateCommand(args, {}, argc > 0 ? argv[0] : "semhost-validate");
}
