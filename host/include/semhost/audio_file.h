// Audio files for semhost_io (libsndfile): reading mono inputs, writing mono 32-bit float WAV.
#pragma once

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

} // namespace semhost
