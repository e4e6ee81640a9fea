// Patches of the DSP pack rendered on 1, 2, 3 and 8 threads: every written sample, every plotted
// sample and streaming mark, every module's statistics and reports, the progress calls and the
// reports handed over while rendering are the same bit for bit, and the same again on a second run.
#include "pack_fixture.h"

#include "semhost/alloc_counter.h"
#include "semhost/error.h"
#include "semhost/patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Bits = std::vector<std::uint32_t>;

// Copies the raw bytes of the floats into integers, so that later comparisons are exact: a NaN
// equals the same NaN, and -0.0 differs from 0.0, neither of which holds when floats are compared.
// The count must not be negative, as the cast to an unsigned size would turn it into a huge one.
Bits bitsOf(const float* samples, std::int32_t count)
{
    Bits bits(static_cast<std::size_t>(count));
    std::memcpy(bits.data(), samples, sizeof(float) * bits.size());
    return bits;
}

// Adds to one running stream per target, so two renders that cut the same samples into differently
// sized writes still compare equal.
void append(Bits& to, const float* samples, std::int32_t count)
{
    const auto more = bitsOf(samples, count);
    to.insert(to.end(), more.begin(), more.end());
}

// Everything a render hands out, in the order it was handed out.
struct Recording
{
    // Keyed by the path the render opens; each value is all that was written to that file, joined
    // together.
    std::map<std::string, Bits> files;
    // One stream per signal of each plot, indexed by signal number.
    std::map<std::string, std::vector<Bits>> plots;
    // For each plot, one pair per signal in signal order: the static starts first, the streaming
    // starts second. Filled at commit, so a plot that was opened but not committed keeps an empty
    // list.
    std::map<std::string, std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>>> marks;
    std::vector<std::int64_t> progress;
    // Module index, sample, pin and streaming flag of each report, in the order the callback
    // received them.
    std::vector<std::tuple<std::size_t, std::int64_t, std::int32_t, bool>> reported;
    // One line per module, in the order given by the render's result.
    std::vector<std::string> stats;
    // Left out of expectSame, since it is meant to differ between the renders compared.
    std::size_t threads = 0; // that ran modules; 0 when the calling thread rendered alone
};

// Hands the render writers that store straight into the Recording. They hold references to map
// entries, which stay valid while further files are added because std::map does not move its
// elements. The Recording must outlive this object and the writers it hands out.
class RecordingIo final : public semhost::PatchIo
{
public:
    explicit RecordingIo(Recording& recording) : recording_(recording) {}
    // Samples served for each source file, keyed by bare file name. Must be filled before the
    // render opens its readers.
    std::map<std::string, std::vector<float>> inputs;

    std::unique_ptr<semhost::PatchAudioReader> openReader(const std::filesystem::path& file) override
    {
        // The folder is dropped before the lookup, so it does not matter which directory the
        // patch's paths are resolved against. A name that was not filled in throws
        // std::out_of_range.
        return std::make_unique<packtest::SamplesReader>(inputs.at(file.filename().string()));
    }
    std::unique_ptr<semhost::PatchAudioWriter> openWriter(const std::filesystem::path& file, float) override
    {
        // The subscript creates the entry at opening, so a file that receives no samples still
        // appears in the recording and a file opened in one render alone shows as a difference.
        return std::make_unique<Writer>(recording_.files[file.generic_string()]);
    }
    std::unique_ptr<semhost::PatchPlotWriter> openPlot(const std::filesystem::path& file, float, std::int64_t,
                                                       std::size_t signals) override
    {
        const auto name = file.generic_string();
        // The list gets its full size before the writer takes a reference to it: one empty stream
        // per signal, which write then reaches by index.
        recording_.plots[name].assign(signals, {});
        return std::make_unique<Plot>(recording_.plots[name], recording_.marks[name]);
    }

private:
    struct Writer final : semhost::PatchAudioWriter
    {
        explicit Writer(Bits& target) : target_(target) {}
        void write(const float* samples, std::int32_t count) override { append(target_, samples, count); }
        // Nothing to do: the samples reached the recording as they were written.
        void commit() override {}
        Bits& target_;
    };
    struct Plot final : semhost::PatchPlotWriter
    {
        Plot(std::vector<Bits>& samples,
             std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>>& marks)
            : samples_(samples), marks_(marks)
        {
        }
        void write(std::size_t signal, const float* samples, std::int32_t count) override
        {
            // The checked access turns a signal number beyond the count given at opening into an
            // exception instead of a stray write.
            append(samples_.at(signal), samples, count);
        }
        void commit(const std::vector<semhost::PlotSignal>& signals) override
        {
            for (const auto& signal : signals)
                marks_.emplace_back(signal.staticFrom, signal.streamingFrom);
        }
        std::vector<Bits>& samples_;
        std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>>& marks_;
    };
    Recording& recording_;
};

