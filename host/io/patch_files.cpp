#include "semhost/patch_files.h"

#include "semhost/audio_file.h"
#include "semhost/error.h"
#include "semhost/plot.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace semhost
{

namespace
{

class FileReader final : public PatchAudioReader
{
public:
    explicit FileReader(const std::filesystem::path& path) : reader_(checked(path)) {}

    std::int64_t length() const override { return reader_.frames(); }

    void read(float* samples, std::int32_t count) override
    {
        const auto given = reader_.read(samples, static_cast<std::size_t>(count));
        std::fill(samples + given, samples + count, 0.0f);
    }

private:
    static const std::filesystem::path& checked(const std::filesystem::path& path)
    {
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
    FileWriter(const std::filesystem::path& path, int sampleRate) : writer_(path, sampleRate) {}
    void write(const float* samples, std::int32_t count) override
    {
        writer_.write(samples, static_cast<std::size_t>(count));
    }
    void commit() override { writer_.commit(); }

private:
    AudioFileWriter writer_;
};

} // namespace

PatchFiles::PatchFiles(std::filesystem::path outputFolder) : outputFolder_(std::move(outputFolder)) {}

std::filesystem::path PatchFiles::outputPath(const std::filesystem::path& file) const
{
    return file.is_absolute() || outputFolder_.empty() ? file : outputFolder_ / file;
}

std::unique_ptr<PatchAudioReader> PatchFiles::openReader(const std::filesystem::path& file)
{
    return std::make_unique<FileReader>(file);
}

std::unique_ptr<PatchAudioWriter> PatchFiles::openWriter(const std::filesystem::path& file, float sampleRate)
{
    const auto path = outputPath(file);
    if (path.has_parent_path())
    {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
    }
    const int rate = static_cast<int>(std::lround(std::min(sampleRate, 2.0e9f)));
    return std::make_unique<FileWriter>(path, rate);
}

std::unique_ptr<PatchPlotWriter> PatchFiles::openPlot(const std::filesystem::path& file, float sampleRate,
                                                      std::int64_t length, std::size_t signals)
{
    const auto path = outputPath(file);
    if (path.has_parent_path())
    {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
    }
    return openPlotFile(path, sampleRate, length, signals);
}

} // namespace semhost
