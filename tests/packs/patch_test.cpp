// Patches of the real packs through the host library, with files kept in memory: the audio graph's
// events and sleep, its equality with rendering module by module, feedback, the GUI graph's echoes,
// and the faults a patch file can hold.
#include "pack_fixture.h"

#include "semhost/error.h"
#include "semhost/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using semhost::Error;

// Stands in for the disk during a render. A test fills `inputs` beforehand and looks at `written`
// and `plotted` afterwards, all keyed by the file name as the patch gives it. The readers and
// writers handed out refer into these maps, so the object must outlive them, and `inputs` must not
// be changed while a render runs.
class MemoryIo final : public semhost::PatchIo
{
public:
    std::map<std::string, std::vector<float>> inputs;
    // An entry appears, still empty, as soon as its writer is opened; its samples arrive with the
    // commit.
    std::map<std::string, std::vector<float>> written; // committed files
    std::map<std::string, std::vector<semhost::PlotSignal>> plotted;

    std::unique_ptr<semhost::PatchAudioReader> openReader(const std::filesystem::path& file) override
    {
        // The generic form has forward slashes on every platform, so the keys the tests use are
        // the same on Windows.
        const auto found = inputs.find(file.generic_string());
        if (found == inputs.end())
            throw Error("cannot read the audio file " + file.generic_string() + ": no such file");
        // The reader refers to the vector inside `inputs` and does not copy it.
        return std::make_unique<packtest::SamplesReader>(found->second);
    }
    std::unique_ptr<semhost::PatchAudioWriter> openWriter(const std::filesystem::path& file, float) override
    {
        // Indexing creates the entry on first use. References to the elements of a std::map stay
        // valid when others are added, so a writer opened earlier is not disturbed by a later
        // file.
        return std::make_unique<Writer>(written[file.generic_string()]);
    }
    std::unique_ptr<semhost::PatchPlotWriter> openPlot(const std::filesystem::path& file, float, std::int64_t,
                                                       std::size_t) override
    {
        // The same holds here: the plot keeps a reference to its map entry and fills it on commit.
        return std::make_unique<Plot>(plotted[file.generic_string()]);
    }

private:
    // Samples gather in `pending_` and reach the map in commit() alone, so a render that stops
    // halfway leaves its entry empty and cannot pass for a finished file.
    struct Writer final : semhost::PatchAudioWriter
    {
        explicit Writer(std::vector<float>& target) : target_(target) {}
        void write(const float* samples, std::int32_t count) override
        {
            // Blocks are appended in the order they come, so the file grows by `count` samples per
            // call and the last, shorter block needs no special treatment.
            pending_.insert(pending_.end(), samples, samples + count);
        }
        void commit() override { target_ = pending_; }
        std::vector<float>& target_;
        std::vector<float> pending_;
    };
    // Drops the samples and keeps the signals given at commit, because the tests look at the
    // labels and at the marks where a signal turned static or streaming, not at the drawn curve.
    struct Plot final : semhost::PatchPlotWriter
    {
        explicit Plot(std::vector<semhost::PlotSignal>& target) : target_(target) {}
        void write(std::size_t, const float*, std::int32_t) override {}
        void commit(const std::vector<semhost::PlotSignal>& signals) override { target_ = signals; }
        std::vector<semhost::PlotSignal>& target_;
    };
};

// Both packs are loaded as the shelf is made, so that it is destroyed at exit before the packs'
// factories (statics made inside the libraries when first asked for) are.
struct LoadedShelf
{
    semhost::PackShelf packs{{packtest::programFolder()}};
    // Function-local statics are destroyed in the reverse of the order in which their construction
    // finished. Loading the packs inside this constructor lets the libraries' statics finish
    // first, so the shelf goes before them. Loading a pack later, on demand, would turn that order
    // round.
    LoadedShelf()
    {
        packs.pack("OrvexDSPModules");
        packs.pack("WQ-GUI");
    }
};

semhost::PackShelf& shelf()
{
    // Made on the first call and shared by all tests in the program, so the packs are loaded once.
    static LoadedShelf loaded;
    return loaded.packs;
}

semhost::Patch load(const std::string& json)
{
    // The name "test.json" is not opened as a file; it is the prefix that the expected error
    // messages below begin with.
    return semhost::loadPatch(json, "test.json", shelf(), {});
}

// A render that keeps every report and every event its inputs were given.
semhost::PatchRenderOptions keepingReports()
{
    semhost::PatchRenderOptions options;
    options.keepReports = true;
    return options;
}

const semhost::PatchModuleStats& statsOf(const semhost::PatchRenderResult& result, const std::string& name)
{
    // Searches by the name the patch gives the module. The reference returned points into
    // `result`, so the result must be kept in a variable for as long as the statistics are used.
    for (const auto& module : result.modules)
        if (module.name == name)
            return module;
    // A misspelt name ends the test with an error instead of handing back the statistics of some
    // other module.
    throw Error("no module " + name);
}

// A step source into a DC blocker at coefficient 0 (y = x - previous x) into a differentiator: both
// settle and sleep at once, and the step at sample 1000 wakes both in the same block.
const char* const settlingChain = R"({
  "pack": "OrvexDSPModules", "block": 64, "length": 4000,
  "sources": { "step": { "steps": [[0, 0.0], [1000, 1.0]] } },
  "modules": {
    "dc": { "module": "DC_Blocker", "set": { "Coefficient": 0.0 } },
    "slope": { "module": "Derivator" } },
  "connections": [ { "from": "step", "to": "dc.Input" }, { "from": "dc.Output", "to": "slope.Input" } ],
  "outputs": [ { "file": "dc.wav", "from": "dc.Output" }, { "file": "slope.wav", "from": "slope.Output" } ],
  "plots": [ { "file": "chain.png", "signals": ["dc.Output", "slope.Output"] } ] })";

