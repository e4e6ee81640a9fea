// Patches from Python: read from a file or a dict, rendered with every requested signal kept as an
// array, and the pack folder the package carries.
#include "convert.h"

#include "semhost/alloc_counter.h"
#include "semhost/output_files.h"
#include "semhost/patch.h"
#include "semhost/patch_files.h"
#include "semhost/validate.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace semhost::python
{

namespace
{

// The packs folder beside the extension: semhost/packs in the build tree, after `cmake --install`
// and after pip alike.
std::filesystem::path packFolder()
{
    // dladdr looks up the shared object that contains the given address. Passing a function of
    // this extension yields the extension's own path, not that of the Python interpreter.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&packFolder), &info) == 0 || !info.dli_fname)
        fail("cannot tell where the semhost module is installed");
    // An extension at /x/semhost/_semhost.so gives /x/semhost/packs. Whether the folder exists is
    // not tested here.
    return std::filesystem::path(info.dli_fname).parent_path() / "packs";
}

// Signals that render(signals=...) asks for travel as a plot the host library renders like any other;
// this name marks it as one that is kept, never drawn.
const std::filesystem::path keptSignals = "\x01kept signals";

// What a render keeps of one signal. KeepingIo stores one of these per signal name, its writers
// append to it, and PythonPatch::render turns it into Python objects.
struct Captured
{
    std::vector<float> samples;
    // Both lists hold sample positions and are filled by Plot::commit, so a signal that is only
    // written to a file leaves them empty.
    std::vector<std::int64_t> staticFrom;
    std::vector<std::int64_t> streamingFrom;
    bool marked = false; // the marks are known (plotted signals)
};

// The files of a render, kept in memory: every output file and plotted signal is captured, and with an
// output folder also written as `semhost patch` writes it.
class KeepingIo final : public PatchIo
{
public:
    KeepingIo(const Patch& patch, std::int64_t length, const std::optional<std::filesystem::path>& folder,
              const std::vector<std::filesystem::path>& sourceFolders)
        : patch_(patch), length_(length), readers_(outputs_, std::filesystem::path(), sourceFolders)
    {
        // Without an output folder files_ stays empty, and openWriter and openPlot then create no
        // writer for the disk.
        if (folder)
            files_.emplace(outputs_, *folder, sourceFolders);
    }

    // Puts the written files in place, all of them or none, once the render succeeded.
    void commit() { outputs_.commit(); }

    // Reading goes through readers_, which exists with or without an output folder, so sources can
    // be opened either way.
    std::unique_ptr<PatchAudioReader> openReader(const std::filesystem::path& file) override
    {
        return readers_.openReader(file);
    }

    std::unique_ptr<PatchAudioWriter> openWriter(const std::filesystem::path& file, float sampleRate) override
    {
        std::string signal;
        // The renderer passes a file, but samples are kept by signal name, so the name is looked
        // up in the patch's own sinks. The first sink with this path decides.
        for (const auto& sink : patch_.files)
            if (sink.file == file)
            {
                signal = sink.from.text;
                break;
            }
        auto written = files_ ? files_->openWriter(file, sampleRate) : nullptr;
        // start() gives null when the signal is already kept. If two files take the same signal,
        // the first Writer keeps the samples and the second just passes them on to its file.
        return std::make_unique<Writer>(start(signal), std::move(written));
    }

    std::unique_ptr<PatchPlotWriter> openPlot(const std::filesystem::path& file, float sampleRate,
                                              std::int64_t length, std::size_t signals) override
    {
        // The signal count must match as well as the path, because the loop below indexes
        // plot->signals up to `signals`. If several plots match, the last one is used.
        const PatchPlot* plot = nullptr;
        for (const auto& candidate : patch_.plots)
            if (candidate.file == file && candidate.signals.size() == signals)
                plot = &candidate;
        std::vector<Captured*> kept;
        // Without a matching plot the signals are named by their position: "0", "1" and so on.
        for (std::size_t n = 0; n < signals; ++n)
            kept.push_back(start(plot ? plot->signals[n].text : std::to_string(n)));
        // keptSignals is a marker and not a real file name, so it must not reach files_ even when
        // an output folder was given.
        auto drawn =
            files_ && file != keptSignals ? files_->openPlot(file, sampleRate, length, signals) : nullptr;
        return std::make_unique<Plot>(std::move(kept), std::move(drawn));
    }

    // Returned as a mutable reference so that render can move the samples out instead of copying
    // them. The map belongs to this object and must be used before it is destroyed.
    std::map<std::string, Captured>& captured() { return captured_; }

private:
    // Either target may be null: kept_ when the signal is already being kept by another writer,
    // written_ when nothing goes to disk. Both may be null at once, and write then drops the
    // samples.
    class Writer final : public PatchAudioWriter
    {
    public:
        Writer(Captured* kept, std::unique_ptr<PatchAudioWriter> written)
            : kept_(kept), written_(std::move(written))
        {
        }
        void write(const float* samples, std::int32_t count) override
        {
            if (kept_)
                kept_->samples.insert(kept_->samples.end(), samples, samples + count);
            if (written_)
                written_->write(samples, count);
        }
        // Kept samples are complete as soon as they are appended; only the writer behind the file
        // has something to finish.
        void commit() override
        {
            if (written_)
                written_->commit();
        }

    private:
        Captured* kept_;
        std::unique_ptr<PatchAudioWriter> written_;
    };

    // Holds one slot per plotted signal, in the plot's order. A null slot marks a signal whose
    // samples are kept elsewhere, but its position must stay so that the renderer's signal index
    // still fits.
    class Plot final : public PatchPlotWriter
    {
    public:
        Plot(std::vector<Captured*> kept, std::unique_ptr<PatchPlotWriter> drawn)
            : kept_(std::move(kept)), drawn_(std::move(drawn))
        {
        }
        void write(std::size_t signal, const float* samples, std::int32_t count) override
        {
            // The index is not checked, so `signal` must be below the count given to openPlot.
            if (auto* kept = kept_[signal])
                kept->samples.insert(kept->samples.end(), samples, samples + count);
            if (drawn_)
                drawn_->write(signal, samples, count);
        }
        void commit(const std::vector<PlotSignal>& signals) override
        {
            // Stops at the shorter of the two lists, so a commit with a different number of
            // signals does not run past the slots.
            for (std::size_t n = 0; n < signals.size() && n < kept_.size(); ++n)
                if (auto* kept = kept_[n])
                {
                    kept->staticFrom = signals[n].staticFrom;
                    kept->streamingFrom = signals[n].streamingFrom;
                    // The flag is needed beside the lists because both may be empty for a plotted
                    // signal. Such a signal still gets its entry in the result's marks, with two
                    // empty lists.
                    kept->marked = true;
                }
            if (drawn_)
                drawn_->commit(signals);
        }

    private:
        std::vector<Captured*> kept_;
        std::unique_ptr<PatchPlotWriter> drawn_;
    };

    // The signal's samples are kept once however often it is written or plotted.
    Captured* start(const std::string& signal)
    {
        // An existing entry is left as it is, and null tells the caller not to append. Otherwise a
        // signal of 48000 samples that is both written and plotted would end up with 96000.
        const auto [place, added] = captured_.try_emplace(signal);
        if (!added)
            return nullptr;
        // Reserving up front spares the vector repeated growth while rendering. A negative length
        // is raised to 0, since converted to size_t it would become an enormous request. The
        // length is a hint and does not limit what is kept.
        place->second.samples.reserve(static_cast<std::size_t>(std::max<std::int64_t>(length_, 0)));
        return &place->second;
    }

    // A reference, so the patch given to the constructor must outlive this object. In render that
    // is the local copy with the asked-for signals added.
    const Patch& patch_;
    std::int64_t length_;
    // Must stay declared before readers_ and files_: both are constructed with it, and members are
    // initialised in declaration order and destroyed in reverse.
    OutputSet outputs_;
    PatchFiles readers_;
    std::optional<PatchFiles> files_;
    // Writer and Plot hold pointers to the values in here. That works because inserting into a
    // std::map does not move existing elements; a vector or a flat map would break those pointers.
    std::map<std::string, Captured> captured_;
};

// Contains Python lists, so creating, copying or destroying one needs the interpreter lock.
struct ModuleStats
{
    std::string name;
    std::string identifier;
    std::int64_t processed = 0;
    std::int64_t slept = 0;
    std::optional<std::uint64_t> allocations; // none when this process does not count them
    py::list reports;
    py::list received;
};

struct GuiEntry
{
    std::size_t step = 0;
    std::string text;
};

// Its Python members mean that it must be created and destroyed with the interpreter lock held.
// Render therefore creates it before releasing the lock and returns it after taking the lock back.
struct PatchOutcome
{
    std::int64_t length = 0;
    py::dict signals;
    // Has an entry just for signals whose marks are known, so a name found in `signals` may be
    // absent here.
    py::dict marks;
    std::vector<ModuleStats> modules;
    std::string stats;
    std::vector<std::size_t> order;
    std::vector<GuiEntry> log;
    // The same entries as in `log`, but one line each and with the text passed through
    // printableMessage, while `log` keeps the text as it came.
    std::string logText;
};

// Builds Python objects, so the caller must hold the interpreter lock.
py::list reportsOf(const std::vector<StreamingReport>& reports)
{
    py::list list;
    for (const auto& report : reports)
        list.append(py::make_tuple(report.sample, report.pin, report.streaming));
    return list;
}

// Loads a patch once in the constructor and renders from copies of it, so one Python Patch can be
// rendered repeatedly, each time with other signals or another length.
class PythonPatch
{
public:
    PythonPatch(const py::object& source, const std::vector<std::filesystem::path>& packs)
    {
        // The packaged folder goes at the end of the list, behind the folders the caller named.
        auto folders = packs;
        folders.push_back(packFolder());
        shelf_ = std::make_unique<PackShelf>(folders);
        if (py::isinstance<py::dict>(source))
        {
            // Turning the dict into JSON text lets it pass through the same loadPatch as a file. A
            // value that json cannot serialise raises Python's own exception here, not Error.
            const std::string text = py::str(py::module_::import("json").attr("dumps")(source));
            std::lock_guard lock(mutex_);
            // The current folder is stored now, so a later change of directory does not change
            // where the patch's relative sources are looked for.
            folder_ = std::filesystem::current_path();
            patch_ = loadPatch(text, "patch", *shelf_, folder_);
            return;
        }
        // Path objects are recognised by __fspath__, which str does not have, so str needs its own
        // test. Anything else, such as a number or a list, is refused with its repr in the
        // message.
        if (!py::isinstance<py::str>(source) && !py::hasattr(source, "__fspath__"))
            fail("a patch is a file's path or a dict in the patch format, not " +
                 std::string(py::repr(source)));
        // The conversion reads a Python object, so it has to come before the interpreter lock is
        // released.
        const auto file = source.cast<std::filesystem::path>();
        py::gil_scoped_release unlocked;
        const auto text = readPatchFile(file);
        // Empty for a bare file name: "a.json" has no parent path. Render replaces an empty folder
        // with ".".
        folder_ = file.parent_path();
        patch_ = loadPatch(text, file.filename().string(), *shelf_, folder_);
    }

    // Checks the arguments under the interpreter lock, then releases it for the rendering. The
    // audio part runs first and the GUI part second; a patch may have both. Python objects are
    // created in a short stretch in between, with the lock taken again.
    PatchOutcome render(const py::object& length, const std::vector<std::string>& signals,
                        const std::optional<std::filesystem::path>& outputFolder, bool flushDenormals,
                        long long jobs, bool keepReports)
    {
        PatchOutcome outcome;
        auto patch = patch_; // the signals asked for here do not stay in the patch
        PatchRenderOptions options;
        options.flushDenormals = flushDenormals;
        options.keepReports = keepReports;
        // Checked while still a signed long long: -1 converted to size_t first would turn into a
        // huge thread count. 1 and 1024 are both accepted.
        if (jobs < 1 || jobs > 1024)
            fail("bad jobs " + std::to_string(jobs) + " (1 to 1024 threads)");
        options.jobs = static_cast<std::size_t>(jobs);
        if (!length.is_none())
        {
            // The range is tested on the wide type before it is stored. A length of 0 is valid and
            // differs from None, which leaves options.length unset.
            const auto wide = length.cast<long long>();
            if (wide < 0 || wide > maximumRenderLength)
                fail("bad length " + std::to_string(wide) + " (0 to " + std::to_string(maximumRenderLength) +
                     " samples)");
            options.length = wide;
        }
        if (!signals.empty())
        {
            if (!patch.hasAudio())
                fail("signals: the patch has no audio modules");
            PatchPlot kept;
            kept.file = keptSignals;
            kept.where = "signals";
            // Names are resolved before rendering starts, against the local copy of the patch. The
            // last argument labels the request, for example "signal dc.Output".
            for (const auto& name : signals)
                kept.signals.push_back(patchSignal(patch, name, "signal " + name));
            patch.plots.push_back(std::move(kept));
        }

        {
            // The interpreter lock must go before mutex_ is taken. A thread that waited for mutex_
            // while holding the interpreter lock would block the rendering thread, which holds
            // mutex_ and needs the interpreter lock to build its results; neither could go on.
            // Destruction runs in reverse, so mutex_ is freed before the interpreter lock is taken
            // back.
            py::gil_scoped_release unlocked;
            std::lock_guard lock(mutex_);
            if (patch.hasAudio())
            {
                // Sources are read from the patch's own folder only, as `semhost patch` reads them.
                KeepingIo io(patch, options.length.value_or(patch.length.value_or(0)), outputFolder,
                             {folder_.empty() ? std::filesystem::path(".") : folder_});
                const auto result = renderPatch(patch, io, options);
                // Reached only if renderPatch did not throw, so a failed render puts no output
                // files in place.
                io.commit();
                outcome.length = result.length;
                outcome.stats = formatPatchStats(result);
                outcome.order = result.order;
                // From here to the end of the block Python objects are created. Being declared
                // last, `locked` is destroyed first, and the GUI part below runs without the
                // interpreter lock again.
                py::gil_scoped_acquire locked;
                for (auto& [signal, captured] : io.captured())
                {
                    // The samples are moved, not copied, so the captured vector must not be read
                    // after this.
                    outcome.signals[py::str(signal)] = ownedArray(std::move(captured.samples));
                    if (captured.marked)
                    {
                        py::dict marks;
                        marks["static"] = captured.staticFrom;
                        marks["streaming"] = captured.streamingFrom;
                        outcome.marks[py::str(signal)] = marks;
                    }
                }
                // Without the counting allocator the figure in the statistics says nothing, so
                // Python gets None rather than a number that looks measured.
                const bool counted = alloc_counter::installed();
                for (const auto& stats : result.modules)
                    outcome.modules.push_back({stats.name, stats.identifier, stats.processed, stats.slept,
                                               counted ? std::optional(stats.allocations) : std::nullopt,
                                               reportsOf(stats.reports), reportsOf(stats.received)});
            }
            if (patch.hasGui())
            {
                GuiRunOptions gui;
                // Runs while the interpreter lock is released, so it may build C++ strings but
                // must not touch Python objects. An entry with step 3 and text "on" adds "3", a
                // tab, "on" and a newline.
                gui.onLog = [&](const GuiLogEntry& entry) {
                    outcome.logText +=
                        std::to_string(entry.step) + "\t" + printableMessage(entry.text) + "\n";
                };
                for (auto& entry : runGuiPatch(patch, gui))
                    outcome.log.push_back({entry.step, std::move(entry.text)});
            }
        }
        // The block above has ended, so the interpreter lock is held again and the Python members
        // of outcome can be handed over.
        return outcome;
    }

    // The getters take no lock: patch_ is set in the constructor and not changed later, because
    // render works on a copy.
    bool hasAudio() const { return patch_.hasAudio(); }
    bool hasGui() const { return patch_.hasGui(); }
    float sampleRate() const { return patch_.sampleRate; }
    std::int32_t blockSize() const { return patch_.blockSize; }
    std::vector<std::string> moduleNames() const
    {
        std::vector<std::string> names;
        for (const auto& module : patch_.modules)
            names.push_back(module.name);
        return names;
    }

private:
    std::mutex mutex_; // one render of a patch at a time: its packs' instances share the shelf
    // Declared before patch_ and so destroyed after it, which keeps the shelf alive as long as the
    // patch that was loaded with it.
    std::unique_ptr<PackShelf> shelf_;
    std::filesystem::path folder_; // where its relative sources are
    Patch patch_;
};

struct CheckResult
{
    std::string module;
    int number = 0; // 0: the module's child process, which ended badly after every check answered
    std::string name;
    bool passed = false;
    std::uint64_t seed = 0;
    std::string reason;
};

// Made of plain C++ types, unlike PatchOutcome, so it can be filled while the interpreter lock is
// released.
struct Validation
{
    std::string pack;
    std::size_t modules = 0;
    std::uint64_t seed = 0;
    int repeats = 1;
    std::vector<CheckResult> results;
    int passed = 0;
    int failed = 0;
};

// Copies what the battery reports into a Validation, which must outlive it. Its methods are called
// inside validate::run without the interpreter lock, so they must not use Python objects.
class Collector final : public validate::Reporter
{
public:
    explicit Collector(Validation& validation) : validation_(validation) {}
    void begin(const std::string& pack, std::size_t modules, std::uint64_t seed, int repeats) override
    {
        validation_.pack = pack;
        validation_.modules = modules;
        validation_.seed = seed;
        validation_.repeats = repeats;
    }
    void result(const validate::Result& result) override
    {
        // A result without a check stands for the child process itself. It gets number 0 and the
        // name "child process", so Python code can tell it from a real check.
        validation_.results.push_back({result.module, result.check ? result.check->number : 0,
                                       result.check ? result.check->name : "child process", result.passed,
                                       result.seed, result.reason});
    }

private:
    Validation& validation_;
};

// The battery runs each module in a child process of semhost-validate, which the package carries.
Validation validatePack(const std::filesystem::path& pack, const std::optional<std::string>& module,
                        std::optional<std::uint64_t> seed, int repeat, double timeLimit,
                        const std::vector<int>& only)
{
    if (repeat < 1)
        fail("bad repeat " + std::to_string(repeat) + " (1 or more)");
    // Written as a negation so that NaN is refused too; a test for timeLimit <= 0.0 would let it
    // through.
    if (!(timeLimit > 0.0))
        fail("bad time_limit (a positive number of seconds)");
    const auto& all = validate::checks();
    // One unknown number refuses the whole call before anything runs. An empty list passes.
    for (const auto number : only)
        if (std::none_of(all.begin(), all.end(),
                         [&](const validate::Check& check) { return check.number == number; }))
            fail("no check " + std::to_string(number));
    // The parent of the packs folder is the package folder, so /x/semhost/packs leads to
    // /x/semhost/semhost-validate.
    const auto program = packFolder().parent_path() / "semhost-validate";
    // With an error_code the test returns false instead of throwing, so a file that cannot be
    // examined ends in the same message as a missing one.
    std::error_code error;
    if (!std::filesystem::is_regular_file(program, error))
        fail("the validation program is missing beside the module: " + program.string());
    validate::Options options;
    options.pack = pack.string();
    options.module = module;
    options.seed = seed;
    options.repeat = repeat;
    options.timeLimit = timeLimit;
    options.only = only;
    // The order in which the caller listed the checks is dropped, but duplicates stay: 5, 2, 2
    // becomes 2, 2, 5.
    std::sort(options.only.begin(), options.only.end());
    Validation validation;
    Collector collector(validation);
    // Everything used from here on is plain C++ data, so other Python threads can run during the
    // battery. The lock returns when the function is left, also by an exception.
    py::gil_scoped_release unlocked;
    const auto summary = validate::run(options, {program.string()}, collector);
    // The totals come from the battery's summary; they are not counted from the collected results.
    validation.passed = summary.passed;
    validation.failed = summary.failed;
    return validation;
}

} // namespace

// Element classes are registered before the classes that list them, CheckResult before Validation
// and ModuleStats before PatchResult, so that pybind11 can put their Python names into the
// signatures.
void bindPatch(py::module_& module)
{
    py::class_<CheckResult>(module, "CheckResult", "The outcome of one check of one module.")
        .def_readonly("module", &CheckResult::module, "The module's identifier.")
        .def_readonly("number", &CheckResult::number,
                      "The check's number; 0 for the module's child process ending badly.")
        .def_readonly("name", &CheckResult::name, "The check's name.")
        .def_readonly("passed", &CheckResult::passed, "Whether it passed.")
        .def_readonly("seed", &CheckResult::seed, "The seed it ran with.")
        .def_readonly("reason", &CheckResult::reason, "What the check said when it failed.")
        .def("__repr__",
             [](const CheckResult& result)
             {
                 return "<CheckResult '" + result.module + "' " + std::to_string(result.number) + " " +
                        result.name + (result.passed ? " passed>" : " failed: " + result.reason + ">");
             });
    py::class_<Validation>(module, "Validation", "What the validation battery found in a pack.")
        .def_readonly("pack", &Validation::pack, "The pack.")
        .def_readonly("modules", &Validation::modules, "Modules checked.")
        .def_readonly("seed", &Validation::seed, "The seed of the first repeat.")
        .def_readonly("repeats", &Validation::repeats, "Repeats run.")
        .def_readonly("results", &Validation::results,
                      "Every check's outcome, module by module (CheckResult).")
        .def_readonly("passed", &Validation::passed, "Checks passed.")
        .def_readonly("failed", &Validation::failed, "Checks failed.");
    // The default seed is fixed at 1, so plain calls repeat the same run. Python's None arrives as
    // an empty optional and is passed on as such.
    module.def(
        "validate", &validatePack, py::arg("pack_path"), py::arg("module") = py::none(), py::arg("seed") = 1,
        py::arg("repeat") = 1, py::arg("time_limit") = 600.0, py::arg("checks") = std::vector<int>{},
        "Runs the validation battery of `semhost validate` over a pack (or one module) and returns its "
        "results; seed=None picks a random one. The interpreter lock is released while it runs.");

    module.def("pack_folder", &packFolder, "The folder of the packs that come with this module.");

    py::class_<ModuleStats>(module, "ModuleStats", "What one module of a patch did in a render.")
        .def_readonly("name", &ModuleStats::name, "The patch's name for the module.")
        .def_readonly("identifier", &ModuleStats::identifier, "The module's identifier.")
        .def_readonly("processed", &ModuleStats::processed, "Blocks the module was called for.")
        .def_readonly("slept", &ModuleStats::slept, "Blocks skipped while it slept.")
        .def_readonly("allocations", &ModuleStats::allocations,
                      "Allocations inside its process calls; None unless the program counts heap calls "
                      "(one that links the counting allocator: never the interpreter).")
        .def_readonly("reports", &ModuleStats::reports,
                      "(sample, pin, streaming) of every report on its outputs.")
        .def_readonly("received", &ModuleStats::received,
                      "(sample, pin, streaming) of every streaming event its inputs were given.");

    // `signals` and `marks` are Python dicts stored in the result, so each access gives the same
    // object, and changes made to it stay. Vectors such as `order` are converted to a new list at
    // each access.
    py::class_<PatchOutcome>(module, "PatchResult", "What a render of a patch gave.")
        .def_readonly("length", &PatchOutcome::length, "Samples rendered.")
        .def_readonly("signals", &PatchOutcome::signals,
                      "Every output file's, plot's and asked-for signal's samples, by name ('dc.Output').")
        .def_readonly("marks", &PatchOutcome::marks,
                      "Plotted and asked-for signals: {'static': [samples], 'streaming': [samples]}.")
        .def_readonly("modules", &PatchOutcome::modules, "Per module, in the patch's order (ModuleStats).")
        .def_readonly("stats", &PatchOutcome::stats, "The statistics as `semhost patch --stats` prints them.")
        .def_readonly("order", &PatchOutcome::order, "The order the modules ran in within a block.")
        .def_property_readonly(
            "gui_log",
            [](const PatchOutcome& outcome)
            {
                py::list log;
                for (const auto& entry : outcome.log)
                    log.append(py::make_tuple(entry.step, entry.text));
                return log;
            },
            "GUI patches: (action number, text) of every action and carried value.")
        .def_readonly("gui_log_text", &PatchOutcome::logText,
                      "The GUI log as `semhost patch --log` writes it.");

    // PythonPatch holds a mutex and so can be neither copied nor moved; Python owns the one object
    // that py::init constructs.
    py::class_<PythonPatch>(module, "Patch", "A patch of modules, read and checked whole.")
        .def(py::init<const py::object&, const std::vector<std::filesystem::path>&>(), py::arg("source"),
             py::arg("packs") = std::vector<std::filesystem::path>{},
             R"(Reads a patch from a file's path or from a dict in the patch format.

packs: folders to find the patch's packs in, before the packs that come with this module. Relative
source files are found beside the file (for a dict: in the current folder).)")
        .def("render", &PythonPatch::render, py::arg("length") = py::none(),
             py::arg("signals") = std::vector<std::string>{}, py::arg("output_dir") = py::none(),
             py::arg("flush_denormals") = false, py::arg("jobs") = 1, py::arg("keep_reports") = true,
             R"(Renders the patch as `semhost patch` does and keeps its signals.

signals: more signals to keep ('module.pin' or a source's name) beside the patch's outputs and plots.
output_dir: also write the patch's files (and plots) there, as `semhost patch --output-dir` does; by
    default nothing is written. The interpreter lock is released while it renders.
jobs: the most threads that run the audio modules (fewer when the patch has less work for them);
    every count renders the same samples and statistics.
keep_reports: whether each module's `reports` and `received` list every report and event (a long
    render of a module that reports every block holds them all); False leaves them empty.)")
        .def_property_readonly("has_audio", &PythonPatch::hasAudio, "Whether it has audio modules.")
        .def_property_readonly("has_gui", &PythonPatch::hasGui, "Whether it has GUI modules.")
        .def_property_readonly("sample_rate", &PythonPatch::sampleRate, "Its sample rate.")
        .def_property_readonly("block_size", &PythonPatch::blockSize, "Its block size.")
        .def_property_readonly("modules", &PythonPatch::moduleNames, "Its modules' names.");
}

} // namespace semhost::python
