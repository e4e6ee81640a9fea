// semhost patch: a patch of modules, checked as a whole, then rendered (audio) or run (GUI).
#include "commands.h"
#include "drawing_module.h"
#include "options.h"
#include "progress.h"

#include "semhost/audio_file.h"
#include "semhost/error.h"
#include "semhost/gui_host.h"
#include "semhost/limits.h"
#include "semhost/output_files.h"
#include "semhost/pack.h"
#include "semhost/patch.h"
#include "semhost/patch_files.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace semhost::cli
{

namespace
{

struct PatchOptions
{
    std::string file;
    std::vector<std::string> packFolders;
    std::string outputFolder;
    std::string plot;
    std::vector<std::string> signals;
    std::string length;
    std::string log;
    std::vector<std::string> sourceFolders;
    bool stats = false;
    bool flushDenormals = false;
    std::string jobs;
};

// The cores this process may run on (taskset and container limits included).
std::size_t machineCores()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

int patchCommand(const PatchOptions& options)
{
    std::vector<std::filesystem::path> folders(options.packFolders.begin(), options.packFolders.end());
    for (auto& folder : semhost::packFolders())
        folders.push_back(std::move(folder));
    semhost::PackShelf packs(folders);
    const auto text = semhost::readPatchFile(options.file);
    const std::filesystem::path file(options.file);
    auto patch = semhost::loadPatch(text, file.filename().string(), packs, file.parent_path());
    const auto shownName = semhost::printableMessage(file.filename().string());

    semhost::PatchRenderOptions render;
    if (!options.length.empty())
    {
        render.length = parseCount(options.length, "--length", 0, semhost::maximumRenderLength, "samples");
    }
    render.flushDenormals = options.flushDenormals;
    // More threads than cores only take turns on them. Given or not, the count is the most the render
    // uses: a patch with little work per block takes fewer (docs/patch-format.md).
    constexpr std::int64_t mostJobs = 1024;
    render.jobs = options.jobs.empty()
                      ? machineCores()
                      : static_cast<std::size_t>(parseCount(options.jobs, "--jobs", 1, mostJobs, "threads"));
    if (!options.plot.empty())
    {
        if (!patch.hasAudio())
            throw Error("--plot: the patch has no audio modules to plot");
        semhost::PatchPlot plot;
        plot.file = options.plot;
        plot.where = "--plot";
        for (const auto& name : options.signals)
            plot.signals.push_back(semhost::patchSignal(patch, name, "--signal " + name));
        if (plot.signals.empty())
            for (const auto& sink : patch.files)
                plot.signals.push_back(sink.from);
        if (plot.signals.empty() && !patch.plots.empty())
            plot.signals = patch.plots.front().signals;
        if (plot.signals.empty())
            throw Error("--plot: name the signals to plot with --signal MODULE.PIN");
        if (plot.signals.size() > semhost::maximumPlotSignals)
            throw Error("--plot: " + std::to_string(plot.signals.size()) +
                        " signals; one plot draws at most " + std::to_string(semhost::maximumPlotSignals));
        patch.plots.push_back(std::move(plot));
    }
    else if (!options.signals.empty())
        throw Error("--signal names a signal for --plot, which is not given");
    if (!patch.hasAudio() && options.stats)
        throw Error("--stats counts audio blocks; the patch has no audio modules");
    // The header must say the rate the modules ran at, or the file plays at another speed.
    const auto rate = patch.sampleRate;
    if (!patch.files.empty() && patch.hasAudio() && !semhost::fileHoldsRate(rate))
        throw Error(shownName +
                    ": rate: " + semhost::formatValue(semhost::PinType::Float, semhost::floatBytes(rate)) +
                    " Hz cannot be written to the outputs: " + semhost::fileRates());

    // Every file of the command (audio, plots, log) is made new beside its place and put there only
    // when the whole command has succeeded; a failure or an interrupt leaves every earlier file.
    semhost::OutputSet outputs;
    std::vector<std::filesystem::path> sourceFolders{file.parent_path()};
    sourceFolders.insert(sourceFolders.end(), options.sourceFolders.begin(), options.sourceFolders.end());

    semhost::OutputFile* logFile = nullptr;
    if (!options.log.empty() && patch.hasGui())
        logFile = &outputs.add(options.log, "the log");

    std::optional<semhost::PatchFiles> files;
    std::optional<semhost::PatchRenderResult> result;
    if (patch.hasAudio())
    {
        // A plot is drawn on this thread once the render is done. Loading its module on another core
        // while the render ran, and painting its bands on two, took no time off the whole command when
        // measured on a shared machine (the helpers started late and slowed the render beside them).
        files.emplace(outputs, options.outputFolder, sourceFolders, modulePlots(1));
        const auto started = std::chrono::steady_clock::now();
        {
            std::optional<semhost::cli::Progress> progress;
            render.progress = [&](std::int64_t done, std::int64_t total)
            {
                if (!progress)
                    progress.emplace("semhost: " + shownName, static_cast<std::uint64_t>(total), "samples");
                progress->update(static_cast<std::uint64_t>(done));
            };
            result = semhost::renderPatch(patch, *files, render);
            if (progress)
                progress->finish();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double audio = static_cast<double>(result->length) / patch.sampleRate;
        std::cout << shownName << ": " << result->length << " samples (" << audio << " s of audio) in "
                  << seconds << " s";
        if (seconds > 0.0)
            std::cout << ", " << audio / seconds << " s of audio per second";
        std::cout << "\n";
    }

    if (patch.hasGui())
    {
        semhost::GuiRunOptions gui;
        // Written as it happens (to the log's temporary, or standard output), never held.
        gui.keepLog = false;
        gui.onLog = [&](const semhost::GuiLogEntry& entry)
        {
            const auto line =
                std::to_string(entry.step) + "\t" + semhost::printableMessage(entry.text) + "\n";
            if (logFile)
                logFile->write(line);
            else
                std::cout << line;
        };
        semhost::runGuiPatch(patch, gui);
    }

    outputs.commit();
    if (files)
    {
        for (const auto& sink : patch.files)
            std::cout << "wrote " << semhost::printableMessage(files->outputPath(sink.file).string()) << "\n";
        for (const auto& plot : patch.plots)
            std::cout << "wrote " << semhost::printableMessage(files->outputPath(plot.file).string()) << "\n";
        if (options.stats)
            std::cout << semhost::formatPatchStats(*result);
    }
    std::cout.flush();
    if (!std::cout)
        throw Error("cannot write to standard output");
    return 0;
}

} // namespace

Subcommand addPatch(CLI::App& app)
{
    auto patchOptions = std::make_shared<PatchOptions>();
    auto* patchApp =
        app.add_subcommand("patch", "Check and render a patch of modules (docs/patch-format.md)");
    patchApp->add_option("PATCH", patchOptions->file, "the patch (.json)")->required();
    patchApp
        ->add_option("--packs", patchOptions->packFolders, "a folder to find packs in (before semhost's own)")
        ->take_all();
    patchApp->add_option("--output-dir", patchOptions->outputFolder, "where relative output files go (.)");
    patchApp->add_option("--plot", patchOptions->plot, "FILE.png: plot signals over time");
    patchApp
        ->add_option("--signal", patchOptions->signals, "MODULE.PIN or SOURCE to plot (default: the outputs)")
        ->take_all();
    patchApp->add_option("--length", patchOptions->length, "samples to render (the patch's length)");
    patchApp->add_option("--log", patchOptions->log, "write the GUI log to a file (standard output)");
    patchApp
        ->add_option("--sources-from", patchOptions->sourceFolders,
                     "DIR: also read source files from there (only the patch's folder otherwise)")
        ->take_all();
    patchApp->add_flag("--stats", patchOptions->stats, "print per module the blocks processed and slept");
    patchApp->add_flag("--flush-denormals", patchOptions->flushDenormals,
                       "flush denormals to zero while processing");
    patchApp->add_option("--jobs", patchOptions->jobs,
                         "N: the most threads that run the modules, fewer when the patch has less work for "
                         "them (the machine's cores; 1 renders on one thread)");
    return {patchApp, [patchApp, patchOptions]
            {
                refuseEmptyValues(*patchApp);
                return patchCommand(*patchOptions);
            }};
}

} // namespace semhost::cli