// Follows the step through two modules and checks the reports in three places: those dc makes,
// those slope receives, and the marks the plot is given. The first two must agree entry by entry,
// including their order.
TEST(PatchAudio, streaming_reports_reach_connected_inputs_at_the_reported_sample)
{
    MemoryIo io;
    const auto result = semhost::renderPatch(load(settlingChain), io, keepingReports());
    const auto& dc = statsOf(result, "dc");
    const auto& slope = statsOf(result, "slope");

    // Every report of dc.Output (pin 2) arrives at slope.Input (pin 0) as an event at the same sample.
    std::vector<semhost::StreamingReport> expected;
    // Keeps the reports of the connected output and rewrites the pin from dc's 2 to slope's 0. The
    // sample stays as it is, since an ordinary connection adds no delay.
    for (const auto& report : dc.reports)
        if (report.pin == 2)
            expected.push_back({report.sample, 0, report.streaming});
    // Fatal on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(slope.received.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(slope.received[i].sample, expected[i].sample) << i;
        EXPECT_EQ(slope.received[i].pin, 0) << i;
        EXPECT_EQ(slope.received[i].streaming, expected[i].streaming) << i;
    }
    // The step's static report wakes dc at 1000; it is static again from 1001, where y is 0 again.
    const auto has =
        [](const std::vector<semhost::StreamingReport>& reports, std::int64_t sample, bool streaming)
    {
        // Asks whether such a report exists at all, so further reports at other samples do not
        // disturb the checks below.
        return std::any_of(reports.begin(), reports.end(),
                           [&](const semhost::StreamingReport& r)
                           { return r.sample == sample && r.streaming == streaming; });
    };
    // The source is constant from sample 1000 on, so its event there already says static. dc still
    // has to put out the difference 1 - 0 = 1 at 1000 and streams for that one sample; at 1001 it
    // computes 1 - 1 = 0 and is static again. slope must hear both changes at the same samples.
    EXPECT_TRUE(has(dc.received, 1000, false));
    EXPECT_TRUE(has(dc.reports, 1000, true));
    EXPECT_TRUE(has(dc.reports, 1001, false));
    EXPECT_TRUE(has(slope.received, 1000, true));
    EXPECT_TRUE(has(slope.received, 1001, false));
    EXPECT_EQ(dc.allocations, 0u);
    EXPECT_EQ(slope.allocations, 0u);

    // The plot hears where each signal turned static.
    const auto& plotted = io.plotted.at("chain.png");
    // The signals come in the order the plot lists them in the patch, dc.Output first.
    ASSERT_EQ(plotted.size(), 2u);
    EXPECT_EQ(plotted[0].label, "dc.Output");
    // The same sample as dc's static report above, which ties the marks of the plot to the
    // reports.
    EXPECT_NE(std::find(plotted[0].staticFrom.begin(), plotted[0].staticFrom.end(), 1001),
              plotted[0].staticFrom.end());
}

// Reports are handed on as they are made and kept only when asked: a render that keeps none still
// tells `reported` every one of them, in the same order, and draws the same marks.
TEST(PatchAudio, a_render_that_keeps_no_reports_hands_every_one_on)
{
    using Told = std::vector<std::tuple<std::size_t, std::int64_t, std::int32_t, bool>>;
    // Both renders use this one loaded patch, so whatever differs between them comes from the
    // options alone.
    const auto patch = load(settlingChain);
    // Renders once with reports kept or dropped and notes in `told` everything the callback hears.
    // The callback holds `told` by reference, so the vector has to live until the render returns.
    const auto render = [&](bool keep, MemoryIo& io, Told& told)
    {
        auto options = keepingReports();
        options.keepReports = keep;
        options.reported = [&](std::size_t module, const semhost::StreamingReport& report)
        { told.emplace_back(module, report.sample, report.pin, report.streaming); };
        return semhost::renderPatch(patch, io, options);
    };
    // Each render gets files of its own, because a shared MemoryIo would overwrite the first
    // result before it could be compared.
    MemoryIo keptIo, droppedIo;
    Told keptTold, droppedTold;
    const auto kept = render(true, keptIo, keptTold);
    const auto dropped = render(false, droppedIo, droppedTold);

    // The order counts here, across modules as well as within one: the tuples are compared as one
    // sequence.
    EXPECT_EQ(droppedTold, keptTold);
    EXPECT_EQ(droppedIo.written, keptIo.written);
    const auto& keptMarks = keptIo.plotted.at("chain.png");
    const auto& droppedMarks = droppedIo.plotted.at("chain.png");
    // Checked before the loop, which indexes both lists by the signals of the first.
    ASSERT_EQ(droppedMarks.size(), keptMarks.size());
    for (std::size_t s = 0; s < keptMarks.size(); ++s)
    {
        EXPECT_EQ(droppedMarks[s].staticFrom, keptMarks[s].staticFrom) << s;
        EXPECT_EQ(droppedMarks[s].streamingFrom, keptMarks[s].streamingFrom) << s;
    }
    // What was told is what was kept, module by module.
    for (std::size_t m = 0; m < kept.modules.size(); ++m)
    {
        // Rebuilds, from what the first render kept for module m, the tuples the callback should
        // have been given.
        Told own;
        for (const auto& report : kept.modules[m].reports)
            own.emplace_back(m, report.sample, report.pin, report.streaming);
        // The callback hears the modules interleaved. Filtering by module index keeps the relative
        // order, so the remainder can be compared directly with the list that was kept.
        Told toldOf;
        std::copy_if(keptTold.begin(), keptTold.end(), std::back_inserter(toldOf),
                     [&](const auto& entry) { return std::get<0>(entry) == m; });
        EXPECT_EQ(toldOf, own) << kept.modules[m].name;
        // Without this, two empty lists would compare equal and the check above would prove
        // nothing.
        EXPECT_FALSE(kept.modules[m].reports.empty()) << kept.modules[m].name;
        EXPECT_TRUE(dropped.modules[m].reports.empty()) << dropped.modules[m].name;
        EXPECT_TRUE(dropped.modules[m].received.empty()) << dropped.modules[m].name;
        // Keeping or dropping reports must not influence which blocks are processed and which are
        // slept through.
        EXPECT_EQ(dropped.modules[m].processed, kept.modules[m].processed);
    }
}

