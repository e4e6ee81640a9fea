// The validation battery: a fixed set of checks run over every module a pack registers, each module in
// a child process of its own (so that a crash or a hang of one cannot hide the others), with a time
// limit per module. docs/validate.md lists the checks and what each promises.
//
// The battery needs nothing but the core host library, so it runs in the Windows build as well. It
// prints nothing: results go to a Reporter as each module finishes, and the front end (host/cli) says
// them. The front end also answers the children: run() starts them with the command line
//   SELF PACK --child [--module ID --subtype N --seed S --check N...]
// and a program offering the battery hands such a command line, parsed into Options, to serveChild().
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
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

struct Options
{
    std::string pack;
    std::optional<std::string> module;
    std::optional<std::int32_t> subtype;
    std::optional<std::uint64_t> seed; // a random one when not given
    int repeat = 1;
    double timeLimit = 600.0; // seconds per module
    std::vector<int> only;    // the checks to run, in ascending order; every check when empty
};

// The outcome of one check of one module, or (check null) of the module's child process, which ended
// badly after every check had answered.
struct Result
{
    const std::string& module;
    const Check* check;
    bool passed;
    std::uint64_t seed;
    const std::string& reason; // empty, or what the check said
};

class Reporter
{
public:
    virtual ~Reporter() = default;
    // Before the first module; `seed` is the one of the first repeat (the next ones count up).
    virtual void begin(const std::string& pack, std::size_t modules, std::uint64_t seed, int repeats) = 0;
    // Each module's results in the order of the checks, as soon as the module is done.
    virtual void result(const Result& result) = 0;
    // While a module's child runs, a few times a second: the check it is in, and for how many seconds
    // it has been in it (a hang shows as a number that keeps growing). For a status line only; every
    // result still comes through result().
    virtual void running(const std::string& module, const Check& check, double seconds)
    {
        (void)module;
        (void)check;
        (void)seconds;
    }
};

struct Summary
{
    std::size_t modules = 0;
    int passed = 0;
    int failed = 0;
};

// Runs the battery as `options` says. `self` is the command line that reaches the program's
// serveChild() (the program, and "validate" when the program has subcommands). Throws Error when the
// pack cannot be listed or holds no module `options.module`; every fault of a module is a result.
Summary run(Options options, const std::vector<std::string>& self, Reporter& reporter);

// Child mode: without a module, writes the registered modules to `parent`, one
// "module SUBTYPE IDENTIFIER" line each; with one, runs the checks in `options.only`, writing
// "start N" before each and "result N pass|fail REASON" after it. When the pack or the module cannot
// be found, writes "error REASON" and throws Error.
void serveChild(const Options& options, std::ostream& parent);

} // namespace semhost::validate
