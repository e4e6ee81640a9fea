/*
 * Runs numbered checks on the modules of a pack and prints a verdict for each. The command plays
 * two roles: the parent plans the work and starts children, and a child, marked by --child, loads
 * the pack and does the checking. They talk through "module", "start" and "result" lines in the
 * child's output. When a child dies in a check, the parent fails that check and gives the rest to
 * a new child. The result is 0 when everything passed, 1 for failures or a listing that did not
 * work, and 2 for bad arguments or an error that ends a child.
 */
#include "semhost/validate.h"

#include "semhost/alloc_counter.h"
#include "semhost/error.h"
#include "semhost/pack.h"
#include "validate_internal.h"
#include "validate_process.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

namespace semhost::validate
{

// The number is what --check, the child's lines and the results go by. parseOptions() takes the
// size of this list as the highest number, so the numbers have to run from 1 without gaps. The two
// flags say whether a check applies to audio and to GUI modules.
const std::vector<Check>& checks()
{
    static const std::vector<Check> all = {
        {1, "create-destroy", true, true},    {2, "rates-and-blocks", true, false},
        {3, "outputs-written", true, false},  {4, "events", true, false},
        {5, "pin-fuzzing", true, false},      {6, "block-invariance", true, false},
        {7, "static-and-sleep", true, false}, {8, "no-heap-in-process", true, false},
        {9, "gui-pins", false, true},         {10, "hygiene", true, true},
    };
    return all;
}

namespace
{

const Check& checkNumbered(int number)
{
    for (const auto& check : checks())
        if (check.number == number)
            return check;
    throw Error("no check " + std::to_string(number));
}

// Subtype 0 is an audio module; the others count as GUI.
bool applies(const Check& check, std::int32_t subtype)
{
    return subtype == 0 ? check.audio : check.gui;
}

// A check passes by returning and fails by throwing. Only 7 and 9 can set the note, which then
// goes on the passing line. A new entry in checks() needs a case here, because a number without
// one returns as if it had passed.
void runCheck(int number, const ModuleContext& context, std::string& note)
{
    switch (number)
    {
    case 1:
        if (context.module.subtype == 0)
            checkAudioLifecycle(context);
        else
            checkGuiLifecycle(context);
        return;
    case 2:
        return checkRatesAndBlocks(context);
    case 3:
        return checkUnwrittenOutputs(context);
    case 4:
        return checkEvents(context);
    case 5:
        return checkPinFuzzing(context);
    case 6:
        return checkBlockInvariance(context);
    case 7:
        return checkStaticAndSleep(context, [&](const std::string& text) { note = text; });
    case 8:
        return checkNoHeapInProcess(context);
    case 9:
        return checkGuiPins(context, [&](const std::string& text) { note = text; });
    case 10:
        return checkHygiene(context);
    }
}

// What a passing check could not see, said on its line.
std::string passNote(int number)
{
    if (number != 1 && number != 8 && number != 9)
        return {};
    if (!alloc_counter::installed())
        return "heap calls not counted in this build";
    if (!alloc_counter::mallocCounted())
        return "only operator new and delete are counted in this build, not malloc or locks "
               "(docs/validate.md)";
    return {};
}

// One line per result, single-line reasons.
std::string oneLine(std::string text)
{
    for (auto& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// The parent and its children parse the same options. The parent passes --subtype along because
// one identifier may be registered under more than one subtype. An empty `only` means every check
// to the parent, while a child runs just the ones it is given.
struct Options
{
    std::string pack;
    std::optional<std::string> module;
    std::optional<std::int32_t> subtype;
    std::uint64_t seed = 0;
    // Tells an explicit --seed 0 from no seed at all.
    bool seedGiven = false;
    int repeat = 1;
    // In seconds, for one module within one repeat, shared by all the children it takes; the child
    // that lists the modules gets the same limit.
    double timeLimit = 600.0;
    std::vector<int> only;
    bool child = false;
};

template <class Number>
Number parseNumber(const std::string& text, const char* option, Number low, Number high)
{
    Number value{};
    // from_chars skips no spaces and stops at the first foreign character, so the end pointer must
    // be checked too: "12x" would otherwise pass as 12.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || value < low ||
        value > high)
        throw Error("bad " + std::string(option) + " '" + text + "' (a whole number from " +
                    std::to_string(low) + " to " + std::to_string(high) + ")");
    return value;
}

Options parseOptions(const std::vector<std::string>& args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Moves i on to the value, so the loop does not take it for an argument of its own. An
        // option at the very end has no value and throws.
        const auto value = [&]() -> const std::string&
        {
            if (i + 1 >= args.size())
                throw Error(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--module")
            options.module = value();
        else if (arg == "--subtype")
            options.subtype = parseNumber<std::int32_t>(value(), "--subtype", 0, 2);
        else if (arg == "--seed")
        {
            options.seed = parseNumber<std::uint64_t>(value(), "--seed", 0, UINT64_MAX);
            options.seedGiven = true;
        }
        else if (arg == "--repeat")
            options.repeat = parseNumber<int>(value(), "--repeat", 1, 1000);
        else if (arg == "--time-limit")
            options.timeLimit = parseNumber<int>(value(), "--time-limit", 1, 86400);
        else if (arg == "--check")
        {
            const int number = parseNumber<int>(value(), "--check", 1, static_cast<int>(checks().size()));
            // A number given twice is kept once, so a check is not run or counted double.
            if (std::find(options.only.begin(), options.only.end(), number) == options.only.end())
                options.only.push_back(number);
        }
        else if (arg == "--child")
            options.child = true;
        else if (!arg.empty() && arg[0] == '-')
            throw Error(
                "unknown option " + arg +
                " (validate PACK.sem [--module ID] [--seed N] [--repeat K] [--time-limit S] [--check N])");
        else if (options.pack.empty())
            options.pack = arg;
        else
            throw Error("one pack at a time ('" + options.pack + "' and '" + arg + "')");
    }
    if (options.pack.empty())
        throw Error("validate needs a pack (validate PACK.sem [--module ID] [--seed N] [--repeat K])");
    // The children and the lines that reproduce a finding get the file, wherever they run.
    options.pack = locatePack(options.pack).string();
    // Checks run in the order of their numbers, whatever the order on the command line. command()
    // also relies on this when it blames the first pending check.
    std::sort(options.only.begin(), options.only.end());
    return options;
}

// Child mode, without --module: the registered modules, one "module SUBTYPE IDENTIFIER" line each.
// With it: "start N" before each check and "result N pass|fail REASON" after it.
int childMain(const Options& options, std::ostream& out)
{
    // Has to come before the pack is loaded; the two snapshots let a check see what loading
    // changed in the process.
    const auto beforeLoad = captureProcessState();
    Pack pack(options.pack);
    const auto afterLoad = captureProcessState();
    if (!options.module)
    {
        for (const auto& registered : pack.modules())
            out << "module " << registered.subtype << ' ' << registered.identifier << std::endl;
        return 0;
    }
    const auto& module = pack.module(*options.module, options.subtype);
    const ModuleContext context{pack, module, options.seed, beforeLoad, afterLoad};
    for (const int number : options.only)
    {
        // std::endl flushes, so the line has left the process even if the check brings it down.
        // Without that the parent could not tell which check was running.
        out << "start " << number << std::endl;
        std::string reason;
        bool passed = false;
        try
        {
            std::string note;
            runCheck(number, context, note);
            passed = true;
            // A note from the check itself goes before the general remark on what was not counted.
            reason = note.empty() ? passNote(number) : note;
        }
        catch (const Failure& failure)
        {
            reason = failure.reason;
        }
        catch (const std::exception& error)
        {
            reason = std::string("error: ") + error.what();
        }
        catch (...)
        {
            reason = "an exception that is not a std::exception";
        }
        out << "result " << number << (passed ? " pass " : " fail ") << oneLine(reason) << std::endl;
    }
    // Failed checks end with 0 as well, as their verdicts are in the lines. The parent can
    // therefore take any other ending for trouble outside a verdict.
    return 0;
}

// The end of a child's error output, led by a sanitizer's summary line when there is one.
std::string lastLines(const std::string& text, std::size_t count)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos)
            lines.push_back(line);
    }
    // A sanitizer's report is long and ends in a stack: its first and summary lines say what happened.
    std::string joined;
    for (const auto& kept : lines)
        if (kept.find("runtime error: ") != std::string::npos || kept.find("ERROR: ") != std::string::npos ||
            kept.rfind("SUMMARY: ", 0) == 0)
            joined += (joined.empty() ? "" : " | ") + kept;
    // Such lines replace the tail altogether, cut at 600 characters to keep the report readable.
    if (!joined.empty())
        return joined.size() > 600 ? joined.substr(0, 600) + "..." : joined;
    // Starts `count` lines before the end, or at the first if there are fewer: with 5 lines and a
    // count of 2 it joins those at 3 and 4.
    for (std::size_t n = lines.size() > count ? lines.size() - count : 0; n < lines.size(); ++n)
        joined += (joined.empty() ? "" : " | ") + lines[n];
    return joined;
}

// What the parent could read from a child's output, complete or cut short by a crash.
struct ChildLines
{
    std::vector<std::pair<std::int32_t, std::string>> modules;
    std::map<int, std::pair<bool, std::string>> results;
    std::optional<int> running; // started and not finished
};

// Lines that begin with any other word are skipped, so other output in between does no harm.
// "result 4 fail too loud" becomes results[4] = {false, "too loud"}.
ChildLines parseChild(const std::string& output)
{
    ChildLines parsed;
    std::istringstream stream(output);
    std::string line;
    while (std::getline(stream, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "module")
        {
            std::int32_t subtype = 0;
            words >> subtype;
            std::string identifier;
            // Takes the rest of the line, not one word, so an identifier with spaces stays whole;
            // the single space after the subtype is dropped.
            std::getline(words, identifier);
            if (!identifier.empty() && identifier.front() == ' ')
                identifier.erase(0, 1);
            parsed.modules.emplace_back(subtype, identifier);
        }
        else if (word == "start")
        {
            int number = 0;
            words >> number;
            parsed.running = number;
        }
        else if (word == "result")
        {
            int number = 0;
            std::string verdict;
            words >> number >> verdict;
            std::string reason;
            std::getline(words, reason);
            if (!reason.empty() && reason.front() == ' ')
                reason.erase(0, 1);
            parsed.results[number] = {verdict == "pass", reason};
            // Whatever is still set at the end of the output is a check that started and never
            // answered.
            parsed.running.reset();
        }
    }
    return parsed;
}

} // namespace