// Uses the default options, so sleeping is shown not to depend on reports being kept.
TEST(PatchAudio, a_settled_chain_sleeps_and_wakes_on_a_new_event)
{
    MemoryIo io;
    const auto result = semhost::renderPatch(load(settlingChain), io);
    const auto& dc = statsOf(result, "dc");
    const auto& slope = statsOf(result, "slope");
    // Rounds up: 4063 / 64 gives 63 blocks, of which 62 are full and the last holds the remaining
    // 32 samples.
    const std::int64_t blocks = (4000 + 63) / 64;
    for (const auto* module : {&dc, &slope})
    {
        // Every block is either processed or slept through, with none counted twice or left out.
        EXPECT_EQ(module->processed + module->slept, blocks) << module->name;
        // The signal moves only around the start and the step, so more than half of the 63 blocks,
        // at least 32, must be slept through.
        EXPECT_GT(module->slept, blocks / 2) << module->name;
        EXPECT_GE(module->processed, 3) << module->name; // the start, the step, the wind-downs
    }
    // Woken at the step: the step's difference appears at exactly sample 1000 in both outputs.
    const auto& dcOut = io.written.at("dc.wav");
    const auto& slopeOut = io.written.at("slope.wav");
    // Also makes the fixed indices below valid.
    ASSERT_EQ(dcOut.size(), 4000u);
    // Sample 1000 is the 41st of the block that starts at 960, so a module that woke at the
    // block's edge and not at the event would show here. dc gives 0, 1, 0 around it; slope takes
    // the difference of that, which gives 1 - 0 = 1, then 0 - 1 = -1, then 0.
    EXPECT_EQ(dcOut[999], 0.0f);
    EXPECT_EQ(dcOut[1000], 1.0f);
    EXPECT_EQ(dcOut[1001], 0.0f);
    EXPECT_EQ(slopeOut[1000], 1.0f);
    EXPECT_EQ(slopeOut[1001], -1.0f);
    EXPECT_EQ(slopeOut[1002], 0.0f);
    // The step's value stays in the source buffer after the block it came in.
    EXPECT_EQ(std::count(dcOut.begin() + 1001, dcOut.end(), 0.0f), 4000 - 1001);
}

// The three steps after the first cover the places where a source could go wrong. With blocks of
// 64, sample 100 lies 36 samples into the second block, 192 = 3 * 64 is the first sample of the
// fourth, and 290 falls into the last block, which runs from 256 to 299 and has 44 samples.
TEST(PatchAudio, a_stepping_source_holds_each_value_from_its_sample_on)
{
    MemoryIo io;
    // Pass-through (coefficient 1) shows the source's samples as they are; steps fall inside a block,
    // on a block boundary and in the last, shorter block.
    semhost::renderPatch(load(R"({ "pack": "OrvexDSPModules", "block": 64, "length": 300,
      "sources": { "s": { "steps": [[0, 0.5], [100, -2], [192, 3], [290, 4]] } },
      "modules": { "dc": { "module": "DC_Blocker", "set": { "Coefficient": 1.0 } } },
      "connections": [ { "from": "s", "to": "dc.Input" } ],
      "outputs": [ { "file": "out.wav", "from": "dc.Output" } ] })"),
                         io);
    const auto& out = io.written.at("out.wav");
    // Fatal, so a missing or short file is not indexed below.
    ASSERT_EQ(out.size(), 300u);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < 100 ? 0.5f : i < 192 ? -2.0f : i < 290 ? 3.0f : 4.0f) << "sample " << i;
}

// A signal with a DC offset, long enough that no input stops streaming inside the render.
std::vector<float> testSignal(std::size_t length)
{
    std::vector<float> samples(length);
    // The two sines have periods of about 126 and 9 samples, which match none of the block sizes
    // used here, so a block that was shifted, repeated or dropped shows up as a difference. The
    // values stay between -0.3 and 0.9.
    for (std::size_t i = 0; i < length; ++i)
        samples[i] = 0.3f + 0.5f * std::sin(static_cast<float>(i) * 0.05f) +
                     0.1f * std::sin(static_cast<float>(i) * 0.71f);
    return samples;
}

