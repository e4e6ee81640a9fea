// Audio files for semhost_io (libsndfile): reading mono inputs, writing mono 32-bit float WAV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace semhost
{

struct AudioFile
{
    std::vector<float> samples;
    int sampleRate = 0;
};

// Reads any file libsndfile reads; throws Error when it cannot, or when it has more than one channel.
AudioFile readAudioFile(const std::filesystem::path& path);

// Writes a mono 32-bit float WAV; throws Error when it cannot.
void writeWavFile(const std::filesystem::path& path, const std::vector<float>& samples, int sampleRate);

// A mono 32-bit float file written block by block, so that a render of any length runs in constant
// memory. The samples go to a temporary file beside `path`, which commit() renames to `path`: a render
// that fails half way leaves whatever was at `path` before. A file that grows past what a WAV's 32-bit
// size fields hold is written as RF64; smaller ones stay plain WAV.
class AudioFileWriter
{
public:
    // Throws Error when the file cannot be created.
    AudioFileWriter(std::filesystem::path path, int sampleRate);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    void write(const float* samples, std::size_t count);
    // Closes the file and moves it into place; throws Error when either fails.
    void commit();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t written() const { return written_; }

private:
    void discard();

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    void* file_ = nullptr; // SNDFILE*
    std::uint64_t written_ = 0;
};

} // namespace semhost
