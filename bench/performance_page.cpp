// performance_page RESULTS.json PAGE.md [NOTE]: writes the performance page from pack_bench's JSON
// output: medians of the repetitions for the DSP figures, the fastest repetition for the others.
// NOTE, when given, is printed under the machine's description.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using nlohmann::json;

// Turns one benchmark result file into a Markdown page in a single pass from input to output. main
// parses the whole JSON, collect folds the many entries of a benchmark into one Result, and four
// writers each walk the same list and pick out their own rows. Rows are chosen by the benchmark's
// name or, for the DSP table, by the presence of a ratio counter, so renaming a benchmark can move
// or drop its row. A figure that is absent travels as NaN until fixed prints it as a dash. The
// order of the results is kept from the input, and some of the writers depend on it.
struct Result
{
    std::string name;
    // The run whose counters and time are shown: the median once one is seen, else a single run.
    // It stays null while only the spread has arrived.
    json entry;
    // Null without repetitions; contains() is false on null, so the lookups then give NaN.
    json spread;                                              // coefficient of variation over the repetitions
    // Infinity means that no successful repetition has been seen, and any real time is smaller, so
    // std::min needs no special first case.
    double fastest = std::numeric_limits<double>::infinity(); // the least disturbed repetition, in ns
    double number(const char* key) const
    {
        // The contains test has to come first, because operator[] on a const json must not be
        // given a missing key. A null value, which main puts in place of NaN and inf, fails
        // is_number and comes out as NaN too.
        return entry.contains(key) && entry[key].is_number() ? entry[key].get<double>() : NAN;
    }
    bool failed() const { return entry.value("error_occurred", false); }
    std::string error() const { return entry.value("error_message", std::string("failed")); }
    // Time per iteration in nanoseconds.
    // The spread of a counter over the repetitions, in percent (NaN without repetitions).
    double spreadPercent(const char* key) const
    {
        // The cv aggregate holds a fraction, so 0.012 comes out as 1.2.
        return spread.contains(key) && spread[key].is_number() ? 100.0 * spread[key].get<double>() : NAN;
    }
    // Time per iteration in nanoseconds: the median over the repetitions.
    double ns() const { return nanoseconds(entry); }
    // The fastest repetition, for figures that have nothing beside them to cancel the machine's drift.
    double fastestNs() const { return std::isinf(fastest) ? ns() : fastest; }

    // Static so that collect can time a raw entry before, or without, storing it in a Result. A
    // time of 2.5 with unit "us" gives 2500.
    static double nanoseconds(const json& run)
    {
        const std::string unit = run.value("time_unit", std::string("ns"));
        // A unit other than these three counts as nanoseconds.
        const double scale = unit == "us" ? 1e3 : unit == "ms" ? 1e6 : unit == "s" ? 1e9 : 1.0;
        return run.value("real_time", NAN) * scale;
    }
};

// The median aggregate of each benchmark when the run had repetitions, else its one run.
std::vector<Result> collect(const json& results)
{
    std::vector<Result> ordered;
    // Maps a name to an index into ordered rather than to a pointer, since push_back may move the
    // elements.
    std::map<std::string, std::size_t> byName;
    for (const auto& entry : results.at("benchmarks"))
    {
        // run_name is the same for the repetitions and their aggregates, while name carries a
        // suffix such as _median, so grouping by name would split them.
        const std::string name = entry.value("run_name", entry.value("name", std::string()));
        const std::string type = entry.value("run_type", std::string("iteration"));
        const std::string aggregate = type == "aggregate" ? entry.value("aggregate_name", std::string()) : "";
        // The mean, standard deviation and other aggregates are dropped here, before they can
        // create a Result or replace its entry.
        if (type == "aggregate" && aggregate != "median" && aggregate != "cv")
            continue;
        auto found = byName.find(name);
        if (found == byName.end())
        {
            found = byName.emplace(name, ordered.size()).first;
            // A cv entry holds fractions instead of times, so when it comes first the entry is
            // left null for a later run or median to fill.
            ordered.push_back({name, aggregate == "cv" ? json() : entry, json()});
        }
        // Taken after the push_back above, which could have invalidated an earlier reference.
        auto& result = ordered[found->second];
        // Only single, successful repetitions compete; an aggregate or a failed run must not set
        // the fastest time.
        if (type == "iteration" && !entry.value("error_occurred", false))
            result.fastest = std::min(result.fastest, Result::nanoseconds(entry));
        // The median always takes over the entry, while a plain run does so only if the entry is
        // null or failed, so one failed repetition does not hide a good one. The null test must
        // precede failed(), whose value() call throws on a null json. Example: runs of 120, 100
        // and 110 ns, then median 110 and cv 0.09, end with entry 110, fastest 100 and spread
        // 0.09.
        if (aggregate == "cv")
            result.spread = entry;
        else if (aggregate == "median" || result.entry.is_null() || result.failed())
            result.entry = entry;
    }
    return ordered;
}