struct LoadedShelf
{
    // Initialised before the constructor body runs, which then looks up the pack in it.
    semhost::PackShelf packs{{packtest::programFolder()}};
    LoadedShelf() { packs.pack("OrvexDSPModules"); }
};

// The shelf is built at the first call and shared by the tests from then on, so the pack is set up
// once per process. If building it throws, the next call tries again.
semhost::PackShelf& shelf()
{
    static LoadedShelf loaded;
    return loaded.packs;
}

// Repeatable pseudo-random samples from -1 up to just below 1: the same length and seed give the
// same samples, so renders can be compared. The seed must not be 0, because the shifts would keep
// it at 0 and every sample would be -1.
std::vector<float> noise(std::size_t length, std::uint32_t seed)
{
    std::vector<float> samples(length);
    for (auto& sample : samples)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        // The top 24 bits fit a float exactly, so nothing is rounded: 0 gives -1 and 16777215
        // gives 1 - 2^-23. Seed 7 becomes 0x1CE0E7 after the first three shifts, its top bits are
        // 7392, and the first sample is about -0.99912.
        sample = static_cast<float>(seed >> 8) * 0x1p-23f - 1.0f;
    }
    return samples;
}

// Flattens the statistics into text, so that a mismatch prints readably and one string comparison
// covers the counters and both report lists, their order included. A report at sample 128 on pin 2
// that starts streaming reads 128:2:1.
std::string statsLine(const semhost::PatchModuleStats& module)
{
    std::ostringstream line;
    line << module.name << " processed " << module.processed << " slept " << module.slept << " allocations "
         << module.allocations << " reports";
    for (const auto& report : module.reports)
        line << ' ' << report.sample << ':' << report.pin << ':' << report.streaming;
    line << " received";
    for (const auto& report : module.received)
        line << ' ' << report.sample << ':' << report.pin << ':' << report.streaming;
    return line.str();
}

// Renders the patch into a fresh Recording with sources generated anew from fixed seeds, so two
// calls differ only in the arguments given. The io object and both callbacks refer to the local
// recording, which therefore has to stay in place until renderPatch returns.
Recording renderWith(const semhost::Patch& patch, std::size_t jobs, bool flushDenormals, bool fitted = false)
{
    Recording recording;
    RecordingIo io(recording);
    // Long enough for the patches built in this file: noise.wav feeds renders of up to 24000
    // samples, and hum.wav covers the 20000 of the fan exactly. The two seeds keep the sources
    // different.
    io.inputs["noise.wav"] = noise(30000, 7);
    io.inputs["hum.wav"] = noise(20000, 99);
    semhost::PatchRenderOptions options;
    options.jobs = jobs;
    // As many threads as asked, however little work the patch has for them, unless fitted: then as
    // many as the first blocks' cost says (which differs from run to run), rings left whole.
    options.fitJobs = fitted;
    options.keepReports = true;
    options.flushDenormals = flushDenormals;
    // Appends without a lock, as does the report callback below, so both rely on being called by
    // one thread at a time. The order of the calls is part of what is compared.
    options.progress = [&](std::int64_t done, std::int64_t) { recording.progress.push_back(done); };
    options.reported = [&](std::size_t module, const semhost::StreamingReport& report)
    { recording.reported.emplace_back(module, report.sample, report.pin, report.streaming); };
    const auto result = semhost::renderPatch(patch, io, options);
    // The order holds indices into the modules, so the lines follow it and not the modules' own
    // sequence.
    for (const auto m : result.order)
        recording.stats.push_back(statsLine(result.modules[m]));
    recording.threads = result.threads.size();
    return recording;
}

