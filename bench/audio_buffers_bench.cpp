// AudioBuffer2 and AudioBuffer against their bare loops: recording a thousand samples, playing them
// back at pitch 0.1 (twice the speed) with fades, over and over.
#include "audio_buffers.h"
#include "dsp_bench.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{

namespace audio_buffer2 = orvex::audio_buffer2;
namespace audio_buffer = orvex::audio_buffer;
using orvex::samplers::maximumFadeLength;
using orvex::samplers::memorySamples;

// The pins that both modules have, under one set of names, so that SamplerLoop and samplerMix are
// written once over P. StartOffset and Reverse exist only for AudioBuffer2 and are read from its
// namespace directly, inside the Extended branch.
struct Ab2Pins
{
    static constexpr int32_t Input = audio_buffer2::Input;
    static constexpr int32_t Control = audio_buffer2::Control;
    static constexpr int32_t Pitch = audio_buffer2::Pitch;
    static constexpr int32_t FadeLength = audio_buffer2::FadeLength;
    static constexpr int32_t Output = audio_buffer2::Output;
};

struct AbPins
{
    static constexpr int32_t Input = audio_buffer::Input;
    static constexpr int32_t Control = audio_buffer::Control;
    static constexpr int32_t Pitch = audio_buffer::Pitch;
    static constexpr int32_t FadeLength = audio_buffer::FadeLength;
    static constexpr int32_t Output = audio_buffer::Output;
};

// The samplers' per-sample engine: record, play with cubic interpolation and linear fades, stop. The
// modules also send the recorded length and mark their output; the loop only computes.
template <class P, bool Extended>
struct SamplerLoop
{
    // The sign of Control drives the mode on each sample: positive plays, zero stops, anything
    // else records. A NaN fails both comparisons in run and so records too.
    enum class Mode
    {
        Stopped,
        Playing,
        Recording,
    };

    std::unique_ptr<float[]> samples = std::make_unique<float[]>(memorySamples);
    // How many samples at the start of the memory belong to the current recording; a new recording
    // sets it back to 1.
    int32_t recordedLength = 0;
    float playPosition = 0.0f;
    float playRate = 1.0f;
    // Ten times the pitch that playRate was worked out from. The initial 0 goes with the initial
    // rate of 1, so the pair agrees before the first pitch arrives.
    float cachedPitch = 0.0f;
    int32_t fadeLength = 0;
    int32_t fadeInCount = 0;
    // Samples of fade-out left. The value fadeLength + 1 stands for one more sample at full level
    // before the ramp begins.
    int32_t fadeOutCount = 0;
    float lastSample = 0.0f;
    Mode mode = Mode::Stopped;
    // Makes playing one-shot: starting clears it and only a Control at or below zero sets it
    // again, so a Control held high does not restart a recording that has run out.
    bool armed = true;
    int32_t startOffset = 0;
    bool reverse = false;

    void controlsChanged(const bench::Pins& pins)
    {
        // A length of at least 0 keeps the divisor in run, fade + 1, at 1 or more. The running
        // fade-in is cut to the new length, as otherwise fade + 1 - fadeIn could drop to zero or
        // below and mute or invert the signal.
        fadeLength = std::clamp(pins.intValue(P::FadeLength), 0, maximumFadeLength);
        fadeInCount = std::min(fadeInCount, fadeLength);
        if constexpr (Extended)
        {
            startOffset = std::max(pins.intValue(audio_buffer2::StartOffset), 0);
            reverse = pins.boolValue(audio_buffer2::Reverse);
        }
    }

    // Written as a negated comparison so that a NaN position also counts as outside. Whatever
    // passes lies in 0 to lastIndex, which makes the cast to an index in run valid.
    static bool leavesRecording(float position, int32_t lastIndex)
    {
        return position > static_cast<float>(lastIndex) || !(position >= 0.0f);
    }

    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        const float* in = pins.in(P::Input) + start;
        const float* control = pins.in(P::Control) + start;
        const float* pitch = pins.in(P::Pitch) + start;
        float* out = pins.out(P::Output) + start;
        float* const memory = samples.get();
        // The state is worked on in locals and stored back after the loop. Writes through the
        // float output pointer could alias the float members, which would make the compiler reload
        // them on each sample.
        const int32_t fade = fadeLength;
        const auto fadeDivisor = static_cast<float>(fade + 1);
        const bool backwards = Extended && reverse;
        int32_t length = recordedLength;
        float position = playPosition;
        float rate = playRate;
        float scaledPitch = cachedPitch;
        int32_t fadeIn = fadeInCount;
        int32_t fadeOut = fadeOutCount;
        float last = lastSample;
        Mode state = mode;
        bool isArmed = armed;