// With reports out of the picture, running a whole graph block by block must give the same bits as
// running the first module over the entire signal, then the second over its output, and so on. The
// chain goes from a filter through a delay with feedback to a peak follower, so state carried
// across blocks matters.
TEST(PatchAudio, equals_rendering_each_module_alone_when_no_streaming_state_changes)
{
    // Must equal the "length" in the patch below, or the two ways of rendering would cover
    // different numbers of samples. 5000 is not a multiple of the block size 48: after 104 blocks
    // 8 samples are left, so a short last block is covered too.
    static constexpr std::int64_t length = 5000;
    const auto signal = testSignal(length);
    MemoryIo io;
    io.inputs["in.wav"] = signal;
    const auto patch = load(R"({
      "pack": "OrvexDSPModules", "block": 48, "length": 5000,
      "sources": { "in": { "file": "in.wav" } },
      "modules": {
        "dc": { "module": "DC_Blocker", "set": { "Coefficient": 0.99 } },
        "echo": { "module": "Special Delay", "set": { "Delay": 37.5, "Feedback": 0.5, "Damping": 0.2 } },
        "peaks": { "module": "MinMax" } },
      "connections": [ { "from": "in", "to": "dc.Input" }, { "from": "dc.Output", "to": "echo.Input" },
                       { "from": "echo.Output", "to": "peaks.Input" } ],
      "outputs": [ { "file": "dc.wav", "from": "dc.Output" }, { "file": "echo.wav", "from": "echo.Output" },
                   { "file": "max.wav", "from": "peaks.Maximum" } ] })");
    semhost::renderPatch(patch, io);

    // What `semhost run` does, one module after the other, each fed the file the one before wrote.
    const auto alone = [](const std::string& identifier, const std::vector<float>& input,
                          std::map<std::int32_t, float> constants, std::vector<semhost::ControlSet> sets,
                          std::int32_t output)
    {
        semhost::RenderRequest request;
        // The same block size as "block" in the patch. The comparison is by bits, so both sides
        // should be given the same division into blocks.
        request.settings.blockSize = 48;
        request.length = length;
        // Pin 0 is the audio input of all three modules used here.
        request.inputs[0].samples = input;
        // Pins listed here are held at one value for the whole render. That is how the delay gets
        // the three settings which the patch gives it by name.
        for (const auto& [pin, value] : constants)
            request.inputs[pin].constant = value;
        request.sets = std::move(sets);
        request.outputs = {output};
        // The lambda returns by value, so the samples are copied out of the temporary render
        // result before it is destroyed.
        return semhost::render(packtest::dspPack(), identifier, request).outputs.at(output);
    };
    // The DC blocker's coefficient is a control pin and is therefore set as bytes on pin 1 at
    // sample 0, not given as a constant input. The last argument is the pin to record, 2 for
    // dc.Output.
    const auto dc = alone("DC_Blocker", signal, {}, {{1, 0, semhost::floatBytes(0.99f)}}, 2);
    // Takes dc's samples as its input, as peaks takes echo's below, so an early difference would
    // carry on into the later files.
    const auto echo = alone("Special Delay", dc, {{1, 37.5f}, {2, 0.5f}, {3, 0.2f}}, {}, 8);
    const auto peaks = alone("MinMax", echo, {}, {}, 2);
    // Pairs each file with a pointer to its expected samples, which avoids copying three long
    // vectors into the list.
    for (const auto& [file, expected] :
         {std::pair{"dc.wav", &dc}, std::pair{"echo.wav", &echo}, std::pair{"max.wav", &peaks}})
    {
        const auto& got = io.written.at(file);
        ASSERT_EQ(got.size(), expected->size()) << file;
        // Counts the differing samples and reports once per file, so one early deviation does not
        // flood the output with thousands of failures.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            differing += packtest::sameBits(got[i], (*expected)[i]) ? 0 : 1;
        EXPECT_EQ(differing, 0u) << file;
    }
}

// A feedback connection reads the block before, whichever of its two modules runs first.
TEST(PatchAudio, a_feedback_connection_delays_by_one_block_in_either_run_order)
{
    const auto signal = testSignal(1000);
    // Runs the same graph with the target of the feedback connection listed second and then first.
    // The delay must not depend on whether the source has already run in the current block.
    for (const bool targetFirst : {false, true})
    {
        // With coefficient 1 both modules pass their input through, so b.Output shows exactly what
        // the connection delivered.
        const std::string first = R"("a": { "module": "DC_Blocker", "set": { "Coefficient": 1.0 } })";
        const std::string second = R"("b": { "module": "DC_Blocker", "set": { "Coefficient": 1.0 } })";
        MemoryIo io;
        io.inputs["in.wav"] = signal;
        // No "length" is given, and the size check below expects the output to be as long as the
        // input file, 1000 samples.
        const auto patch = load(R"({ "pack": "OrvexDSPModules", "block": 32,
          "sources": { "in": { "file": "in.wav" } },
          "modules": { )" + (targetFirst ? second + ", " + first : first + ", " + second) +
                                R"( },
          "connections": [ { "from": "in", "to": "a.Input" }, { "from": "a.Output", "to": "b.Input", "feedback": true } ],
          "outputs": [ { "file": "b.wav", "from": "b.Output" } ] })");
        const auto result = semhost::renderPatch(patch, io, keepingReports());
        // Makes sure that the two rounds really differ: a feedback connection does not force its
        // source to run first, so the order of the modules in the file decides.
        EXPECT_EQ(patch.modules[result.order.front()].name, targetFirst ? "b" : "a");
        const auto& out = io.written.at("b.wav");
        ASSERT_EQ(out.size(), signal.size());
        // The first block of 32 is silence, as there is no block before it to read. After that
        // out[32] must be signal[0], out[33] signal[1] and so on, bit for bit.
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(packtest::sameBits(out[i], i < 32 ? 0.0f : signal[i - 32]))
                << "sample " << i << " target first " << targetFirst;
        // a's streaming report at 0 reaches b one block later.
        const auto& received = statsOf(result, "b").received;
        ASSERT_FALSE(received.empty());
        // The report moves with the samples it describes: made at sample 0 and one block of 32
        // late.
        EXPECT_EQ(received.front().sample, 32);
        EXPECT_TRUE(received.front().streaming);
    }
}