// Formats a table figure with the given number of decimals, rounded: 1.096 with 2 digits gives
// 1.10.
std::string fixed(double value, int digits)
{
    // Missing figures arrive here as NaN, so the callers need no check of their own before
    // printing.
    if (std::isnan(value))
        return "–";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

// "Instance/DCBlocker" -> "DCBlocker".
std::string afterGroup(const std::string& name)
{
    // Without a slash, find returns npos, and npos + 1 wraps to 0, which keeps the whole name.
    // Only the first slash splits.
    return name.substr(name.find('/') + 1);
}

// Writes the table row by row and, in the same pass, gathers the material for the bullet list that
// follows it.
void writeDsp(std::ostream& out, const std::vector<Result>& results)
{
    out << "## DSP modules\n\n"
           "Each module through `AudioSession::processBlock`, its bare loop (the module's recurrence as a "
           "plain function, state in locals) and, where there is one, its Faust peer (the same recurrence "
           "written in Faust, compiled to C++ at build time in Faust's vector mode, with the flags above), "
           "over the same host buffers in one process. Inputs are streaming white noise, refilled every "
           "block "
           "in all three; controls change as the benchmark's mix says. `ratio` is module time over bare-loop "
           "time and `peer_ratio` module time over peer time, each the median of per-round ratios (rounds of "
           "8192 samples, the three interleaved). Figures are medians over the repetitions; the spread is "
           "the coefficient of variation of `ratio` across them. Targets: `ratio` at most 1.10 at block 64, "
           "`peer_ratio` at most 1.0. A ratio within a few per cent of 1.0, either way, says more about "
           "where the linker placed the two loops than about the module: starting loops on 64-byte "
           "boundaries instead of 32 once moved NoiseGenPink/64 from 1.08 to 0.96 and Freezer/64 from 1.07 "
           "to 1.11, the instructions unchanged.\n\n"
           "| benchmark | module ns/sample | bare loop ns/sample | ratio | Faust ns/sample | peer_ratio | "
           "ratio spread |\n"
           "|---|---:|---:|---:|---:|---:|---:|\n";
    // A vector keeps the modules in the order of the results; the verdicts go in a map because
    // they come from a different row than the label may.
    std::vector<std::pair<std::string, std::string>> bounds;
    std::map<std::string, std::string> verdicts;
    for (const auto& result : results)
    {
        if (result.failed())
        {
            // A failed run may have no ratio to recognise it by, so it is claimed by its name
            // instead: it has a slash and none of the prefixes that belong to the other sections.
            if (result.name.find('/') != std::string::npos && !startsWith(result.name, "Host") &&
                !startsWith(result.name, "Gui") && !startsWith(result.name, "Instance") &&
                !startsWith(result.name, "Semhost"))
                out << "| " << result.name << " | error: " << result.error() << " | | | | | |\n";
            continue;
        }
        // Successful results without this counter belong to the other sections.
        if (!result.entry.contains("ratio"))
            continue;
        out << "| " << result.name << " | " << fixed(result.number("ns_per_sample"), 2) << " | "
            << fixed(result.number("bare_ns_per_sample"), 2) << " | " << fixed(result.number("ratio"), 2)
            << " | " << fixed(result.number("peer_ns_per_sample"), 2) << " | "
            << fixed(result.number("peer_ratio"), 2) << " | " << fixed(result.spreadPercent("ratio"), 1)
            << " % |\n";
        // "Freezer/64" gives "Freezer".
        const std::string module = result.name.substr(0, result.name.find('/'));
        const std::string label = result.entry.value("label", std::string());
        // Takes the first label of each module that is not empty. Only the last bullet is
        // compared, so a module's rows must be adjacent or it would be listed twice.
        if (!label.empty() && (bounds.empty() || bounds.back().first != module))
            bounds.emplace_back(module, label);
        // The match is exact, so other block sizes get a table row but no verdict.
        if (result.name == module + "/64")
        {
            const double ratio = result.number("ratio");
            const double peerRatio = result.number("peer_ratio");
            // The unrounded ratio is compared: 1.08 is within the target, while 1.104 is over it
            // although it prints as 1.10.
            std::string verdict = ratio <= 1.10 ? "within the target at block 64"
                                                : "at block 64 the module takes " + fixed(ratio, 2) +
                                                      " times its loop's time (target 1.10)";
            // NaN means the module has no peer figure, and the sentence then ends after the first
            // half.
            if (!std::isnan(peerRatio))
                verdict += peerRatio <= 1.0 ? ", and is as fast as its Faust peer or faster"
                                            : ", and " + fixed(peerRatio, 2) + " times its Faust peer's";
            verdicts[module] = verdict;
        }
    }
    out << "\nWhat bounds each module's loop, and where the module stands:\n\n";
    for (const auto& [module, label] : bounds)
    {
        out << "- `" << module << "`: " << label << ".";
        // A module without a usable block 64 row still gets its bullet, with the label alone.
        if (const auto found = verdicts.find(module); found != verdicts.end())
            out << " Now " << found->second << ".";
        out << "\n";
    }
    out << "\n";
}

// Takes the names that start with Host and adds a derived cost per event or per module where the
// case has one.
void writeHost(std::ostream& out, const std::vector<Result>& results)
{
    out << "## Host costs\n\n"
           "`HostBlock`: the fixed cost of one block for an awake module (Derivator, one sample per block). "
           "The rest: DC_Blocker at block 64 through the host library, its input streaming. `HostEvents/N`: "
           "one block with N `Coefficient` events spread over it, scheduled and delivered by the host and "
           "split by the SDK. `HostSleeping`: a block for a module that sleeps (the host does not call it). "
           "`Host1000`: one block through 1000 modules. Times are the fastest of the repetitions, since "
           "these "
           "figures have no bare loop beside them to cancel the machine's drift; the spread is the "
           "coefficient of variation over the repetitions.\n\n"
           "| case | ns per block | ns per event or per module | spread |\n|---|---:|---:|---:|\n";
    // The time of the block with no events, the baseline for the HostEvents rows after it. Until
    // that row has been read it is NaN, and the per-event figure prints as a dash.
    double noEvents = NAN;
    for (const auto& result : results)
    {
        if (!startsWith(result.name, "Host"))
            continue;
        if (result.failed())
        {
            out << "| " << result.name << " | error: " << result.error() << " | | |\n";
            continue;
        }
        // Stays empty, and so leaves the cell blank, for cases with nothing to divide by.
        std::string each;
        if (startsWith(result.name, "HostEvents/"))
        {
            const double events = result.number("events");
            // Subtracting the baseline leaves the cost of the events alone: 200 ns without events
            // and 440 ns with 8 give (440 - 200) / 8 = 30.0 per event. The zero case is also kept
            // out of the division.
            if (events == 0)
                noEvents = result.fastestNs();
            else
                each = fixed((result.fastestNs() - noEvents) / events, 1) + " per event";
        }
        else if (startsWith(result.name, "Host1000"))
            each = fixed(result.fastestNs() / result.number("modules"), 1) + " per module";
        // The spread's real_time is already a fraction, so it does not go through the unit
        // conversion that the time does.
        out << "| " << result.name << " | " << fixed(result.fastestNs(), 1) << " | " << each << " | "
            << fixed(result.spreadPercent("real_time"), 1) << " % |\n";
    }
    out << "\n";
}

void writeGui(std::ostream& out, const std::vector<Result>& results)
{
    out << "## GUI\n\n"
           "One set pin and notify pin per call through the host library, the host's recording of what is "
           "sent included. `GuiChangedWrite`: WQ-Switch-Float's forward selection writing a value that "
           "changes (and is sent) against one that does not. `GuiSwitch`: each switch's forward selection "
           "(the picked input notified) and reverse write-back (the output notified), the value changing on "
           "every call. Times are the fastest of the repetitions; the spread is the coefficient of "
           "variation over them.\n\n"
           "| case | ns per call | spread |\n|---|---:|---:|\n";
    for (const auto& result : results)
    {
        if (!startsWith(result.name, "Gui"))
            continue;
        if (result.failed())
            out << "| " << result.name << " | error: " << result.error() << " | |\n";
        else
            out << "| " << result.name << " | " << fixed(result.fastestNs(), 1) << " | "
                << fixed(result.spreadPercent("real_time"), 1) << " % |\n";
    }
    out << "\n";
}

// Goes over the results twice, because a paragraph written between two rows would end the Markdown
// table.
void writeMemory(std::ostream& out, const std::vector<Result>& results)
{
    out << "## Memory\n\n"
           "One instance of each module, counted where the factory creates it (the host library's counting "
           "`operator new` around `createInstance2`): the instance object is the largest allocation; the "
           "others are the pins' table its constructor fills and the factory's look-up key.\n\n"
           "| module | instance bytes | bytes allocated | allocations | ns to create and release |\n"
           "|---|---:|---:|---:|---:|\n";
    for (const auto& result : results)
    {
        if (!startsWith(result.name, "Instance/"))
            continue;
        if (result.failed())
        {
            out << "| " << afterGroup(result.name) << " | error: " << result.error() << " | | | |\n";
            continue;
        }
        out << "| " << afterGroup(result.name) << " | " << fixed(result.number("instance_bytes"), 0) << " | "
            << fixed(result.number("bytes"), 0) << " | " << fixed(result.number("allocations"), 0) << " | "
            << fixed(result.fastestNs(), 0) << " |\n";
    }
    for (const auto& result : results)
    {
        // The thread count is read from the benchmark's name, and a failure is reported inside the
        // sentence in place of the figure.
        if (startsWith(result.name, "SemhostPatchReports/"))
        {
            const bool one = result.name.find("one_thread:1") != std::string::npos;
            out << "\nPeak resident memory of a 10-minute `semhost patch` of a module that reports every "
                   "block (an OFF Delay gated by the slope of white noise, 1.7 million streaming reports), "
                << (one ? "`--jobs 1`" : "the default threads") << ": "
                << (result.failed() ? "error: " + result.error()
                                    : fixed(result.number("peak_rss_kib") / 1024.0, 1) + " MiB")
                << ".\n";
            continue;
        }
        // Two cases share one sentence and differ only in the description of the workload.
        if (startsWith(result.name, "SemhostRunReport/") || startsWith(result.name, "SemhostPatchGuiLog/"))
        {
            const bool report = startsWith(result.name, "SemhostRunReport/");
            out << "\nPeak resident memory of "
                << (report
                        ? "a `semhost run --report` of 25000 control reports (the probe module, 25000 "
                          "scheduled "
                          "values), the report written as it is made"
                        : "a `semhost patch --log` of 2 million GUI log lines (20000 actions through a chain "
                          "of 100 modules, 81 MB), the log written as it happens")
                << ": "
                << (result.failed() ? "error: " + result.error()
                                    : fixed(result.number("peak_rss_kib") / 1024.0, 1) + " MiB")
                << ".\n";
            continue;
        }
        // The slash in the prefix matters: without it, SemhostRunReport would match as well.
        if (!startsWith(result.name, "SemhostRun/"))
            continue;
        // The counter is in KiB, so 51200 prints as 50.0 MiB; dividing nanoseconds by 1e6 gives
        // milliseconds.
        if (result.failed())
            out << "\nPeak resident memory of `semhost run`: error: " << result.error() << "\n";
        else
            out << "\nPeak resident memory of a 10-second `semhost run` (DC_Blocker at 48 kHz, white-noise "
                   "WAV "
                   "in, WAV out): "
                << fixed(result.number("peak_rss_kib") / 1024.0, 1) << " MiB, in "
                << fixed(result.fastestNs() / 1e6, 0) << " ms.\n";
    }
    out << "\n";
}

} // namespace

