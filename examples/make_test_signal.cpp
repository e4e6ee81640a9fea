// make_test_signal: writes the demo's input, a mono 32-bit float WAV of a sine riding on a constant
// offset (by default 1 s of 220 Hz at amplitude 0.5 on 0.5 DC, 48 kHz): the kind of signal a DC
// blocker is for. Its output should keep the sine and lose the offset. --noise N adds white noise,
// uniform in -N .. N and the same on every run (a fixed generator), for tests that need a signal with
// no two equal neighbours.
//
//   make_test_signal OUT.wav [--seconds S] [--frequency HZ] [--amplitude A] [--dc D] [--rate HZ]
//                            [--noise N]
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace
{

struct SignalSettings
{
    double seconds = 1.0;
    double frequency = 220.0;
    double amplitude = 0.5;
    double dc = 0.5;
    double noise = 0.0;
    int sampleRate = 48000;
};

int usage()
{
    std::fprintf(stderr, "usage: make_test_signal OUT.wav [--seconds S] [--frequency HZ] [--amplitude A] "
                         "[--dc D] [--rate HZ] [--noise N]\n");
    return 2;
}

bool parseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string outputPath = argv[1];
    SignalSettings settings;
    for (int i = 2; i < argc; i += 2)
    {
        const std::string_view option = argv[i];
        double value = 0.0;
        if (i + 1 >= argc || !parseNumber(argv[i + 1], value))
            return usage();
        if (option == "--seconds" && value > 0.0)
            settings.seconds = value;
        else if (option == "--frequency")
            settings.frequency = value;
        else if (option == "--amplitude")
            settings.amplitude = value;
        else if (option == "--dc")
            settings.dc = value;
        else if (option == "--rate" && value >= 1.0 && value <= 768000.0)
            settings.sampleRate = static_cast<int>(value);
        else if (option == "--noise" && value >= 0.0)
            settings.noise = value;
        else
            return usage();
    }

    const auto frames = static_cast<sf_count_t>(std::llround(settings.seconds * settings.sampleRate));
    std::vector<float> samples(static_cast<std::size_t>(frames));
    std::uint64_t noiseState = 0x9E3779B97F4A7C15u;
    for (sf_count_t n = 0; n < frames; ++n)
    {
        const double phase = 2.0 * std::numbers::pi * settings.frequency * static_cast<double>(n) /
                             static_cast<double>(settings.sampleRate);
        // A 64-bit linear congruential step; its top 53 bits as a uniform number in 0 .. 1.
        noiseState = noiseState * 6364136223846793005u + 1442695040888963407u;
        const double uniform = static_cast<double>(noiseState >> 11) * 0x1.0p-53;
        samples[static_cast<std::size_t>(n)] = static_cast<float>(
            settings.dc + settings.amplitude * std::sin(phase) + settings.noise * (2.0 * uniform - 1.0));
    }

    SF_INFO info{};
    info.samplerate = settings.sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(outputPath.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
    {
        std::fprintf(stderr, "make_test_signal: cannot write %s: %s\n", outputPath.c_str(),
                     sf_strerror(nullptr));
        return 1;
    }
    const sf_count_t written = sf_writef_float(file, samples.data(), frames);
    const int closed = sf_close(file);
    if (written != frames || closed != 0)
    {
        std::fprintf(stderr, "make_test_signal: writing %s failed\n", outputPath.c_str());
        return 1;
    }
    std::printf("%s: %lld samples at %d Hz, %.6g Hz sine of amplitude %.6g on %.6g DC, noise %.6g\n",
                outputPath.c_str(), static_cast<long long>(frames), settings.sampleRate, settings.frequency,
                settings.amplitude, settings.dc, settings.noise);
    return 0;
}