std::vector<std::string> logLines(const std::vector<semhost::GuiLogEntry>& log)
{
    // Puts the step in front of each text, as in "1 set sw.inputB 2.5". Steps in the log count
    // from 1, while the error messages count actions from 0, as in actions[0].
    std::vector<std::string> lines;
    for (const auto& entry : log)
        lines.push_back(std::to_string(entry.step) + " " + entry.text);
    return lines;
}

TEST(PatchGui, an_echo_between_a_switch_and_a_redirect_ends_at_an_unchanged_value)
{
    // With the selector true the switch joins inputB to its output, and the redirect joins linkA1
    // to linkA2. The two connections therefore close a ring, and every action must come to rest
    // after one round.
    const auto patch = load(R"({ "pack": "WQ-GUI",
      "modules": { "sw": { "module": "WQ-Switch-Float", "set": { "selector": true } },
                   "redir": { "module": "WQ-Redir-Float" } },
      "connections": [ { "from": "sw.output", "to": "redir.linkA1" }, { "from": "redir.linkA2", "to": "sw.inputB" } ],
      "actions": [ { "set": "sw.inputB", "value": 2.5 },
                   { "set": "redir.linkA1", "value": 7 },
                   { "set": "sw.output", "value": 9 } ] })");
    // In step 2 the 7 goes from linkA1 to linkA2, then to sw.inputB, through the switch to
    // sw.output and back to linkA1, which already holds 7, so nothing more is carried. The list is
    // compared as a whole, so an extra carry or another order fails as well.
    const std::vector<std::string> expected{
        "1 set sw.inputB 2.5",
        "1 sw.output -> redir.linkA1 2.5",
        "1 redir.linkA2 -> sw.inputB 2.5",
        // The user writes into the redirect: the value goes round once and stops where it is already held.
        "2 set redir.linkA1 7",
        "2 redir.linkA2 -> sw.inputB 7",
        "2 sw.output -> redir.linkA1 7",
        // A value written into the switch's output goes back through its input, against the arrows.
        "3 set sw.output 9",
        "3 sw.inputB -> redir.linkA2 9",
        "3 redir.linkA1 -> sw.output 9",
    };
    EXPECT_EQ(logLines(semhost::runGuiPatch(patch)), expected);
}

// 0.25 and 0.75 are exact in binary, so rounding cannot slowly draw the values towards the fixed
// point 0.5 and let the chain settle. The bound on carries is all that ends the run.
TEST(PatchGui, a_chain_that_never_settles_stops_at_the_carry_bound)
{
    // x -> 1 - x, fed back into itself: 0.25, 0.75, 0.25, ... for ever.
    const auto patch = load(R"({ "pack": "WQ-GUI",
      "modules": { "flip": { "module": "WQ-Rescale2",
                             "set": { "inStart": 0, "inEnd": 1, "outStart": 1, "outEnd": 0 } } },
      "connections": [ { "from": "flip.valueOut", "to": "flip.valueIn" } ],
      "actions": [ { "set": "flip.valueIn", "value": 0.25 } ] })");
    std::size_t logged = 0;
    semhost::GuiRunOptions options;
    // Counts through the callback because the run ends in an exception and so never returns its
    // log.
    options.onLog = [&](const semhost::GuiLogEntry&) { ++logged; };
    try
    {
        semhost::runGuiPatch(patch, options);
        // Reached only if the run returns normally, which would mean that the bound did not take
        // effect.
        FAIL() << "a runaway echo ran to an end";
    }
    catch (const Error& error)
    {
        const std::string message = error.what();
        // The place names the action that set the chain off. The number in the text must agree
        // with the count expected at the end of this test.
        EXPECT_NE(message.find("test.json: actions[0]: the values did not settle: more than 10000 carries"),
                  std::string::npos)
            << message;
        // The message also has to name a connection that kept carrying, so the user can find the
        // loop.
        EXPECT_NE(message.find("flip.valueOut -> flip.valueIn"), std::string::npos) << message;
    }
    EXPECT_EQ(logged, 1u + 10000u); // the action and every carry up to the bound
}

// One row of the tables below: a patch text that loading must refuse, and what the error has to
// say about it.
struct BrokenPatch
{
    const char* name;
    // Owns its text, since most rows are put together at run time by dspPatch or a similar helper.
    std::string json;
    const char* message; // expected in the error, place included
};

// Builds a patch around the part a case is about. `modules` is the inside of the object, without
// braces; `connections` is a complete array; `more` is pasted in after it and so has to begin with
// its own comma, as in `, "sources": { ... }`.
std::string dspPatch(const std::string& modules, const std::string& connections = "[]",
                     const std::string& more = "")
{
    return R"({ "pack": "OrvexDSPModules", "modules": { )" + modules + R"( }, "connections": )" +
           connections + more + " }";
}

// Ready-made members for dspPatch, joined with a comma when a case needs both modules.
const std::string dc = R"("dc": { "module": "DC_Blocker" })";
const std::string dc2 = R"("dc2": { "module": "DC_Blocker" })";