// Compares everything recorded except the thread count. The checks do not stop at the first
// difference, so one failure shows which kinds of output went wrong together.
void expectSame(const Recording& shared, const Recording& alone)
{
    EXPECT_EQ(shared.files, alone.files);
    EXPECT_EQ(shared.plots, alone.plots);
    EXPECT_EQ(shared.marks, alone.marks);
    EXPECT_EQ(shared.stats, alone.stats);
    EXPECT_EQ(shared.progress, alone.progress);
    EXPECT_EQ(shared.reported, alone.reported);
}

// Five kinds of module in turn, each with a plain audio input and output.
struct Kind
{
    // The module's name within the pack; the next two fields are the names of its pins.
    const char* identifier;
    const char* input;
    const char* output;
    // Pasted unchanged as the value of "set", so it must be a complete JSON object, "{}" when
    // there is nothing to set.
    const char* settings;
};
// The patch builders pick from this table with m % 5, so its length and that divisor must change
// together.
const Kind kinds[] = {
    {"DC_Blocker", "Input", "Output", R"({ "Coefficient": 0.995 })"},
    {"Derivator", "Input", "Output", "{}"},
    {"Glider", "Input", "Output", R"({ "Glide Time": 0.001 })"},
    {"Integrator", "Input", "Output", R"({ "Feedback": 0.5 })"},
    {"Special Delay", "Input", "Output", R"({ "Delay": 25, "Feedback": 0.3, "Damping": 0.2 })"},
};

// Builds one member of the patch's "modules" object without a trailing comma; joined supplies the
// separators. Names are not escaped, so they must not contain quotes or backslashes.
std::string module(const std::string& name, const Kind& kind)
{
    return "\"" + name + "\": { \"module\": \"" + kind.identifier + "\", \"set\": " + kind.settings + " }";
}

// Either end is a source's name, such as noise, or a module and pin, such as m0.Output. The
// feedback key is written only when it is set.
std::string connection(const std::string& from, const std::string& to, bool feedback = false)
{
    return std::string("{ \"from\": \"") + from + "\", \"to\": \"" + to + "\"" +
           (feedback ? ", \"feedback\": true" : "") + " }";
}

// Empty text stands for "no item yet", which keeps a separator from leading the list; the items
// themselves must therefore not be empty. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// A chain of 60 modules from a file, every tenth output written and three plotted.
std::string longChain()
{
    std::vector<std::string> modules, connections, outputs;
    // Where the next module takes its input: the source at first, then the output of the module
    // added last.
    std::string previous = "noise";
    for (int m = 0; m < 60; ++m)
    {
        const auto& kind = kinds[m % 5];
        const auto name = "m" + std::to_string(m);
        modules.push_back(module(name, kind));
        connections.push_back(connection(previous, name + "." + kind.input));
        // Moved on only after the connection above has used the old value; the output entry below
        // needs the new one.
        previous = name + "." + kind.output;
        // Picks m9, m19 and so on up to m59, six files. As 9 % 5 is 4, each of them is written
        // from the last kind in the table, the Special Delay.
        if (m % 10 == 9)
            outputs.push_back(R"({ "file": ")" + name + R"(.wav", "from": ")" + previous + "\" }");
    }
    return R"({ "pack": "OrvexDSPModules", "block": 64, "length": 24000,
      "sources": { "noise": { "file": "noise.wav" } }, "modules": { )" +
           joined(modules) + " }, \"connections\": [ " + joined(connections) + " ], \"outputs\": [ " +
           joined(outputs) +
           R"( ], "plots": [ { "file": "chain.png", "signals": ["noise", "m0.Output", "m59.Output"] } ] })";
}

