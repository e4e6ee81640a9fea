// semhost-validate PACK.sem [--module ID] [--seed N] [--repeat K] [--time-limit S] [--check N]...
//
// The battery of `semhost validate` as a program of its own, which needs only the core host library:
// it is what the Windows build has (semhost itself needs libraries that build only natively).
#include "semhost/validate.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    try
    {
        std::vector<std::string> args(argv + 1, argv + argc);
        return semhost::validate::command(args, {semhost::validate::currentProgram()}, std::cout, std::cerr);
    }
    catch (const std::exception& error)
    {
        std::cerr << "semhost: " << error.what() << "\n";
        return 2;
    }
}
