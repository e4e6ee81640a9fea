/*
 * The battery's two ends meet here and talk only in text lines. In the parent, run() has one child
 * list the pack's modules, then starts further children per module until each check that applies
 * has a result, and hands those results to the Reporter. In the child, serveChild() loads the
 * pack, runs the checks it was given and writes a line before and after each one. parseChild()
 * turns that output back into data, and a check that was started but never answered tells the
 * parent where a child died. The random seed and the time left travel from run() into each child
 * it starts.
 */
#include "semhost/validate.h"

#include "semhost/alloc_counter.h"
#include "semhost/error.h"
#include "semhost/pack.h"
#include "validate_internal.h"
#include "validate_process.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>

namespace semhost::validate
{

// The vector is static and never changed, so a reference or pointer to one of its elements stays
// valid for the whole run. run() relies on this when it puts the address of a Check into a Result.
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

// Throws Error for a number outside the table. run() looks up each requested number while it
// builds a module's work list, so an unknown number ends the whole run before a checking child is
// started.
const Check& checkNumbered(int number)
{
    for (const auto& check : checks())
        if (check.number == number)
            return check;
    throw Error("no check " + std::to_string(number));
}

// Subtype 0 selects the audio column; any other value is treated as GUI.
bool applies(const Check& check, std::int32_t subtype)
{
    return subtype == 0 ? check.audio : check.gui;
}

// A check passes by returning and fails by throwing. `note` stays empty unless check 7 or 9 sets
// it through its callback, and it matters only when the check then passes.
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
    // The wider gap is tested first: when nothing is counted, the narrower remark about malloc and
    // locks would understate it.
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
    // parseChild() reads line by line, so a line break inside a reason would cut it short and
    // leave its tail to be read as a message of its own. Each break character becomes one space,
    // so "a\r\nb" turns into "a", two spaces and "b".
    for (auto& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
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
        // Blank lines are dropped before counting, so they do not use up places among the last
        // `count` lines.
        if (line.find_first_not_of(" \t") != std::string::npos)
            lines.push_back(line);
    }
    // A sanitizer's report is long and ends in a stack: its first and summary lines say what happened.
    std::string joined;
    for (const auto& kept : lines)
        if (kept.find("runtime error: ") != std::string::npos || kept.find("ERROR: ") != std::string::npos ||
            kept.rfind("SUMMARY: ", 0) == 0)
            joined += (joined.empty() ? "" : " | ") + kept;
    // Only text picked by the sanitizer markers is cut, at 600 characters. Without such a line,
    // the plain tail below is returned at full length.
    if (!joined.empty())
        return joined.size() > 600 ? joined.substr(0, 600) + "..." : joined;
    // The comparison keeps the unsigned subtraction from wrapping when there are fewer lines than
    // asked for. With 5 lines and a count of 3, n starts at 2 and the last three are joined; with
    // 2 lines it starts at 0 and both are.
    for (std::size_t n = lines.size() > count ? lines.size() - count : 0; n < lines.size(); ++n)
        joined += (joined.empty() ? "" : " | ") + lines[n];
    return joined;
}

struct ChildLines
{
    std::vector<std::pair<std::int32_t, std::string>> modules;
    // Keyed by check number, each entry holding whether it passed and the reason. A second result
    // for the same number replaces the first.
    std::map<int, std::pair<bool, std::string>> results;
    std::optional<int> running;       // started and not finished
    std::optional<std::string> error; // why the child could not serve, as it said
};

// Called on a finished child's output and also while the child still runs, so missing results are
// normal here. Lines that begin with any other word are skipped.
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
            // The identifier is the whole rest of the line, so it may contain spaces; only the one
            // separating space is removed. "module 0 My Synth" gives subtype 0 and "My Synth".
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
            // Any verdict other than "pass" counts as a failure.
            parsed.results[number] = {verdict == "pass", reason};
            // With the start mark cleared by each result, a value left at the end of the output
            // means the child stopped inside that check.
            parsed.running.reset();
        }
        else if (word == "error")
        {
            std::string reason;
            std::getline(words, reason);
            if (!reason.empty() && reason.front() == ' ')
                reason.erase(0, 1);
            parsed.error = reason;
        }
    }
    return parsed;
}

} // namespace

