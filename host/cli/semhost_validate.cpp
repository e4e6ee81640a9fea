// semhost-validate PACK.sem [--module ID] [--seed N] [--repeat K] [--time-limit S] [--check N]...
//
// The battery of `semhost validate` as a program of its own, which needs only the core host library:
// it is what the Windows build has (semhost itself needs libraries that build only natively). Both
// programs share one front end.
#include "commands.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    return semhost::cli::validateCommand(std::vector<std::string>(argv + 1, argv + argc), {});
}
