// Audio files for semhost_io: reading mono inputs (libsndfile, any format it reads), writing mono 32-bit
// float WAV.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace semhost
{

// A WAV header holds the rate as a whole number of Hz; libsndfile takes up to a signed 32-bit int.
inline constexpr double maximumFileRate = 2147483647.0;

// Whether a file's header can say `rate`, the rate its samples were made at (else the file would play
// at another speed).
inline bool fileHoldsRate(float rate)
{
    return rate >= 1.0f && static_cast<double>(rate) <= maximumFileRate && std::floor(rate) == rate;
}

// How messages say the rates a file holds.
inline std::string fileRates()
{
    return "a WAV file holds a whole number of Hz from 1 to " +
           std::to_string(static_cast<std::int64_t>(maximumFileRate));
}

class OutputFile;
class OutputSet;

struct AudioFile
{
    std::vector<float> samples;
    int sampleRate = 0;
};

// Reads any file libsndfile reads; throws Error when it cannot, or when it has more than one channel.
AudioFile readAudioFile(const std::filesystem::path& path);

// A mono file read a piece at a time, so that an input of any length is fed in the same memory. Its
// length comes from the header, before any sample is read.
class AudioFileReader
{
public:
    // Throws Error for every file readAudioFile refuses up front, with the same message.
    explicit AudioFileReader(std::filesystem::path path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    std::int64_t frames() const { return frames_; }
    int sampleRate() const { return sampleRate_; }

    // Copies up to `count` of the next samples to `samples` and returns how many it copied, fewer only
    // at the end of the file. Throws Error when the file ends before its header said it would. Asked
    // for a block of a few samples at a time, it reads the file in large pieces all the same.
    std::size_t read(float* samples, std::size_t count);

private:
    void readFrames(float* samples, std::size_t count);

    std::filesystem::path path_;
    void* file_ = nullptr; // SNDFILE*
    std::int64_t frames_ = 0;
    std::int64_t fetched_ = 0; // frames taken from the file so far
    int sampleRate_ = 0;
    std::vector<float> pending_; // fetched, and handed over from `next_` on
    std::size_t next_ = 0;
};

// Writes a mono 32-bit float WAV; throws Error when it cannot.
void writeWavFile(const std::filesystem::path& path, const std::vector<float>& samples, int sampleRate);

// The header of a mono 32-bit float WAV of `frames` samples, everything before the first sample: the
// form readers expect for float data (a format chunk of 18 bytes, a fact chunk), with a JUNK chunk
// where an RF64 file has its 64-bit sizes, and an RF64 header (ds64) when the file would pass 4 GB.
std::vector<unsigned char> wavHeader(std::uint64_t frames, int sampleRate);

// A mono 32-bit float file written block by block, so that a render of any length runs in constant
// memory. The samples go to a new temporary file beside `path` (output_files.h), which commit() renames
// to `path`: a render that fails half way leaves whatever was at `path` before. A file that grows past
// what a WAV's 32-bit size fields hold is written as RF64; smaller ones stay plain WAV.
class AudioFileWriter
{
public:
    // Throws Error, with the reason, when the file cannot be created (OutputSet::add) or `sampleRate`
    // is not 1 or more.
    AudioFileWriter(std::filesystem::path path, int sampleRate);
    // Writes into a file of a command's OutputSet; commit() then only finishes it, and the set puts it
    // in place with the command's other files.
    AudioFileWriter(OutputFile& file, int sampleRate);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Samples are gathered and written in large pieces, so that a render may hand them over a block
    // of a few samples at a time.
    void write(const float* samples, std::size_t count);
    // Closes the file (and moves it into place when it is the writer's own); throws Error when either
    // fails.
    void commit();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t written() const { return written_; }

private:
    void open(int sampleRate);
    void discard();
    void flush();
    // Writes at the end of what is written, or at byte `at`; throws Error with the system's reason.
    void writeAll(const char* bytes, std::size_t size, std::optional<std::uint64_t> at = {});

    std::filesystem::path path_;
    std::unique_ptr<OutputSet> own_; // for a writer given a path
    OutputFile* file_ = nullptr;
    int sampleRate_ = 0;
    bool open_ = true; // until commit() or discard()
    std::uint64_t written_ = 0;
    std::vector<float> pending_; // not yet handed to the file
};

} // namespace semhost
