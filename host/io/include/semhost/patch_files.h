// Real files for a patch render (semhost_io): sources read block by block with libsndfile, outputs
// written block by block as mono 32-bit float WAV and plots drawn as PNG, each appearing only when the
// render succeeds.
#pragma once

#include "semhost/patch.h"

#include <filesystem>
#include <memory>

namespace semhost
{

class PatchFiles final : public PatchIo
{
public:
    // Relative output files and plots go into `outputFolder` (made when missing).
    explicit PatchFiles(std::filesystem::path outputFolder);

    std::unique_ptr<PatchAudioReader> openReader(const std::filesystem::path& file) override;
    std::unique_ptr<PatchAudioWriter> openWriter(const std::filesystem::path& file,
                                                 float sampleRate) override;
    std::unique_ptr<PatchPlotWriter> openPlot(const std::filesystem::path& file, float sampleRate,
                                              std::int64_t length, std::size_t signals) override;

    // Where an output file given as `file` is written.
    std::filesystem::path outputPath(const std::filesystem::path& file) const;

private:
    std::filesystem::path outputFolder_;
};

} // namespace semhost