// `self` is the start of the command line that runs this command again; the pack and the options
// for the child are appended to it.
int command(const std::vector<std::string>& args, const std::vector<std::string>& self, std::ostream& out,
            std::ostream& err)
{
    Options options;
    try
    {
        options = parseOptions(args);
        if (options.child)
            return childMain(options, out);
    }
    catch (const std::exception& error)
    {
        // In a child, a pack that does not load ends up here. The parent takes the message from
        // the error output and strips its prefix.
        out.flush();
        err << "semhost: " << error.what() << "\n";
        return 2;
    }

    if (!options.seedGiven)
    {
        std::random_device device;
        options.seed =
            (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        // Keeps a seed the user did not choose to nine digits at most, easy to type again.
        options.seed %= 1000000000ull;
    }
    if (options.only.empty())
        for (const auto& check : checks())
            options.only.push_back(check.number);

    const auto childCommand = [&](const std::vector<std::string>& extra)
    {
        auto command = self;
        command.push_back(options.pack);
        command.push_back("--child");
        command.insert(command.end(), extra.begin(), extra.end());
        return command;
    };

    // The module list comes from a child as well: a pack that crashes while loading takes only that
    // child down.
    std::vector<std::pair<std::int32_t, std::string>> modules;
    try
    {
        // Without --module a child only lists what the pack registers.
        const auto listed = runChild(childCommand({}), options.timeLimit);
        const auto parsed = parseChild(listed.output);
        if (!listed.cleanExit || listed.exitCode != 0)
        {
            auto reason = lastLines(listed.errors, 2);
            // The child has already put this nine-character prefix on its message, and the line
            // below adds it again.
            if (reason.rfind("semhost: ", 0) == 0)
                reason.erase(0, 9);
            err << "semhost: cannot list the modules of " << options.pack << ": "
                << (reason.empty() ? listed.ending : reason) << (listed.timedOut ? " (timed out)" : "")
                << "\n";
            return 1;
        }
        modules = parsed.modules;
    }
    catch (const std::exception& error)
    {
        err << "semhost: " << error.what() << "\n";
        return 1;
    }
    if (options.module)
    {
        // Every registration under the identifier stays, so a module with both an audio and a GUI
        // part is checked as both.
        std::erase_if(modules, [&](const auto& module) { return module.second != *options.module; });
        if (modules.empty())
        {
            err << "semhost: no module '" << *options.module << "' in " << options.pack << "\n";
            return 1;
        }
    }

    out << "semhost validate " << options.pack << ": " << modules.size() << " modules, seed " << options.seed
        << (options.repeat > 1 ? ", " + std::to_string(options.repeat) + " repeats" : std::string())
        << std::endl;
    int passedCount = 0;
    int failedCount = 0;
    std::vector<std::string> reproduce;
    for (int repeat = 0; repeat < options.repeat; ++repeat)
    {
        // Each repeat has a seed of its own, which is printed with the result. Seed 40 with 3
        // repeats uses 40, 41 and 42, and the last can be rerun alone with --seed 42.
        const auto seed = options.seed + static_cast<std::uint64_t>(repeat);
        for (const auto& [subtype, identifier] : modules)
        {
            // Checks still without a verdict for this module; those that do not apply to its
            // subtype are left out and not counted.
            std::vector<int> pending;
            for (const int number : options.only)
                if (applies(checkNumbered(number), subtype))
                    pending.push_back(number);
            std::map<int, std::pair<bool, std::string>> results;
            std::string afterChecks;
            const auto started = std::chrono::steady_clock::now();
            // One round per child. A child that answers everything ends the loop, and one that
            // dies in a check costs that check and hands the others to the next round.
            while (!pending.empty())
            {
                // Time already spent by earlier children counts: after 200 s of a 600 s limit the
                // next child gets 400 s.
                const double used =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                if (used >= options.timeLimit)
                {
                    for (const int number : pending)
                        results[number] = {false, "not run: the module's time limit of " +
                                                      std::to_string(static_cast<int>(options.timeLimit)) +
                                                      " s was used up"};
                    break;
                }
                std::vector<std::string> extra = {"--module",  identifier,
                                                  "--subtype", std::to_string(subtype),
                                                  "--seed",    std::to_string(seed)};
                for (const int number : pending)
                {
                    extra.push_back("--check");
                    extra.push_back(std::to_string(number));
                }
                ChildOutcome outcome;
                try
                {
                    outcome = runChild(childCommand(extra), options.timeLimit - used);
                }
                catch (const std::exception& error)
                {
                    // The child could not be run, so no pending check can get a verdict and all of
                    // them take the error as their reason.
                    for (const int number : pending)
                        results[number] = {false, error.what()};
                    break;
                }
                const auto parsed = parseChild(outcome.output);
                // Verdicts given before a crash stay valid, so they are taken before looking at
                // how the child ended.
                for (const auto& [number, result] : parsed.results)
                    results[number] = result;
                std::erase_if(pending, [&](int number) { return results.count(number) != 0; });
                if (pending.empty())
                {
                    // Every check answered, but the child did not end well: a sanitizer's leak report
                    // at exit, a crash in a destructor.
                    if (!outcome.cleanExit || outcome.exitCode != 0)
                        afterChecks = oneLine(outcome.ending + " after its checks" +
                                              (lastLines(outcome.errors, 3).empty()
                                                   ? std::string()
                                                   : ": " + lastLines(outcome.errors, 3)));
                    break;
                }
                // The child ended inside a check (or before the first): that check failed; a new child
                // takes the rest.
                const int culprit = parsed.running.value_or(pending.front());
                std::string reason;
                if (outcome.timedOut)
                    reason = "timed out: the module's time limit of " +
                             std::to_string(static_cast<int>(options.timeLimit)) + " s ran out in this check";
                else
                    reason = "the child process " + outcome.ending + " in this check";
                if (const auto tail = lastLines(outcome.errors, 3); !tail.empty())
                    reason += ": " + tail;
                results[culprit] = {false, oneLine(reason)};
                std::erase(pending, culprit);
                // The time limit is used up, so another child would have nothing left to run with.
                if (outcome.timedOut)
                {
                    for (const int number : pending)
                        results[number] = {false,
                                           "not run: the module's time limit ran out in an earlier check"};
                    break;
                }
                if (!parsed.running && parsed.results.empty())
                {
                    // Nothing ran at all: the module cannot even be set up; the same would happen again.
                    for (const int number : pending)
                        results[number] = {false, oneLine(reason)};
                    break;
                }
            }
            // The map is ordered by number, so the lines come out in check order even when several
            // children supplied them.
            for (const auto& [number, result] : results)
            {
                const auto& check = checkNumbered(number);
                out << identifier << ": check " << number << ' ' << check.name << ": "
                    << (result.first ? "pass" : "FAIL") << " (seed " << seed << ")"
                    << (result.second.empty() ? "" : ": " + result.second) << std::endl;
                if (result.first)
                    ++passedCount;
                else
                {
                    ++failedCount;
                    // Names a single check and the seed of this repeat, so the finding can be
                    // rerun without the other checks or repeats.
                    reproduce.push_back("validate " + options.pack + " --module \"" + identifier +
                                        "\" --seed " + std::to_string(seed) + " --check " +
                                        std::to_string(number));
                }
            }
            if (!afterChecks.empty())
            {
                out << identifier << ": child process: FAIL (seed " << seed << "): " << afterChecks
                    << std::endl;
                // Counted although it belongs to no numbered check, so the command does not return
                // 0. It also adds to the total below, but has no line to reproduce it.
                ++failedCount;
            }
        }
    }
    out << "semhost validate: " << passedCount + failedCount << " checks of " << modules.size()
        << " modules: " << passedCount << " passed, " << failedCount << " failed" << std::endl;
    for (const auto& line : reproduce)
        out << "reproduce: " << line << std::endl;
    return failedCount == 0 ? 0 : 1;
}

} // namespace semhost::validate
