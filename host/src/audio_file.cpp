/*
 * Reads mono audio files into memory and writes mono float files through libsndfile, either in one
 * call or as a stream. The streaming writer works on a ".partial" file beside the target:
 * construction opens it, write() appends to it, and commit() closes it and renames it onto the
 * target. Until commit() succeeds the target is left alone, and a writer destroyed before that
 * deletes its partial file. A null file_ marks a closed writer, on which write() and commit()
 * throw and discard() does nothing.
 */
#include "semhost/audio_file.h"

#include "semhost/error.h"

#include <sndfile.h>

#include <limits>
#include <system_error>
#include <utility>

namespace semhost
{

AudioFile readAudioFile(const std::filesystem::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
    if (!file)
        throw Error("cannot read the audio file " + path.string() + ": " + sf_strerror(nullptr));
    if (info.channels != 1)
    {
        sf_close(file);
        throw Error("the audio file " + path.string() + " has " + std::to_string(info.channels) +
                    " channels; only mono files can feed an input");
    }
    AudioFile audio;
    audio.sampleRate = info.samplerate;
    // A float takes 4 bytes, so the division keeps the buffer's size in bytes within size_t. With
    // a 32-bit size_t the limit is 1073741823 frames.
    if (info.frames < 0 ||
        static_cast<std::uint64_t>(info.frames) > std::numeric_limits<std::size_t>::max() / 4)
    {
        sf_close(file);
        throw Error("the audio file " + path.string() + " has an unusable length");
    }
    audio.samples.resize(static_cast<std::size_t>(info.frames));
    // Counts in frames; with one channel a frame is one sample, so the buffer fits exactly.
    const auto read = sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    if (read != info.frames)
        throw Error("the audio file " + path.string() + " ended early");
    return audio;
}

void writeWavFile(const std::filesystem::path& path, const std::vector<float>& samples, int sampleRate)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
    if (!file)
        throw Error("cannot write the audio file " + path.string() + ": " + sf_strerror(nullptr));
    const auto frames = static_cast<sf_count_t>(samples.size());
    const auto written = sf_writef_float(file, samples.data(), frames);
    // Closing finishes the file and can fail by itself, so its result counts as much as the number
    // of frames written.
    const int closed = sf_close(file);
    if (written != frames || closed != 0)
        throw Error("writing the audio file " + path.string() + " failed");
}

AudioFileWriter::AudioFileWriter(std::filesystem::path path, int sampleRate) : path_(std::move(path))
{
    temporary_ = path_;
    // Appended, not swapped for the extension: "take.wav" becomes "take.wav.partial". Staying in
    // the target's directory lets commit() finish with a plain rename.
    temporary_ += ".partial";
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    // RF64 has no 4 GB limit as plain WAV does, and the final length is not known yet.
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    auto* file = sf_open(temporary_.string().c_str(), SFM_WRITE, &info);
    if (!file)
        throw Error("cannot write the audio file " + path_.string() + ": " + sf_strerror(nullptr));
    file_ = file;
    // Must come before the first sample: the header is rewritten as plain WAV on closing when the data
    // fits.
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

AudioFileWriter::~AudioFileWriter()
{
    discard();
}

void AudioFileWriter::write(const float* samples, std::size_t count)
{
    if (!file_)
        throw Error("the audio file " + path_.string() + " is already closed");
    const auto frames = static_cast<sf_count_t>(count);
    if (sf_writef_float(static_cast<SNDFILE*>(file_), samples, frames) != frames)
        throw Error("writing the audio file " + path_.string() +
                    " failed: " + sf_strerror(static_cast<SNDFILE*>(file_)));
    written_ += count;
}

void AudioFileWriter::commit()
{
    if (!file_)
        throw Error("the audio file " + path_.string() + " is already closed");
    const int closed = sf_close(static_cast<SNDFILE*>(file_));
    // Cleared before anything below can throw, so that the destructor does not close the handle a
    // second time.
    file_ = nullptr;
    std::error_code error;
    if (closed == 0)
        std::filesystem::rename(temporary_, path_, error);
    if (closed != 0 || error)
    {
        std::filesystem::remove(temporary_, error);
        throw Error("writing the audio file " + path_.string() + " failed" +
                    (closed != 0 ? std::string() : ": " + error.message()));
    }
}

void AudioFileWriter::discard()
{
    if (!file_)
        return;
    sf_close(static_cast<SNDFILE*>(file_));
    file_ = nullptr;
    // The destructor comes through here, so removal uses the overload that reports an error
    // instead of throwing it.
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

} // namespace semhost
