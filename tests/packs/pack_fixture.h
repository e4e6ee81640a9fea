// Shared by the pack tests: the packs are loaded from the folder of the test program, where the build
// puts them beside their descriptions (natively and in the Windows build, which runs under Wine).
#pragma once

#include "semhost/pack.h"
#include "semhost/patch.h"
#include "semhost/render.h"
#include "semhost/utf.h"
#include "semhost/value.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace packtest
{

std::filesystem::path programFolder();

// Each pack is loaded once per test program; loading is what the host tests cover.
semhost::Pack& dspPack();
semhost::Pack& guiPack();

// A module's identifier as its family header holds it, in the host's UTF-8.
inline std::string utf8(const char16_t* identifier)
{
    return semhost::toUtf8(identifier);
}

inline std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Equal as bit patterns, so that -0.0, NaN and denormals are compared exactly.
inline bool sameBits(float a, float b)
{
    return bitsOf(a) == bitsOf(b);
}

inline float floatFrom(const semhost::Bytes& bytes)
{
    float value = 0.0f;
    if (bytes.size() == sizeof value)
        std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// A patch source read from samples in memory, silence past their end; the samples must outlive it.
struct SamplesReader final : semhost::PatchAudioReader
{
    explicit SamplesReader(const std::vector<float>& samples) : samples_(samples) {}
    std::int64_t length() const override { return static_cast<std::int64_t>(samples_.size()); }
    void read(float* out, std::int32_t count) override
    {
        for (std::int32_t i = 0; i < count; ++i, ++position_)
            out[i] = position_ < samples_.size() ? samples_[position_] : 0.0f;
    }
    const std::vector<float>& samples_;
    std::size_t position_ = 0;
};

} // namespace packtest
