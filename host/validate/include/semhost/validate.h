// semhost validate: a fixed battery of checks run over every module a pack registers, each module in a
// child process of its own (so that a crash or a hang of one cannot hide the others), with a time
// limit per module. docs/validate.md lists the checks and what each promises.
//
// The battery needs nothing but the core host library, so it runs in the Windows build as well. A
// program offers it by handing its arguments to command(), with the command line that runs the same
// program again in child mode.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace semhost::validate
{

struct Check
{
    int number;
    const char* name;
    bool audio; // run for audio modules (subtype 0)
    bool gui;   // run for GUI modules (subtypes 1 and 2)
};

// Every check in order of its number.
const std::vector<Check>& checks();

// Runs `semhost validate` with the arguments that follow the word "validate":
//   PACK.sem [--module ID] [--seed N] [--repeat K] [--time-limit SECONDS] [--check N]...
// `self` is the command line that reaches this function again (the program, and "validate" when the
// program has subcommands); the children are started with it. Prints one line per module and check,
// and answers 0 when every check passed, 1 when any failed or the pack cannot be listed, 2 on a bad
// command line (those two with one "semhost: ..." line on `err`).
int command(const std::vector<std::string>& args, const std::vector<std::string>& self, std::ostream& out,
            std::ostream& err);

// The path of the running program (for `self`).
std::string currentProgram();

} // namespace semhost::validate
