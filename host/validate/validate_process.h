// Starting a child process with a time limit, natively (posix_spawn) and on Windows (CreateProcessW).
#pragma once

#include <string>
#include <vector>

namespace semhost::validate
{

struct ChildOutcome
{
    bool timedOut = false;
    bool cleanExit = false; // ended by returning from main or exit()
    int exitCode = 0;
    std::string ending; // how it ended, for a report: "exited with code 3", "killed by signal 11 (...)"
    std::string output; // standard output
    std::string errors; // standard error
};

// Runs `command` (program and arguments), waits at most `seconds`, kills it then. Throws Error when it
// cannot be started.
ChildOutcome runChild(const std::vector<std::string>& command, double seconds);

} // namespace semhost::validate
