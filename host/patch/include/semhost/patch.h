// Patches: modules of one or more packs, their settings and scheduled values, and the connections
// between their pins, as described in docs/patch-format.md. A patch is read and checked completely
// (loadPatch) before anything runs; renderPatch then drives its audio modules block by block, and
// runGuiPatch carries values between its GUI modules.
//
// Files are reached only through a PatchIo, so that this part of the host needs nothing but the
// standard library (it builds for Windows too); semhost_io provides the real files.
#pragma once

#include "semhost/audio_host.h"
#include "semhost/block_pipeline.h"
#include "semhost/pack.h"
#include "semhost/render.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace semhost
{

// Finds the packs a patch names. A pack is named, never given as a path: <name>.sem is looked for in
// each folder in turn, and each pack is loaded once.
class PackShelf
{
public:
    explicit PackShelf(std::vector<std::filesystem::path> folders);
    ~PackShelf();
    PackShelf(const PackShelf&) = delete;
    PackShelf& operator=(const PackShelf&) = delete;

    // Throws Error when the name is not a plain file name or no folder holds the pack.
    Pack& pack(const std::string& name);

private:
    std::vector<std::filesystem::path> folders_;
    std::map<std::string, std::unique_ptr<Pack>> packs_;
};

// One end of a connection, a signal to write or plot: an output pin of a module, or a source.
struct PatchEnd
{
    bool isSource = false;
    std::size_t node = 0; // index into Patch::modules or Patch::sources
    std::int32_t pin = 0; // modules only
    std::string text;     // as written in the file ("dc.Output", "voice")
};

struct PatchModule
{
    std::string name;  // the patch's own name for it
    std::string where; // its place in the file, for messages
    Pack* pack = nullptr;
    const ModuleDescription* description = nullptr;
    std::optional<std::int32_t> audioInputs;
    std::vector<PinDescription> pins; // as listed to the module
    // Audio modules: control values at absolute samples (those at 0 replace the defaults).
    // GUI modules: values stored before the first action (sample 0), after the defaults.
    std::vector<ControlSet> values;

    bool gui() const { return description->subtype != 0; }
};

// A signal that is not a module's: samples of a file, or a value that steps at given samples.
struct PatchSource
{
    std::string name;
    std::string where;
    std::filesystem::path file; // empty for steps
    // (sample, value) in time order, the first at sample 0; the value holds until the next step.
    std::vector<std::pair<std::int64_t, float>> steps;
};

struct PatchConnection
{
    PatchEnd from;
    PatchEnd to;           // a module's input pin
    bool feedback = false; // one block of delay: lets the connection close a cycle
    std::string where;
};

struct PatchFileSink
{
    PatchEnd from;
    std::filesystem::path file; // as written; the PatchIo decides where a relative one goes
    std::string where;
};

// The most signals one plot draws: lanes stacked in one image, which cairo keeps under 32768 pixels
// a side, and a plot that is still readable.
inline constexpr std::size_t maximumPlotSignals = 64;

struct PatchPlot
{
    std::vector<PatchEnd> signals;
    std::filesystem::path file;
    std::string where;
};

// A user action on a GUI module: set a pin and notify it, or notify it alone.
struct PatchAction
{
    std::size_t module = 0;
    std::int32_t pin = 0;
    std::optional<Bytes> value;
    std::string text; // as written, for the log ("set rescale.valueIn 0.5")
    std::string where;
};

struct Patch
{
    std::string source; // the file's name in messages
    float sampleRate = 48000.0f;
    std::int32_t blockSize = 64;
    std::optional<std::int64_t> length; // samples; by default the longest file source, else 48000
    std::vector<PatchModule> modules;
    std::vector<PatchSource> sources;
    std::vector<PatchConnection> connections;
    std::vector<PatchFileSink> files;
    std::vector<PatchPlot> plots;
    std::vector<PatchAction> actions;

    bool hasAudio() const;
    bool hasGui() const;
};

// Reads and checks a patch: every module, pin, value, connection and sink is resolved against the
// packs' descriptions, the audio graph is checked for cycles without a feedback connection. Relative
// source files are taken from `folder`; they are opened when the patch is rendered. Throws Error
// "FILE: PLACE: what is wrong" at the first fault.
Patch loadPatch(std::string_view json, const std::string& source, PackShelf& packs,
                const std::filesystem::path& folder);

// Resolves "module.pin" or a source's name, given outside the file (e.g. on the command line), to a
// signal that can be written or plotted; throws Error "WHERE: ..." when there is none.
PatchEnd patchSignal(const Patch& patch, const std::string& text, const std::string& where);

// The files of a render. Readers are all opened before the first writer, so that a missing input
// stops the render before anything is created; writers commit only when the render succeeded.
class PatchAudioReader
{
public:
    virtual ~PatchAudioReader() = default;
    virtual std::int64_t length() const = 0;
    // The next `count` samples; 0.0 past the end.
    virtual void read(float* samples, std::int32_t count) = 0;
};

class PatchAudioWriter
{
public:
    virtual ~PatchAudioWriter() = default;
    virtual void write(const float* samples, std::int32_t count) = 0;
    virtual void commit() = 0;
};

// Where a plotted signal's streaming state changed, from its reports.
struct PlotSignal
{
    std::string label;
    std::vector<std::int64_t> staticFrom;
    std::vector<std::int64_t> streamingFrom;
};

class PatchPlotWriter
{
public:
    virtual ~PatchPlotWriter() = default;
    virtual void write(std::size_t signal, const float* samples, std::int32_t count) = 0;
    virtual void commit(const std::vector<PlotSignal>& signals) = 0;
};

class PatchIo
{
public:
    virtual ~PatchIo() = default;
    virtual std::unique_ptr<PatchAudioReader> openReader(const std::filesystem::path& file) = 0;
    virtual std::unique_ptr<PatchAudioWriter> openWriter(const std::filesystem::path& file,
                                                         float sampleRate) = 0;
    virtual std::unique_ptr<PatchPlotWriter> openPlot(const std::filesystem::path& file, float sampleRate,
                                                      std::int64_t length, std::size_t signals) = 0;
};

struct PatchRenderOptions
{
    std::optional<std::int64_t> length; // overrides the patch's
    bool flushDenormals = false;
    // Called after every block with the samples done so far and the total.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
    // Called with every streaming report a module makes (the module's index in Patch::modules), block
    // after block, in run order within a block.
    std::function<void(std::size_t module, const StreamingReport& report)> reported;
    // Whether the result keeps every streaming report and every streaming event given to an input
    // (PatchModuleStats::reports and received): they grow with the render, a report or more per
    // block for some modules, so a long render keeps them only when asked. Without them a render's
    // memory does not grow with its length; `reported` and the plots see every report either way.
    bool keepReports = false;
    // The most threads that run the modules, the calling thread's included: 1 runs them on the
    // calling thread alone. More cut the run order into runs that the threads take in turn, a batch
    // of blocks at a time; the calling thread then also reads the sources and makes every call above,
    // always in block order. Every count renders the same samples, reports and statistics
    // (docs/patch-format.md).
    std::size_t jobs = 1;
    // Whether fewer threads than `jobs` run a patch that has less work for them: the first blocks are
    // rendered on the calling thread and timed, and every thread is to have some microseconds of work
    // per block, and a feedback ring is not cut between threads (its parts could only take turns).
    // Off, `jobs` threads run it whenever it has as many modules, cut anywhere (tests of the
    // hand-over).
    bool fitJobs = true;
};

struct PatchModuleStats
{
    std::string name;
    std::string identifier;
    std::int64_t processed = 0; // blocks
    std::int64_t slept = 0;     // blocks skipped while asleep
    std::uint64_t allocations = 0;
    // Only with PatchRenderOptions::keepReports:
    std::vector<StreamingReport> reports;  // what the module reported on its outputs
    std::vector<StreamingReport> received; // streaming events the host gave its inputs
};

struct PatchRenderResult
{
    std::int64_t length = 0;
    std::vector<PatchModuleStats> modules; // in the patch's order
    std::vector<std::size_t> order;        // the order in which the modules run within a block
    // On several threads, how each worker and then the calling thread spent the render, and the runs
    // `order` was cut into ([first, last)); empty on one thread. Measurements, not results: they
    // differ from run to run.
    std::vector<BlockPipeline::Activity> threads;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
};

// The most memory the block buffers of one patch render may take (every audio pin of every audio
// module, every source and every feedback copy holds one block): 1 GiB. A patch that would need more is
// refused before anything is allocated.
inline constexpr std::uint64_t maximumPatchBufferBytes = std::uint64_t{1} << 30;

// The bytes of block buffers a render of the patch takes.
std::uint64_t patchBufferBytes(const Patch& patch);

// Renders the audio side of a patch. Throws Error on failure (a patch whose buffers would pass
// maximumPatchBufferBytes among them, before anything is allocated); then no writer has committed.
PatchRenderResult renderPatch(const Patch& patch, PatchIo& io, const PatchRenderOptions& options = {});

// `--stats`: one line per module, blocks processed and slept.
std::string formatPatchStats(const PatchRenderResult& result);

// One line of a GUI run: an action, or a value a module sent and where the host carried it.
struct GuiLogEntry
{
    std::size_t step = 0; // 1-based action number
    std::string
        text; // "set sw.selector true", "sw.output -> redir.linkA1 1.5", "db.decibels 6 (not connected)"
};

struct GuiRunOptions
{
    // Values carried after one action before the run is stopped as a runaway echo.
    std::size_t carryLimit = 10000;
    // Called with every entry as it is made, so a run that stops still shows what led there.
    std::function<void(const GuiLogEntry&)> onLog;
    // Whether runGuiPatch also returns every entry; a long run written out through onLog keeps none.
    bool keepLog = true;
};

// Creates the GUI modules, stores their defaults and set values, and runs the actions. Every sent
// value is carried to the other end of every connection on that pin (set, then notify), depth first
// and in the order of the connections. Throws Error when a module fails, or when one action causes
// more than carryLimit carries.
std::vector<GuiLogEntry> runGuiPatch(const Patch& patch, GuiRunOptions options = {});

} // namespace semhost