// Measures creation and destruction in two variants, cold first, and throws Failure at the first
// one whose heap calls do not balance. The callbacks get a round number that starts again from 0
// when the counted rounds begin.
void checkLifecycleBalanced(const std::function<void(int round)>& cold,
                            const std::function<void(int round)>& warm)
{
    for (const auto& [name, once] : {std::pair<const char*, std::function<void(int)>>{"cold", cold},
                                     std::pair<const char*, std::function<void(int)>>{"warm", warm}})
    {
        // A few rounds first: whatever the library sets up once is not a leak.
        for (int round = 0; round < 4; ++round)
            once(round);
        alloc_counter::begin();
        for (int round = 0; round < lifecycleRounds; ++round)
            once(round);
        // Counting stops before the failure text is built, so the strings of the message are not
        // part of the figures.
        const auto counts = alloc_counter::endCounts();
        // Any difference fails, including more releases than allocations.
        if (counts.allocations != counts.releases)
            throw Failure{std::to_string(lifecycleRounds) + " " + name + " creations and destructions left " +
                          std::to_string(static_cast<std::int64_t>(counts.allocations - counts.releases)) +
                          " heap blocks behind (" + std::to_string(counts.allocations) + " taken, " +
                          std::to_string(counts.releases) + " given back)"};
    }
}

