/*
 * Opens the files a patch reads and writes: audio sources, audio outputs, plots and the patch text
 * itself. PatchFiles checks a request first, then hands out a reader or writer behind an abstract
 * interface, so callers never touch the audio file classes. Outputs are registered in the shared
 * OutputSet before a writer is built on them, and sources are checked against the allowed folders
 * when there are any. Problems found here are thrown as Error with the path in the message.
 */
#include "semhost/patch_files.h"

#include "semhost/audio_file.h"
#include "semhost/error.h"
#include "semhost/limits.h"
#include "semhost/plot.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

namespace semhost
{

namespace
{

class FileReader final : public PatchAudioReader
{
public:
    // checked() runs before reader_ is constructed, so a missing file is reported with its path
    // before the audio reader sees it.
    explicit FileReader(const std::filesystem::path& path) : reader_(checked(path)) {}

    std::int64_t length() const override { return reader_.frames(); }

    void read(float* samples, std::int32_t count) override
    {
        // The caller gets count samples even past the end of the file: with count 512 and 200
        // read, samples 200 to 511 become silence. Without the fill they would keep whatever the
        // buffer held.
        const auto given = reader_.read(samples, static_cast<std::size_t>(count));
        std::fill(samples + given, samples + count, 0.0f);
    }

private:
    static const std::filesystem::path& checked(const std::filesystem::path& path)
    {
        // With an error code the query returns false on failure instead of throwing, so an
        // unreadable path also ends in the Error below.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            throw Error("cannot read the audio file " + path.string() + ": no such file");
        return path;
    }

    AudioFileReader reader_;
};

class FileWriter final : public PatchAudioWriter
{
public:
    FileWriter(OutputFile& file, int sampleRate) : writer_(file, sampleRate) {}
    void write(const float* samples, std::int32_t count) override
    {
        // count must not be negative, as the cast would turn it into a huge size.
        writer_.write(samples, static_cast<std::size_t>(count));
    }
    void commit() override { writer_.commit(); }

private:
    AudioFileWriter writer_;
};

} // namespace

// Whether `inner` (canonical) is `outer` (canonical) or lies inside it.
static bool inside(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    // Compares whole path components, not characters: from /a/b, /a/b/c.wav gives "c.wav" and
    // passes, while /a/bc/x.wav gives "../bc/x.wav" and fails. The folder itself gives "." and
    // passes; an empty result means no relative path exists.
    const auto relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

PatchFiles::PatchFiles(OutputSet& outputs, std::filesystem::path outputFolder,
                       std::vector<std::filesystem::path> sourceFolders, PlotOpener plots)
    : outputs_(outputs), outputFolder_(std::move(outputFolder)), plots_(std::move(plots))
{
    for (const auto& folder : sourceFolders)
    {
        std::error_code error;
        // inside() compares paths only lexically, so links must be resolved here. An empty name
        // means the current folder, and a folder that does not exist fails at construction.
        auto canonical = std::filesystem::canonical(folder.empty() ? "." : folder, error);
        if (error)
            throw Error("cannot read sources from " + folder.string() + ": " + error.message());
        sourceFolders_.push_back(std::move(canonical));
    }
}

std::filesystem::path PatchFiles::outputPath(const std::filesystem::path& file) const
{
    return file.is_absolute() || outputFolder_.empty() ? file : outputFolder_ / file;
}

std::unique_ptr<PatchAudioReader> PatchFiles::openReader(const std::filesystem::path& file)
{
    // An empty list means no restriction on sources.
    if (!sourceFolders_.empty())
    {
        // A patch passed around must not read any file of the machine into its outputs: a source is
        // taken from the folders allowed, links and ".." resolved first.
        std::error_code error;
        // The weak form accepts a path whose last parts do not exist, so a missing file in an
        // allowed folder passes on to FileReader and is reported as missing, not as outside.
        const auto canonical =
            std::filesystem::weakly_canonical(std::filesystem::absolute(file, error), error);
        bool allowed = false;
        for (const auto& folder : sourceFolders_)
            allowed = allowed || (!error && inside(canonical, folder));
        if (!allowed)
        {
            std::string folders;
            for (const auto& folder : sourceFolders_)
                folders += (folders.empty() ? "" : ", ") + folder.string();
            throw Error("cannot read the audio file " + file.string() + ": it is outside " +
                        (sourceFolders_.size() == 1 ? "the folder " : "the folders ") + folders +
                        " a patch reads its sources from (--sources-from DIR allows another)");
        }
    }
    return std::make_unique<FileReader>(file);
}

// The rate test is a negated conjunction so that NaN, for which every comparison is false, is
// refused too; 44100.5 fails the floor comparison.
std::unique_ptr<PatchAudioWriter> PatchFiles::openWriter(const std::filesystem::path& file, float sampleRate)
{
    // The header holds the rate the modules ran at, or the file plays at another speed.
    if (!(sampleRate >= 1.0f && sampleRate <= 2147483647.0f && std::floor(sampleRate) == sampleRate))
        throw Error("cannot write the audio file " + outputPath(file).string() +
                    ": a WAV file holds a whole number of Hz from 1 to 2147483647, not the patch's rate");
    // An absolute path is registered as given; a relative one goes through the output folder.
    auto& output = file.is_absolute() ? outputs_.add(file, "the audio file")
                                      : outputs_.addInside(outputFolder_, file, "the audio file");
    return std::make_unique<FileWriter>(output, static_cast<int>(sampleRate));
}

std::unique_ptr<PatchPlotWriter> PatchFiles::openPlot(const std::filesystem::path& file, float sampleRate,
                                                      std::int64_t length, std::size_t signals)
{
    auto& output = file.is_absolute() ? outputs_.add(file, "the plot")
                                      : outputs_.addInside(outputFolder_, file, "the plot");
    return plots_(output, sampleRate, length, signals);
}

std::string readPatchFile(const std::filesystem::path& file)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        throw Error("cannot read the patch " + file.string() + ": no such file");
    // The size is checked before reading, so an oversized patch is never loaded into memory.
    if (std::filesystem::file_size(file, error) > maximumPatchBytes)
        throw Error("the patch " + file.string() + " is larger than " +
                    std::to_string(maximumPatchBytes >> 20) + " MiB");
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets the fail bit without the end-of-file bit, which is what this catches; an
    // empty file gives an empty string.
    if (!in && !in.eof())
        throw Error("cannot read the patch " + file.string());
    return text;
}

void writePlot(OutputFile& file, const PlotPng& png)
{
    // The file's own error, with the system's reason, is kept: the encoder only knows its own.
    if (!png.error.empty())
        throw Error("cannot write the plot " + file.path().string() + ": " + png.error);
    // Reached only when the picture was drawn, so a drawing error writes no bytes. The view refers
    // to the bytes in png without copying them.
    file.write(std::string_view(reinterpret_cast<const char*>(png.bytes.data()), png.bytes.size()));
    file.finish();
}

} // namespace semhost