TEST(PatchFile, every_fault_is_reported_with_its_place)
{
    const std::vector<BrokenPatch> cases{
        {"not JSON", "{\n  \"modules\": {,\n}", "test.json: line 2, column 15: not valid JSON"},
        {"key given twice",
         R"({ "modules": { "dc": { "module": "DC_Blocker" }, "dc": { "module": "Derivator" } } })",
         "test.json: modules: the key \"dc\" appears twice in one object"},
        {"unknown key", R"({ "modules": {}, "conections": [] })", "test.json: unknown key \"conections\""},
        {"no modules", R"({ "pack": "OrvexDSPModules" })", "test.json: has no \"modules\""},
        {"unknown pack", R"({ "modules": { "x": { "pack": "Nowhere", "module": "DC_Blocker" } } })",
         "test.json: modules.x.pack: no pack 'Nowhere'"},
        {"pack as a path",
         R"({ "modules": { "x": { "pack": "../bin/OrvexDSPModules", "module": "DC_Blocker" } } })",
         "modules.x.pack: the pack '../bin/OrvexDSPModules' must be given by name"},
        {"unknown module", dspPatch(R"("x": { "module": "DC Blocker" })"),
         "test.json: modules.x.module: unknown module"},
        {"unknown pin in set", dspPatch(R"("dc": { "module": "DC_Blocker", "set": { "Coeff": 1 } })"),
         "modules.dc.set.Coeff: module 'dc' (DC_Blocker) has no pin 'Coeff'"},
        {"value out of range", dspPatch(R"("n": { "module": "NoiseGen", "set": { "Seed": 3000000000 } })"),
         "modules.n.set.Seed: must be -2147483648 to 2147483647"},
        {"float out of range",
         dspPatch(R"("dc": { "module": "DC_Blocker", "set": { "Coefficient": 1e39 } })"),
         "modules.dc.set.Coefficient: is out of the range of a 32-bit float"},
        {"unknown list item", dspPatch(R"("n": { "module": "NoiseGen", "set": { "Noise Type": "Brown" } })"),
         "modules.n.set.Noise Type: \"Brown\" is not an item of 'Noise Type'"},
        {"setting an output", dspPatch(R"("dc": { "module": "DC_Blocker", "set": { "Output": 1 } })"),
         "modules.dc.set.Output: 'Output' is an output"},
        {"bad time",
         dspPatch(
             R"("dc": { "module": "DC_Blocker", "events": [ { "at": "1 sec", "pin": 1, "value": 0 } ] })"),
         "modules.dc.events[0].at: \"1 sec\" is not a time"},
        {"unknown module in a connection", dspPatch(dc, R"([ { "from": "dcc.Output", "to": "dc.Input" } ])"),
         "connections[0].from: no module 'dcc' in the patch"},
        {"unknown pin in a connection",
         dspPatch(dc + "," + dc2, R"([ { "from": "dc.Output", "to": "dc2.Inptu" } ])"),
         "connections[0].to: module 'dc2' (DC_Blocker) has no pin 'Inptu'"},
        {"kind mismatch", dspPatch(dc + "," + dc2, R"([ { "from": "dc.Output", "to": "dc2.Coefficient" } ])"),
         "connections[0]: kind mismatch: 'dc.Output' is audio, 'dc2.Coefficient' is float"},
        {"into an output", dspPatch(dc + "," + dc2, R"([ { "from": "dc.Output", "to": "dc2.Output" } ])"),
         "connections[0].to: 'dc2.Output' is an output"},
        {"from an input", dspPatch(dc + "," + dc2, R"([ { "from": "dc.Input", "to": "dc2.Input" } ])"),
         "connections[0].from: 'dc.Input' is an input"},
        {"audio to GUI",
         dspPatch(dc + R"(, "sw": { "pack": "WQ-GUI", "module": "WQ-Switch-Float" })",
                  R"([ { "from": "dc.Output", "to": "sw.inputA" } ])"),
         "connections[0]: 'dc.Output' and 'sw.inputA' are on different sides"},
        {"input fed twice",
         dspPatch(
             dc + "," + dc2 + R"(, "d3": { "module": "Derivator" })",
             R"([ { "from": "dc.Output", "to": "d3.Input" }, { "from": "dc2.Output", "to": "d3.Input" } ])"),
         "connections[1].to: 'd3.Input' is already fed by connections[0]"},
        {"value and connection",
         dspPatch(dc + R"(, "d": { "module": "Derivator", "set": { "Input": 0.5 } })",
                  R"([ { "from": "dc.Output", "to": "d.Input" } ])"),
         "modules.d.set.Input: the input is also fed by connections[0]"},
        {"cycle without delay",
         dspPatch(
             R"("a": { "module": "Memory/Reset" }, "b": { "module": "DC_Blocker" })",
             R"([ { "from": "a.Output", "to": "b.Input" }, { "from": "b.Output", "to": "a.Input A" } ])"),
         "connections[1]: closes a cycle without a delay (a -> b -> a); mark one of its connections "
         "\"feedback\": true"},
        {"steps out of order", dspPatch(dc, "[]", R"(, "sources": { "s": { "steps": [[10, 1], [5, 0]] } })"),
         "sources.s.steps[1]: steps must be in time order"},
        {"two kinds of source",
         dspPatch(dc, "[]", R"(, "sources": { "s": { "constant": 1, "silence": true } })"),
         "sources.s: must give exactly one of"},
        {"output of an unknown signal",
         dspPatch(dc, "[]", R"(, "outputs": [ { "file": "x.wav", "from": "dc.Input" } ])"),
         "outputs[0].from: 'dc.Input' is an input"},
        {"plot of a control",
         dspPatch(R"("b": { "module": "AudioBuffer2" })", "[]",
                  R"(, "plots": [ { "file": "x.png", "signals": ["b.Recorded Length"] } ])"),
         "plots[0].signals[0]: 'b.Recorded Length' is not an audio output"},
        {"action on an audio module",
         dspPatch(dc, "[]", R"(, "actions": [ { "set": "dc.Coefficient", "value": 1 } ])"),
         "actions[0].set: 'dc.Coefficient' is a pin of an audio module"},
        {"output outside the output folder",
         dspPatch(dc, "[]", R"(, "outputs": [ { "file": "../../home/x.wav", "from": "dc.Output" } ])"),
         "outputs[0].file: \"../../home/x.wav\" must be a file name inside the output folder"},
        {"plot at an absolute path",
         dspPatch(dc, "[]", R"(, "plots": [ { "file": "/tmp/x.png", "signals": ["dc.Output"] } ])"),
         "plots[0].file: \"/tmp/x.png\" must be a file name inside the output folder"},
        {"a name with a dot", dspPatch(R"("d.c": { "module": "DC_Blocker" })"),
         "modules.d.c: a name must be non-empty and hold no '.'"},
    };
    for (const auto& broken : cases)
    {
        // The try block is inside the loop, so a refused patch ends its own row and the next one
        // still runs.
        try
        {
            load(broken.json);
            // Not fatal, unlike FAIL(), so the remaining rows are still checked and one run shows
            // every patch that was wrongly accepted.
            ADD_FAILURE() << broken.name << ": accepted";
        }
        catch (const Error& error)
        {
            // Looks for the expected text anywhere in the message, so a row may leave out the file
            // name or the end of a long message.
            EXPECT_NE(std::string(error.what()).find(broken.message), std::string::npos)
                << broken.name << ": " << error.what();
        }
    }
}