namespace
{

void serveChecks(const Options& options, std::ostream& parent)
{
    // The two captures must stay on either side of the Pack constructor: together they show what
    // loading the pack changed in the process.
    const auto beforeLoad = captureProcessState();
    Pack pack(options.pack);
    const auto afterLoad = captureProcessState();
    if (!options.module)
    {
        for (const auto& registered : pack.modules())
            parent << "module " << registered.subtype << ' ' << registered.identifier << std::endl;
        return;
    }
    const auto& module = pack.module(*options.module, options.subtype);
    const ModuleContext context{pack, module, options.seed.value_or(0), beforeLoad, afterLoad};
    // An empty list runs nothing here, unlike in run(), which fills in every check before it
    // starts a child.
    for (const int number : options.only)
    {
        // std::endl flushes, so the line has left this stream before the check begins. If it
        // stayed in a buffer when the check crashed, the parent would not know which check to
        // blame.
        parent << "start " << number << std::endl;
        std::string reason;
        bool passed = false;
        try
        {
            std::string note;
            runCheck(number, context, note);
            passed = true;
            // What the check itself reported takes precedence over the general remark about heap
            // counting.
            reason = note.empty() ? passNote(number) : note;
        }
        catch (const Failure& failure)
        {
            // A Failure is the check's own verdict and its text goes out as it is; other
            // exceptions are marked as errors below. In each case the loop goes on to the next
            // check in the same process.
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
        parent << "result " << number << (passed ? " pass " : " fail ") << oneLine(reason) << std::endl;
    }
}

} // namespace

// Exceptions thrown by a check are already turned into results in serveChecks(), so what arrives
// here comes from loading the pack or finding the module.
void serveChild(const Options& options, std::ostream& parent)
{
    try
    {
        serveChecks(options, parent);
    }
    catch (const std::exception& error)
    {
        // The parent reads why from this line, not from whatever the front end prints of it.
        parent << "error " << oneLine(error.what()) << std::endl;
        throw;
    }
}

// `options` is taken by value because the seed and the list of checks are filled in below when the
// caller left them out.
Summary run(Options options, const std::vector<std::string>& self, Reporter& reporter)
{
    if (!options.seed)
    {
        std::random_device device;
        // Two draws supply the upper and lower half, and the clock is mixed in. The remainder
        // keeps a drawn seed to nine digits at most; a seed given by the caller is used unchanged.
        options.seed =
            (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        *options.seed %= 1000000000ull;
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
    {
        // Without further arguments the child only lists its modules. This listing has a full time
        // limit of its own and does not count against any module.
        const auto listed = runChild(childCommand({}), options.timeLimit);
        const auto parsed = parseChild(listed.output);
        if (!listed.cleanExit || listed.exitCode != 0)
        {
            // The child's own "error" line is preferred, then the tail of its error output, and
            // last the way the process ended.
            const auto reason = parsed.error ? *parsed.error : lastLines(listed.errors, 2);
            throw Error("cannot list the modules of " + options.pack + ": " +
                        (reason.empty() ? listed.ending : reason) + (listed.timedOut ? " (timed out)" : ""));
        }
        modules = parsed.modules;
    }
    if (options.module)
    {
        std::erase_if(modules, [&](const auto& module) { return module.second != *options.module; });
        if (modules.empty())
            throw Error("no module '" + *options.module + "' in " + options.pack);
    }

    reporter.begin(options.pack, modules.size(), *options.seed, options.repeat);
    Summary summary;
    summary.modules = modules.size();
    for (int repeat = 0; repeat < options.repeat; ++repeat)
    {
        // With a seed of 41 and three repeats, the rounds use 41, 42 and 43, so one failing round
        // can be run again alone from its reported seed.
        const auto seed = *options.seed + static_cast<std::uint64_t>(repeat);
        for (const auto& [subtype, identifier] : modules)
        {
            // When none of the requested checks applies to this subtype, the list stays empty: no
            // child is started and no result is reported, though the module still counts in the
            // summary.
            std::vector<int> pending;
            for (const int number : options.only)
                if (applies(checkNumbered(number), subtype))
                    pending.push_back(number);
            std::map<int, std::pair<bool, std::string>> results;
            std::string afterChecks;
            // One clock covers all the children of this module in this repeat. If the limit is 600
            // s and the first child ends after 590 s, its successor gets about 10 s.
            const auto started = std::chrono::steady_clock::now();
            // Each round gives the checks still pending to a new child. If 1 to 5 are pending and
            // the child crashes in 3, then 1 and 2 keep their results, 3 fails, and the next child
            // is started for 4 and 5 with the same seed.
            while (!pending.empty())
            {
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
                // The check the child is in: the one it said it started, else the first it has not
                // answered (it is still loading the pack for it).
                int current = 0;
                // `current` starts at 0, which is no check's number, so the first check seen
                // always resets this time. Seconds are counted from when the parent notices a
                // check, not from when the child began it.
                auto currentSince = std::chrono::steady_clock::now();
                // A lambda may not name a structured binding in every compiler this builds with.
                const std::string& running = identifier;
                const auto watch = [&](const std::string& output)
                {
                    const auto parsed = parseChild(output);
                    int now = parsed.running.value_or(0);
                    for (const int number : pending)
                        if (now == 0 && parsed.results.count(number) == 0)
                            now = number;
                    // Nothing is in progress and every pending check has answered, so the child is
                    // merely on its way out and there is no check to show.
                    if (now == 0)
                        return;
                    if (now != current)
                    {
                        current = now;
                        currentSince = std::chrono::steady_clock::now();
                    }
                    reporter.running(
                        running, checkNumbered(current),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - currentSince)
                            .count());
                };
                ChildOutcome outcome;
                try
                {
                    outcome = runChild(childCommand(extra), options.timeLimit - used, watch);
                }
                catch (const std::exception& error)
                {
                    // An exception from runChild() is charged to all pending checks and ends this
                    // module only; the run goes on with the next one.
                    for (const int number : pending)
                        results[number] = {false, error.what()};
                    break;
                }
                const auto parsed = parseChild(outcome.output);
                // Results are merged before anything is judged, so checks that finished before a
                // crash or a timeout keep their verdicts.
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
                // The time is shared by the whole module, so after a timeout nothing is left for
                // another child, and the remaining checks are reported as failed without having
                // run.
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
            // The map is ordered by number, so results come out in that order even when several
            // children supplied them.
            for (const auto& [number, result] : results)
            {
                // The Result refers to strings owned by this loop, so a Reporter that wants to
                // keep them beyond the call must copy them.
                reporter.result({identifier, &checkNumbered(number), result.first, seed, result.second});
                ++(result.first ? summary.passed : summary.failed);
            }
            if (!afterChecks.empty())
            {
                // This counts as one more failure on top of the checks, so a module whose checks
                // all passed can still make the run fail.
                reporter.result({identifier, nullptr, false, seed, afterChecks});
                ++summary.failed;
            }
        }
    }
    return summary;
}

} // namespace semhost::validate
