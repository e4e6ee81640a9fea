#include "semhost/audio_file.h"

#include "semhost/error.h"

#include <sndfile.h>

#include <limits>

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
    if (info.frames < 0 ||
        static_cast<std::uint64_t>(info.frames) > std::numeric_limits<std::size_t>::max() / 4)
    {
        sf_close(file);
        throw Error("the audio file " + path.string() + " has an unusable length");
    }
    audio.samples.resize(static_cast<std::size_t>(info.frames));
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
    const int closed = sf_close(file);
    if (written != frames || closed != 0)
        throw Error("writing the audio file " + path.string() + " failed");
}

} // namespace semhost
