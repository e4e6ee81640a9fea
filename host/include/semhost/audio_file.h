// Audio files for semhost_io (libsndfile): reading mono inputs, writing mono 32-bit float WAV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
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

// Throws Error, with the reason, when a new file cannot take the place of `path`: its directory is
// missing, or `path` is a directory, a device, a FIFO or anything else but a regular file (which a
// rename would replace, device node and all). `what` names the file in the message ("the audio file").
void checkReplaceable(const std::filesystem::path& path, const std::string& what);

// The file a new file written at `path` should replace: `path`, or the file its symbolic link names
// (a rename would replace the link itself), also when that file does not exist yet.
std::filesystem::path replacedFile(const std::filesystem::path& path);

// A mono 32-bit float file written block by block, so that a render of any length runs in constant
// memory. The samples go to a temporary file beside `path`, which commit() renames to `path`: a render
// that fails half way leaves whatever was at `path` before. A file that grows past what a WAV's 32-bit
// size fields hold is written as RF64; smaller ones stay plain WAV.
class AudioFileWriter
{
public:
    // Throws Error, with the reason, when the file cannot be created (checkReplaceable, then the
    // temporary file itself) or `sampleRate` is not 1 or more.
    AudioFileWriter(std::filesystem::path path, int sampleRate);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Samples are gathered and written in large pieces, so that a render may hand them over a block
    // of a few samples at a time.
    void write(const float* samples, std::size_t count);
    // Closes the file and moves it into place; throws Error when either fails.
    void commit();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t written() const { return written_; }

private:
    void discard();
    void flush();

    std::filesystem::path path_;
    std::filesystem::path target_; // path_, or the file it links to
    std::filesystem::path temporary_;
    void* file_ = nullptr; // SNDFILE*
    std::uint64_t written_ = 0;
    std::vector<float> pending_; // not yet handed to the file
};

} // namespace semhost