// Returns 2 for wrong arguments and 1 when reading or writing fails. The page is built in memory
// and the output opened last, so input that cannot be parsed leaves an existing page untouched.
int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4)
    {
        std::cerr << "usage: performance_page RESULTS.json PAGE.md [NOTE]\n";
        return 2;
    }
    json results;
    try
    {
        // Google Benchmark writes a counter that is not a number (the spread of a constant, say) as a
        // bare NaN or inf, which JSON has no word for.
        std::ifstream in(argv[1]);
        // The text is read whole because it has to be altered before parsing. A file that cannot
        // be opened leaves it empty, which the parser rejects, so that case ends in the same error
        // message.
        std::stringstream text;
        text << in.rdbuf();
        // The leading colon restricts the match to the place of a value: ": -nan," becomes ":
        // null,".
        const std::regex notANumber(R"(:\s*-?(nan|NaN|inf|Inf|infinity|Infinity)\b)");
        results = json::parse(std::regex_replace(text.str(), notANumber, ": null"));
    }
    catch (const std::exception& error)
    {
        std::cerr << "performance_page: " << argv[1] << ": " << error.what() << "\n";
        return 1;
    }
    const auto& context = results.at("context");
    const auto collected = collect(results);

    std::ostringstream page;
    page << "# Performance\n\n"
            "Written by `scripts/bench` from its last run; run it again to refresh every figure here. "
            "Speed is measured, never asserted in tests.\n\n";
    page << "- Machine: " << context.value("cpu_model", std::string("unknown")) << ", "
         << context.value("num_cpus", 0) << " CPUs at " << context.value("mhz_per_cpu", 0) << " MHz";
    // The size test guards the three fixed indices; without a full set the line simply ends after
    // the clock speed.
    if (context.contains("load_avg") && context["load_avg"].is_array() && context["load_avg"].size() == 3)
        page << "; load average " << fixed(context["load_avg"][0].get<double>(), 1) << ", "
             << fixed(context["load_avg"][1].get<double>(), 1) << ", "
             << fixed(context["load_avg"][2].get<double>(), 1) << " when the run started";
    page << ".\n";
    page << "- Compiler: " << context.value("compiler", std::string("unknown")) << "; flags `"
         << context.value("flags", std::string()) << "`.\n";
    page << "- Run: " << context.value("date", std::string()) << ".\n";
    // An empty NOTE counts as none, so a caller can pass the argument unconditionally.
    if (argc == 4 && argv[3][0] != '\0')
        page << "- " << argv[3] << "\n";
    page << "\n";
    writeDsp(page, collected);
    writeHost(page, collected);
    writeGui(page, collected);
    writeMemory(page, collected);

    std::ofstream out(argv[2]);
    out << page.str();
    // A failed open leaves the stream in a failed state and the write does nothing, so this one
    // test covers both.
    if (!out)
    {
        std::cerr << "performance_page: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