        for (int32_t i = 0; i < count; ++i)
        {
            const float command = control[i];
            float v = 0.0f;
            if (command > 0.0f)
            {
                // Pitch 0.1 gives q = 1 and a rate of 2 to the power 1, so two recorded samples
                // per output sample.
                const float q = 10.0f * pitch[i];
                // False for equal values and for NaN: the power is computed only when the pitch
                // moves, and a NaN pitch leaves the last rate in force.
                if (std::islessgreater(q, scaledPitch))
                {
                    scaledPitch = q;
                    rate = q == 0.0f ? 1.0f : static_cast<float>(std::pow(2.0, static_cast<double>(q)));
                }
                if (state == Mode::Playing)
                {
                    const int32_t lastIndex = length - 1;
                    if (leavesRecording(position, lastIndex))
                        state = Mode::Stopped;
                    else
                    {
                        float gain = 1.0f;
                        if (fadeIn != 0)
                        {
                            // With a fade of 64 the gains run 1/65, 2/65 up to 64/65, after which
                            // fadeIn is 0 and the gain stays at 1.
                            gain = static_cast<float>(fade + 1 - fadeIn) / fadeDivisor;
                            --fadeIn;
                        }
                        const auto k = static_cast<int32_t>(position);
                        const float t = position - static_cast<float>(k);
                        // The outer neighbours are clamped to the recording: at k = 0 the sample
                        // before is memory[0] itself, and near the end c and d repeat the last
                        // sample.
                        const float a = memory[k >= 1 ? k - 1 : k];
                        const float b = memory[k];
                        const float c = memory[std::min(k + 1, lastIndex)];
                        const float d = memory[std::min(k + 2, lastIndex)];
                        // The cubic in Horner form, highest power first. At t = 0 it gives b and
                        // at t = 1 it gives c, so neighbouring segments join without a step.
                        float u =
                            (((d - 3.0f * c) + 3.0f * b) - a) * t * 0.5f + a - 2.5f * b + 2.0f * c - 0.5f * d;
                        u = u * t + 0.5f * (c - a);
                        u = u * t + b;
                        v = u * gain;
                        // Kept after the gain, so that a fade-out begins from the level last
                        // heard, even in the middle of a fade-in.
                        last = v;
                        position = backwards ? position - rate : position + rate;
                        // The end is noticed one sample early. With a fade of 64 this sample sets
                        // 65 and still sounds in full; the next one finds the position outside,
                        // stops, and begins the ramp at 64/65.
                        if (leavesRecording(position, lastIndex))
                            fadeOut = fade + 1;
                    }
                }
                else if (isArmed && length > 2)
                {
                    state = Mode::Playing;
                    isArmed = false;
                    // A fade-out still running has to be dropped here, or the fade stage at the
                    // end of the loop would overwrite the new first sample.
                    fadeOut = 0;
                    fadeIn = fade;
                    // Backwards counts from the end: length 1000 and offset 0 start at 999. That
                    // sample is output right here, so the position is already set one step further
                    // on.
                    const int32_t first = Extended ? (backwards ? length - startOffset - 1 : startOffset) : 0;
                    position =
                        backwards ? static_cast<float>(first) - rate : static_cast<float>(first) + rate;
                    // An offset beyond the recording gives silence here, and the next sample finds
                    // the position outside and stops.
                    const float sample = first >= 0 && first < length ? memory[first] : 0.0f;
                    v = sample / fadeDivisor;
                    last = v;
                }
            }
            else if (command == 0.0f)
            {
                isArmed = true;
                if (state == Mode::Playing)
                {
                    fadeOut = fade;
                    state = Mode::Stopped;
                }
                else if (state == Mode::Recording)
                    state = Mode::Stopped;
            }
            else
            {
                isArmed = true;
                if (state == Mode::Recording)
                {
                    // A full memory drops further input but stays in Recording, keeping what was
                    // recorded first.
                    if (length < memorySamples)
                        memory[length++] = in[i];
                }
                else
                {
                    // The old playback fades out over the first samples of the new recording. It
                    // needs only lastSample, so overwriting the memory does no harm.
                    if (state == Mode::Playing)
                        fadeOut = fade;
                    state = Mode::Recording;
                    memory[0] = in[i];
                    length = 1;
                }
            }

            const int32_t k = fadeOut;
            if (k > 0)
            {
                // The ramp replaces v, holding the last sample and scaling it down by k / (fade +
                // 1).
                if (k <= fade)
                    v = (static_cast<float>(k) * last) / fadeDivisor;
                fadeOut = k - 1;
            }
            out[i] = v;
        }

        recordedLength = length;
        playPosition = position;
        playRate = rate;
        cachedPitch = scaledPitch;
        fadeInCount = fadeIn;
        fadeOutCount = fadeOut;
        lastSample = last;
        mode = state;
        armed = isArmed;
    }
};

template <class P>
bench::Mix samplerMix(std::vector<bench::ControlFeed> extra)
{
    bench::Mix mix;
    // Control starts low, so each cycle records 1000 samples and then plays for 1000. At rate 2
    // the playback takes 500 of them.
    mix.audio = {{P::Input, bench::Noise{}},
                 {P::Control, bench::Square{1000, -1.0f, 1.0f}},
                 {P::Pitch, bench::Held{0.1f}}};
    mix.controls = std::move(extra);
    mix.controls.push_back({P::FadeLength, {int32_t{64}}, bench::kOnce});
    return mix;
}

constexpr const char* kSamplerBound =
    "throughput: a sample written or a four-point cubic read per sample, the play position the one "
    "carried chain; half of each playing period is the fade-out and silence after the recording ends";

// Forward from offset 0, the settings under which the extended loop computes what the plain one
// does.
[[maybe_unused]] const bool audioBuffer2Registered = bench::registerDsp<SamplerLoop<Ab2Pins, true>>(
    audio_buffer2::identifier,
    samplerMix<Ab2Pins>({{audio_buffer2::Reverse, {false}, bench::kOnce},
                         {audio_buffer2::StartOffset, {int32_t{0}}, bench::kOnce}}),
    kSamplerBound);

[[maybe_unused]] const bool audioBufferRegistered = bench::registerDsp<SamplerLoop<AbPins, false>>(
    audio_buffer::identifier, samplerMix<AbPins>({}), kSamplerBound);

} // namespace