// One source into 24 modules side by side, all of them into one MinMaxIndex.
std::string fanOutAndIn()
{
    // The 24 audio inputs declared for "all" must match the number of branches the loop below
    // connects.
    std::vector<std::string> modules{R"("split": { "module": "DC_Blocker", "set": { "Coefficient": 0.9 } })",
                                     R"("all": { "module": "MinMaxIndex", "audioInputs": 24 })"};
    std::vector<std::string> connections{connection("hum", "split.Input")};
    for (int m = 0; m < 24; ++m)
    {
        const auto& kind = kinds[m % 5];
        const auto name = "b" + std::to_string(m);
        modules.push_back(module(name, kind));
        connections.push_back(connection("split.Output", name + "." + kind.input));
        // The collecting module's inputs are numbered from 1: b0 goes to "Input 1" and b23 to
        // "Input 24".
        connections.push_back(connection(name + "." + kind.output, "all.Input " + std::to_string(m + 1)));
    }
    return R"({ "pack": "OrvexDSPModules", "block": 32, "length": 20000,
      "sources": { "hum": { "file": "hum.wav" } }, "modules": { )" +
           joined(modules) + " }, \"connections\": [ " + joined(connections) + R"( ],
      "outputs": [ { "file": "max.wav", "from": "all.Maximum" }, { "file": "at.wav", "from": "all.Maximum Index" },
                   { "file": "b7.wav", "from": "b7.Output" } ],
      "plots": [ { "file": "fan.png", "signals": ["all.Minimum", "b3.Output"] } ] })";
}

// A ring closed by a feedback connection, mixed with a step source, and a second feedback connection
// that points forward in the run order (the copy kept aside for one block).
const char* const feedbackRing = R"({
  "pack": "OrvexDSPModules", "block": 48, "length": 19000,
  "sources": { "gate": { "steps": [[0, 0], [3000, 1], [3100, 0], [9000, 1], [9050, 0]] },
               "noise": { "file": "noise.wav" } },
  "modules": {
    "mix": { "module": "OFF Delay", "set": { "Delay Time": 5 } },
    "dc": { "module": "DC_Blocker", "set": { "Coefficient": 0.99 } },
    "echo": { "module": "Special Delay", "set": { "Delay": 40, "Feedback": 0.6, "Damping": 0.3 } },
    "glide": { "module": "Glider", "set": { "Glide Time": 0.002 } },
    "late": { "module": "Integrator", "set": { "Feedback": 0.9 } },
    "back": { "module": "Derivator" } },
  "connections": [
    { "from": "noise", "to": "mix.Input A" },
    { "from": "gate", "to": "mix.Gate" },
    { "from": "back.Output", "to": "mix.Input B", "feedback": true },
    { "from": "mix.Output", "to": "dc.Input" },
    { "from": "dc.Output", "to": "echo.Input" },
    { "from": "echo.Output", "to": "glide.Input" },
    { "from": "glide.Output", "to": "back.Input" },
    { "from": "dc.Output", "to": "late.Input", "feedback": true } ],
  "outputs": [ { "file": "ring.wav", "from": "back.Output" }, { "file": "late.wav", "from": "late.Output" } ],
  "plots": [ { "file": "ring.png", "signals": ["mix.Output", "echo.Output", "late.Output"] } ] })";

// Branches that settle and sleep, woken by steps, by scheduled values and by the sampler's control
// output; the sampler's recorded length feeds another sampler's fade.
const char* const sleepingBranches = R"({
  "pack": "OrvexDSPModules", "block": 64, "length": 30000,
  "sources": { "step": { "steps": [[0, 0], [1000, 1], [7000, 0], [20000, 0.5]] },
               "tape": { "steps": [[0, -1], [2000, 0], [2600, 1], [9000, -1]] },
               "target": { "steps": [[0, 0], [5000, 300], [15000, 0]] } },
  "modules": {
    "dc1": { "module": "DC_Blocker", "set": { "Coefficient": 0 } },
    "slope1": { "module": "Derivator" },
    "dc2": { "module": "DC_Blocker", "set": { "Coefficient": 0.5 },
             "events": [ { "at": 12000, "pin": "Coefficient", "value": 0.0 } ] },
    "slope2": { "module": "Derivator" },
    "glide": { "module": "Glider", "set": { "Glide Time": 0.01 } },
    "hold": { "module": "Integrator", "set": { "Feedback": 0.25 } },
    "rec": { "module": "AudioBuffer2", "set": { "Fade Length": 32 } },
    "play": { "module": "AudioBuffer" },
    "peaks": { "module": "MinMax" },
    "latch": { "module": "Memory/Reset" } },
  "connections": [
    { "from": "step", "to": "dc1.Input" }, { "from": "dc1.Output", "to": "slope1.Input" },
    { "from": "step", "to": "dc2.Input" }, { "from": "dc2.Output", "to": "slope2.Input" },
    { "from": "target", "to": "glide.Input" }, { "from": "glide.Output", "to": "hold.Input" },
    { "from": "slope1.Output", "to": "rec.Input" }, { "from": "tape", "to": "rec.Control" },
    { "from": "rec.Recorded Length", "to": "play.Fade Length" },
    { "from": "hold.Output", "to": "play.Input" }, { "from": "tape", "to": "play.Control" },
    { "from": "play.Output", "to": "peaks.Input" },
    { "from": "slope2.Output", "to": "latch.Input A" }, { "from": "peaks.Maximum", "to": "latch.Input B" },
    { "from": "step", "to": "latch.Set" } ],
  "outputs": [ { "file": "latch.wav", "from": "latch.Output" }, { "file": "rec.wav", "from": "rec.Output" } ],
  "plots": [ { "file": "sleep.png", "signals": ["slope1.Output", "slope2.Output", "hold.Output", "play.Output"] } ] })";

