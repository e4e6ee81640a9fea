// Starting a child process with a time limit, natively (posix_spawn) and on Windows (CreateProcessW).
#pragma once

#include <functional>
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

// What a child has written to its standard output so far, handed over a few times a second while it
// runs, so that a front end can say what it is doing.
using ChildWatch = std::function<void(const std::string& output)>;

// Runs `command` (program and arguments), waits at most `seconds`, kills it then. Throws Error when it
// cannot be started.
ChildOutcome runChild(const std::vector<std::string>& command, double seconds, const ChildWatch& watch = {});

} // namespace semhost::validate