// Events are read as records of their three keys, not as documents; every event of another shape is
// read whole. Either way each fault has the message and the place it would have in any other part of
// the file, the first fault in the file's order being the one reported.
TEST(PatchFile, every_fault_of_an_event_is_reported_with_its_place)
{
    // Wraps a list of events into a patch with one DC blocker. `set` is pasted in before "events"
    // and therefore has to end with a comma, as the last row of the table shows.
    const auto events = [](const std::string& list, const std::string& set = "")
    { return dspPatch(R"("dc": { "module": "DC_Blocker", )" + set + R"("events": [ )" + list + " ] }"); };
    // A correct event to put in front of a faulty one. It moves the fault to events[1] and so
    // shows that the index is counted and not fixed at 0.
    const std::string ok = R"({ "at": 0, "pin": "Coefficient", "value": 0.5 })";
    // Builds nested arrays, so deep(2) is [[1]]. The row with 100 levels checks just the beginning
    // of the reported place.
    const auto deep = [](int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
    // Several rows hold more than one fault, and there the table fixes which is reported: `{
    // "pin": 1, "at": -1 }` must name the "at". Duplicates are judged by pin and sample, not by
    // spelling: "1" and "Coefficient" are the same pin, so two values at sample 4 collide even
    // when others lie between them or the times run backwards. A value under "set" counts as one
    // at sample 0, so an event there collides with it.
    const std::vector<BrokenPatch> cases{
        {"not an object", events(ok + ", 5"), "test.json: modules.dc.events[1]: must be an object"},
        {"an array", events("[1, 2]"), "test.json: modules.dc.events[0]: must be an object"},
        {"unknown key after the others",
         events(ok + R"(, { "at": 1, "pin": "Coefficient", "value": 0.5, "when": 2 })"),
         "test.json: modules.dc.events[1]: unknown key \"when\" (expected \"at\", \"pin\", \"value\")"},
        {"unknown key first", events(R"({ "when": 2, "at": 1, "pin": "Coefficient", "value": 0.5 })"),
         "test.json: modules.dc.events[0]: unknown key \"when\""},
        {"key given twice", events(ok + R"(, { "at": 1, "pin": "Coefficient", "at": 2 })"),
         "test.json: modules.dc.events[1]: the key \"at\" appears twice in one object"},
        {"key given twice after an unknown one", events(R"({ "x": 1, "pin": "Coefficient", "pin": 2 })"),
         "test.json: modules.dc.events[0]: the key \"pin\" appears twice in one object"},
        {"key given twice after a nested value", events(R"({ "value": { "a": 1 }, "at": 0, "value": 2 })"),
         "test.json: modules.dc.events[0]: the key \"value\" appears twice in one object"},
        {"nested value", events(R"({ "at": 0, "pin": "Coefficient", "value": [0.5] })"),
         "test.json: modules.dc.events[0].value: must be a number (or \"nan\", \"inf\", \"-inf\") for the "
         "float pin 'Coefficient'"},
        {"nested too deep", events(R"({ "at": 0, "value": )" + deep(100) + " }"),
         "test.json: modules.dc.events[0].value[0][0]"},
        {"no at", events(R"({ "pin": "Coefficient", "value": 0.5 })"),
         "test.json: modules.dc.events[0]: has no \"at\""},
        {"no pin", events(ok + R"(, { "at": 4, "value": 0.5 })"),
         "test.json: modules.dc.events[1]: has no \"pin\""},
        {"no value", events(R"({ "at": 0, "pin": "Coefficient" })"),
         "test.json: modules.dc.events[0]: has no \"value\""},
        {"at before pin", events(R"({ "pin": 1, "at": -1 })"),
         "test.json: modules.dc.events[0].at: must be 0 to"},
        {"pin not a string", events(R"({ "at": 0, "pin": 1, "value": 0 })"),
         "test.json: modules.dc.events[0].pin: must be a string"},
        {"empty pin", events(R"({ "at": 0, "pin": "", "value": 0 })"),
         "test.json: modules.dc.events[0].pin: must not be empty"},
        {"unknown pin after known ones", events(ok + R"(, { "at": 1, "pin": "Coef", "value": 0 })"),
         "test.json: modules.dc.events[1].pin: module 'dc' (DC_Blocker) has no pin 'Coef'"},
        {"an output", events(R"({ "at": 0, "pin": "Output", "value": 0 })"),
         "test.json: modules.dc.events[0].value: 'Output' is an output"},
        {"bad time string", events(R"({ "at": "soon", "pin": "Coefficient", "value": 0 })"),
         "test.json: modules.dc.events[0].at: \"soon\" is not a time"},
        {"value of another kind", events(ok + R"(, { "at": 2, "pin": "Coefficient", "value": "loud" })"),
         "test.json: modules.dc.events[1].value: must be a number"},
        {"twice at one sample, in time order",
         events(ok + R"(, { "at": 4, "pin": "Coefficient", "value": 0.5 },
                          { "at": 4, "pin": "Coefficient", "value": 0.25 })"),
         "test.json: modules.dc.events[2].value: 'Coefficient' already has a value at sample 4"},
        {"twice at one sample, out of order",
         events(R"({ "at": 8, "pin": "Coefficient", "value": 0.5 }, { "at": 4, "pin": "1", "value": 0.5 },
                   { "at": 8, "pin": "Coefficient", "value": 0.25 })"),
         "test.json: modules.dc.events[2].value: 'Coefficient' already has a value at sample 8"},
        {"an earlier sample again, once out of order",
         events(R"({ "at": 0, "pin": "1", "value": 0.5 }, { "at": 4, "pin": "1", "value": 0.5 },
                   { "at": 8, "pin": "1", "value": 0.5 }, { "at": 2, "pin": "1", "value": 0.5 },
                   { "at": 4, "pin": "1", "value": 0.25 })"),
         "test.json: modules.dc.events[4].value: 'Coefficient' already has a value at sample 4"},
        {"an event on a set value", events(ok, R"("set": { "Coefficient": 0.9 }, )"),
         "test.json: modules.dc.events[0].value: 'Coefficient' already has a value at sample 0"},
    };
    for (const auto& broken : cases)
    {
        try
        {
            // The patch is dropped at once; loading alone must find each of these faults, without
            // a render.
            load(broken.json);
            ADD_FAILURE() << broken.name << ": accepted";
        }
        catch (const Error& error)
        {
            // Here the rows include the file name, so the whole place from "test.json:" on is
            // checked in one piece.
            EXPECT_NE(std::string(error.what()).find(broken.message), std::string::npos)
                << broken.name << ": " << error.what();
        }
    }
}

// Checks what loading makes of valid events: which pin, which sample and which value, with nothing
// rendered.
TEST(PatchFile, events_in_any_order_and_spelling_are_scheduled_as_written)
{
    // Keys in any order, pins by name or index, times as samples or seconds, samples out of order,
    // and the same sample on two pins.
    const auto patch = load(dspPatch(R"("dc": { "module": "DC_Blocker", "events": [
        { "value": 0.5, "pin": "Coefficient", "at": 96 },
        { "at": "1ms", "pin": "1", "value": 0.25 },
        { "pin": "Coefficient", "at": 2, "value": 0.125 },
        { "at": 96, "pin": "Input", "value": 1 } ] })"));
    ASSERT_EQ(patch.modules.size(), 1u);
    std::vector<std::tuple<std::int32_t, std::int64_t, float>> scheduled;
    // An event on a control pin ends up here, in the module's own values. The one on the audio
    // input does not; it is looked for among the sources further down.
    for (const auto& value : patch.modules[0].values)
    {
        float number = 0.0f;
        // The value is kept as raw bytes; the size is checked first, so that the copy below reads
        // exactly one float.
        ASSERT_EQ(value.value.size(), sizeof number);
        std::memcpy(&number, value.value.data(), sizeof number);
        scheduled.emplace_back(value.pin, value.sample, number);
    }
    // The entries stand in the order of the file, not sorted by time: 96, 48, 2. "1ms" becomes
    // sample 48, which corresponds to a rate of 48000 as the patch names none, and both spellings
    // of the pin arrive as index 1.
    EXPECT_EQ(scheduled, (std::vector<std::tuple<std::int32_t, std::int64_t, float>>{
                             {1, 96, 0.5f}, {1, 48, 0.25f}, {1, 2, 0.125f}}));
    // A value on the audio input makes a source of its own that steps at sample 96.
    ASSERT_EQ(patch.sources.size(), 1u);
    EXPECT_EQ(patch.sources[0].name, "dc.Input");
    // The source needs a value from the start, so a step to 0 at sample 0 is added in front of the
    // one the event asks for.
    EXPECT_EQ(patch.sources[0].steps, (std::vector<std::pair<std::int64_t, float>>{{0, 0.0f}, {96, 1.0f}}));
}

