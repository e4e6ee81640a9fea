// Real files for a patch render (semhost_io): sources read block by block with libsndfile, outputs
// written block by block as mono 32-bit float WAV and plots drawn as PNG into a command's OutputSet,
// so that they appear only when the whole command succeeds.
#pragma once

#include "semhost/output_files.h"
#include "semhost/patch.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace semhost
{

class PatchFiles final : public PatchIo
{
public:
    // Relative output files go into `outputFolder` (made when missing, and never left through a link)
    // as files of `outputs`, which the caller commits; an absolute plot (named on the command line) is
    // written where it points. Source files are read only from inside one of `sourceFolders` (every
    // one when it is empty).
    //
    // Plots are drawn by `plots`; without it, by openPlotFile in this process (defined with it in
    // semhost_plot, which a program using this form links).
    using PlotOpener = std::function<std::unique_ptr<PatchPlotWriter>(
        OutputFile& file, float sampleRate, std::int64_t length, std::size_t signals)>;
    PatchFiles(OutputSet& outputs, std::filesystem::path outputFolder,
               std::vector<std::filesystem::path> sourceFolders = {});
    PatchFiles(OutputSet& outputs, std::filesystem::path outputFolder,
               std::vector<std::filesystem::path> sourceFolders, PlotOpener plots);

    std::unique_ptr<PatchAudioReader> openReader(const std::filesystem::path& file) override;
    std::unique_ptr<PatchAudioWriter> openWriter(const std::filesystem::path& file,
                                                 float sampleRate) override;
    std::unique_ptr<PatchPlotWriter> openPlot(const std::filesystem::path& file, float sampleRate,
                                              std::int64_t length, std::size_t signals) override;

    // Where an output file given as `file` is written.
    std::filesystem::path outputPath(const std::filesystem::path& file) const;

private:
    OutputSet& outputs_;
    std::filesystem::path outputFolder_;
    PlotOpener plots_;
    std::vector<std::filesystem::path> sourceFolders_; // canonical
};

// The text of a patch file, for loadPatch. Throws Error when it is not a regular file, is larger than
// a patch can be (maximumPatchBytes) or cannot be read.
std::string readPatchFile(const std::filesystem::path& file);

} // namespace semhost
