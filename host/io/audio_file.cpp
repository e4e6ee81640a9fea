#include "semhost/audio_file.h"

#include "semhost/error.h"
#include "semhost/output_files.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

namespace semhost
{

namespace
{

// Samples gathered before a write to the file, and read from it at once: 256 KB.
constexpr std::size_t pendingSamples = 65536;

} // namespace

AudioFileReader::AudioFileReader(std::filesystem::path path) : path_(std::move(path))
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path_.string().c_str(), SFM_READ, &info);
    if (!file)
        throw Error("cannot read the audio file " + path_.string() + ": " + sf_strerror(nullptr));
    if (info.channels != 1)
    {
        sf_close(file);
        throw Error("the audio file " + path_.string() + " has " + std::to_string(info.channels) +
                    " channels; only mono files can feed an input");
    }
    // What a read into memory could hold; a file streamed keeps to it too, so that both ways of reading
    // refuse the same files.
    if (info.frames < 0 ||
        static_cast<std::uint64_t>(info.frames) > std::numeric_limits<std::size_t>::max() / 4)
    {
        sf_close(file);
        throw Error("the audio file " + path_.string() + " has an unusable length");
    }
    file_ = file;
    frames_ = info.frames;
    sampleRate_ = info.samplerate;
}

AudioFileReader::~AudioFileReader()
{
    sf_close(static_cast<SNDFILE*>(file_));
}

std::size_t AudioFileReader::read(float* samples, std::size_t count)
{
    std::size_t given = 0;
    while (given < count)
    {
        if (next_ == pending_.size())
        {
            const auto left = static_cast<std::uint64_t>(frames_ - fetched_);
            if (left == 0)
                break;
            // A piece as large as the buffer gains nothing from passing through it.
            if (count - given >= pendingSamples)
            {
                const auto direct = static_cast<std::size_t>(std::min<std::uint64_t>(left, count - given));
                readFrames(samples + given, direct);
                given += direct;
                continue;
            }
            pending_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, pendingSamples)));
            readFrames(pending_.data(), pending_.size());
            next_ = 0;
        }
        const auto taken = std::min(count - given, pending_.size() - next_);
        std::copy_n(pending_.data() + next_, taken, samples + given);
        next_ += taken;
        given += taken;
    }
    return given;
}

void AudioFileReader::readFrames(float* samples, std::size_t count)
{
    const auto wanted = static_cast<sf_count_t>(count);
    if (sf_readf_float(static_cast<SNDFILE*>(file_), samples, wanted) != wanted)
        throw Error("the audio file " + path_.string() + " ended early");
    fetched_ += wanted;
}

AudioFile readAudioFile(const std::filesystem::path& path)
{
    AudioFileReader reader(path);
    AudioFile audio;
    audio.sampleRate = reader.sampleRate();
    audio.samples.resize(static_cast<std::size_t>(reader.frames()));
    reader.read(audio.samples.data(), audio.samples.size());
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
    const int closed = sf_close(file);
    if (written != frames || closed != 0)
        throw Error("writing the audio file " + path.string() + " failed");
}

namespace
{

void checkRate(const std::filesystem::path& path, int sampleRate)
{
    if (sampleRate < 1)
        throw Error("cannot write the audio file " + path.string() + ": a sample rate of " +
                    std::to_string(sampleRate) + " Hz does not fit a WAV header (1 or more)");
}

} // namespace

AudioFileWriter::AudioFileWriter(std::filesystem::path path, int sampleRate) : path_(std::move(path))
{
    if (path_.empty())
        throw Error("cannot write the audio file: the file name is empty");
    checkRate(path_, sampleRate);
    own_ = std::make_unique<OutputSet>();
    file_ = &own_->add(path_, "the audio file");
    open(sampleRate);
}

AudioFileWriter::AudioFileWriter(OutputFile& file, int sampleRate) : path_(file.path()), file_(&file)
{
    checkRate(path_, sampleRate);
    open(sampleRate);
}

void AudioFileWriter::open(int sampleRate)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    auto* sound = sf_open_fd(file_->descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!sound)
        throw Error("cannot write the audio file " + path_.string() + ": " + sf_strerror(nullptr));
    sound_ = sound;
    pending_.reserve(pendingSamples);
    // Must come before the first sample: the header is rewritten as plain WAV on closing when the data
    // fits.
    sf_command(sound, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

AudioFileWriter::~AudioFileWriter()
{
    discard();
}

void AudioFileWriter::write(const float* samples, std::size_t count)
{
    if (!sound_)
        throw Error("the audio file " + path_.string() + " is already closed");
    while (count > 0)
    {
        const auto taken = std::min(count, pendingSamples - pending_.size());
        pending_.insert(pending_.end(), samples, samples + taken);
        samples += taken;
        count -= taken;
        written_ += taken;
        if (pending_.size() == pendingSamples)
            flush();
    }
}

void AudioFileWriter::flush()
{
    const auto frames = static_cast<sf_count_t>(pending_.size());
    errno = 0;
    if (frames > 0 && sf_writef_float(static_cast<SNDFILE*>(sound_), pending_.data(), frames) != frames)
    {
        // libsndfile's own text for a failed write is "Success" or a generic one; the system's is why.
        const int error = errno;
        throw Error("writing the audio file " + path_.string() + " failed: " +
                    (error != 0 ? std::strerror(error) : sf_strerror(static_cast<SNDFILE*>(sound_))));
    }
    pending_.clear();
}

void AudioFileWriter::commit()
{
    if (!sound_)
        throw Error("the audio file " + path_.string() + " is already closed");
    flush();
    errno = 0;
    const int closed = sf_close(static_cast<SNDFILE*>(sound_));
    sound_ = nullptr;
    if (closed != 0)
    {
        const int error = errno;
        own_.reset();
        throw Error("writing the audio file " + path_.string() +
                    " failed: " + (error != 0 ? std::strerror(error) : sf_error_number(closed)));
    }
    file_->finish();
    if (own_)
        own_->commit();
}

void AudioFileWriter::discard()
{
    if (sound_)
        sf_close(static_cast<SNDFILE*>(sound_));
    sound_ = nullptr;
    own_.reset();
}

} // namespace semhost