TEST(PatchFile, a_missing_input_file_stops_the_render_before_any_output)
{
    // `inputs` is left empty, so opening voice.wav throws.
    MemoryIo io;
    // Loading succeeds, since the file is merely named here; the fault belongs to the render.
    const auto patch = load(R"({ "pack": "OrvexDSPModules",
      "sources": { "voice": { "file": "voice.wav" } },
      "modules": { "dc": { "module": "DC_Blocker" } },
      "connections": [ { "from": "voice", "to": "dc.Input" } ],
      "outputs": [ { "file": "out.wav", "from": "dc.Output" } ] })");
    try
    {
        semhost::renderPatch(patch, io);
        FAIL() << "rendered without its input";
    }
    catch (const Error& error)
    {
        // The second half of this text comes from MemoryIo::openReader. The render has to put the
        // patch file and the source in front of it, so that the user learns which entry asked for
        // the file.
        EXPECT_NE(
            std::string(error.what()).find("test.json: sources.voice: cannot read the audio file voice.wav"),
            std::string::npos)
            << error.what();
    }
    // Opening a writer already creates an entry, even without a commit, so an empty map means that
    // no output was opened at all. On a real disk an earlier result would thus be left alone.
    EXPECT_TRUE(io.written.empty());
}

} // namespace