// Reads the whole example patch as text. A file that cannot be opened gives an empty string here
// and no error, so the trouble first shows when the text is loaded as a patch.
std::string demo()
{
    std::ifstream file(std::string(SEMHOST_EXAMPLES_DIR) + "/demo.json");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Case
{
    const char* name;
    // The complete patch text, parsed by the test itself.
    std::string json;
    // Applied to the single-threaded render and to the ones compared with it, so the setting
    // itself cannot cause a difference.
    bool flushDenormals;
};

TEST(PatchThreads, every_thread_count_renders_what_one_thread_renders)
{
    const std::vector<Case> cases{
        {"long chain", longChain(), true},
        {"long chain, denormals kept", longChain(), false},
        {"fan out and in", fanOutAndIn(), false},
        {"feedback ring", feedbackRing, false},
        {"sleeping branches", sleepingBranches, false},
        {"demo", demo(), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Loaded once and rendered several times, so the comparison also relies on a render
        // leaving the patch as it was.
        const auto patch = semhost::loadPatch(c.json, "test.json", shelf(), {});
        const auto alone = renderWith(patch, 1, c.flushDenormals);
        // Two empty recordings would compare equal; this and the next check make sure there is
        // something to compare.
        ASSERT_FALSE(alone.files.empty());
        ASSERT_FALSE(alone.reported.empty());
        // The repeated 3 is the second run on the same number of threads, with other thread counts
        // in between.
        for (const std::size_t jobs : {2u, 3u, 8u, 3u})
        {
            SCOPED_TRACE(std::to_string(jobs) + " threads");
            const auto shared = renderWith(patch, jobs, c.flushDenormals);
            // Shows that the work really was shared out; otherwise the comparison could be between
            // two single-threaded renders.
            EXPECT_GE(shared.threads, 2u);
            expectSame(shared, alone);
        }
        SCOPED_TRACE("at most 8 threads, fitted to the patch");
        // The number of threads is not checked here, as it depends on measured cost; only the
        // output has to agree.
        expectSame(renderWith(patch, 8, c.flushDenormals, true), alone);
    }
}

// The table's sleeping case is worth its place only while its modules really sleep.
TEST(PatchThreads, the_sleeping_case_does_sleep_on_several_threads)
{
    const auto patch = semhost::loadPatch(sleepingBranches, "test.json", shelf(), {});
    Recording recording;
    // No inputs are filled in, because this patch has step sources only and reads no file.
    RecordingIo io(recording);
    semhost::PatchRenderOptions options;
    options.jobs = 4;
    options.fitJobs = false;
    const auto result = semhost::renderPatch(patch, io, options);
    std::int64_t slept = 0;
    for (const auto& module : result.modules)
    {
        // Each block of a module is either processed or slept through, so the two counts add up to
        // the number of blocks. Adding 63 rounds up: 30000 samples make 468 full blocks of 64 and
        // one of 48, 469 in all.
        EXPECT_EQ(module.processed + module.slept, (30000 + 63) / 64) << module.name;
        slept += module.slept;
    }
    // Ten modules of 469 blocks make 4690 in total, so more than a fifth of them must have been
    // slept through.
    EXPECT_GT(slept, 1000);
}

// The render's lengths at the edges: nothing, less than a block, one sample past a block, and a
// block size of 1, where every sample is a hand-over between threads.
TEST(PatchThreads, renders_of_every_length_agree)
{
    struct Length
    {
        std::int32_t block;
        std::int64_t length;
    };
    // In blocks, these are none, one short one, two with a single sample in the second, 700 of one
    // sample, and three with 2000 samples in the last.
    for (const auto [block, length] :
         {Length{64, 0}, Length{64, 10}, Length{64, 65}, Length{1, 700}, Length{5000, 12000}})
    {
        SCOPED_TRACE("block " + std::to_string(block) + ", length " + std::to_string(length));
        auto text = std::string(feedbackRing);
        // Must match the text in feedbackRing character for character. If it is not found, replace
        // throws std::out_of_range, so the test cannot go on with the lengths unchanged.
        const std::string given = "\"block\": 48, \"length\": 19000";
        text.replace(text.find(given), given.size(),
                     "\"block\": " + std::to_string(block) + ", \"length\": " + std::to_string(length));
        const auto patch = semhost::loadPatch(text, "test.json", shelf(), {});
        const auto alone = renderWith(patch, 1, false);
        for (const std::size_t jobs : {3u, 8u})
        {
            SCOPED_TRACE(std::to_string(jobs) + " threads");
            const auto shared = renderWith(patch, jobs, false);
            // A render of no samples is expected to start no threads and the others at least one;
            // how many is left open, since the shortest have a single block to share.
            EXPECT_EQ(shared.threads > 0, length > 0);
            expectSame(shared, alone);
        }
    }
}

// A failure of the calling thread's side stops the workers and is the error the render reports.
TEST(PatchThreads, a_failing_writer_stops_the_render_with_its_error)
{
    // Serves a patch without file sources or plots, so its reader and plot functions have nothing
    // to return. Its writers accept samples for a while and then fail.
    class FailingIo final : public semhost::PatchIo
    {
    public:
        std::unique_ptr<semhost::PatchAudioReader> openReader(const std::filesystem::path&) override
        {
            return nullptr;
        }
        std::unique_ptr<semhost::PatchAudioWriter> openWriter(const std::filesystem::path&, float) override
        {
            struct Writer final : semhost::PatchAudioWriter
            {
                // Counted per output file, as each opened writer starts again from 0.
                std::int64_t written = 0;
                void write(const float*, std::int32_t count) override
                {
                    written += count;
                    // Far enough in for the render to be under way, and well before its 30000
                    // samples are done. Both outputs fail with the same text, so it does not
                    // matter which gets there first.
                    if (written > 5000)
                        throw semhost::Error("the disk is full");
                }
                void commit() override {}
            };
            return std::make_unique<Writer>();
        }
        std::unique_ptr<semhost::PatchPlotWriter> openPlot(const std::filesystem::path&, float, std::int64_t,
                                                           std::size_t) override
        {
            return nullptr;
        }
    };
    const auto patch = semhost::loadPatch(sleepingBranches, "test.json", shelf(), {});
    // One job gives the same failure without sharing the work, so both ways of rendering must
    // report it alike.
    for (const std::size_t jobs : {1u, 4u})
    {
        FailingIo io;
        semhost::PatchRenderOptions options;
        options.jobs = jobs;
        options.fitJobs = false;
        auto withoutPlots = patch;
        // Done on a copy, as the loaded patch is const. With no plots left, the null plot writer
        // above is not needed.
        withoutPlots.plots.clear();
        try
        {
            semhost::renderPatch(withoutPlots, io, options);
            // Reached only if the render returns normally, which would mean the writer's error was
            // lost.
            ADD_FAILURE() << "no error on " << jobs << " threads";
        }
        catch (const semhost::Error& error)
        {
            // The full text has to arrive unchanged. An exception of another type is not caught
            // here and fails the test as well.
            EXPECT_STREQ(error.what(), "the disk is full");
        }
    }
}

} // namespace
