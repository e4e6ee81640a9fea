// AudioBuffer2 and AudioBuffer: one-shot samplers. Control below zero (or NaN) records the input into
// the instance's own memory, above zero plays the recording once at the Pitch speed with cubic
// interpolation and linear fades, at zero stops. Both share one engine; AudioBuffer2 adds a start
// offset, reverse play and a report of each finished recording's length.
#include "audio_buffers.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{

using orvex::samplers::maximumFadeLength;
using orvex::samplers::memorySamples;

enum class Mode : int32_t
{
    Stopped = 0,
    Playing = 1,
    Recording = 2,
};

enum class SleepState : int32_t
{
    Awake = 0,  // recording, playing, fading, or just woken by a Control report
    Quiet = 1,  // stopped with no fade-out left; Output is static
    Asleep = 2, // quiet at the end of a call with Control static; sleep is allowed
};

// The state and the per-sample work both samplers share. `Module` holds the pins (Input, Control,
// Pitch, FadeLength, Output, and for `Extended` also Reverse, StartOffset and RecordedLength).
template <class Module, bool Extended>
class Sampler : public gmpi::MpBase
{
public:
    // Reports on Input and Pitch do not wake the module, nor do new control values: only Control does.
    void onSetPins() override
    {
        Module& pins = module();
        if (pins.FadeLength.isUpdated())
        {
            fadeLength = std::clamp(pins.FadeLength.getValue(), 0, maximumFadeLength);
            // A fade-in count above the new length would turn the gain far negative; a fade-out count
            // above it would silence the fade and then bring it back up once it came down to the length.
            fadeInCount = std::min(fadeInCount, fadeLength);
            fadeOutCount = std::min(fadeOutCount, fadeLength);
        }
        if constexpr (Extended)
        {
            if (pins.StartOffset.isUpdated())
                startOffset = std::max(pins.StartOffset.getValue(), 0);
            if (pins.Reverse.isUpdated())
                reverse = pins.Reverse.getValue();
        }
        if (pins.Control.isStreamingReported())
        {
            forbidSleep();
            sleepState = SleepState::Awake;
        }
        installRoutine(&Sampler::processSubBlock);
    }

private:
    Module& module() { return static_cast<Module&>(*this); }

    // Outside the recording there is nothing to read: a position there ends playback.
    static bool leavesRecording(float position, int32_t lastIndex)
    {
        return position > static_cast<float>(lastIndex) || !(position >= 0.0f);
    }

    void processSubBlock(int32_t start, int32_t count)
    {
        Module& pins = module();
        float* out = pins.Output.getBuffer() + start;
        if (sleepState == SleepState::Asleep)
        {
            std::fill_n(out, count, 0.0f);
            return;
        }
        const float* in = pins.Input.getBuffer() + start;
        const float* control = pins.Control.getBuffer() + start;
        const float* pitch = pins.Pitch.getBuffer() + start;
        float* const memory = samples;

        const int32_t fade = fadeLength;
        const auto fadeDivisor = static_cast<float>(fade + 1);
        bool backwards = false;
        if constexpr (Extended)
            backwards = reverse;
        int32_t length = recordedLength;
        float position = playPosition;
        float rate = playRate;
        float scaledPitch = cachedPitch;
        int32_t fadeIn = fadeInCount;
        int32_t fadeOut = fadeOutCount;
        float last = lastSample;
        Mode state = mode;
        bool isArmed = armed;
        SleepState sleep = sleepState;
        bool outputStreaming = pins.Output.isStreaming();

        for (int32_t i = 0; i < count; ++i)
        {
            const float command = control[i];
            float v = 0.0f;
            if (command > 0.0f)
            {
                // A NaN pitch compares neither less nor greater, and keeps the rate.
                const float q = 10.0f * pitch[i];
                if (std::islessgreater(q, scaledPitch))
                {
                    scaledPitch = q;
                    rate = q == 0.0f ? 1.0f : static_cast<float>(std::pow(2.0, static_cast<double>(q)));
                }

                if (state == Mode::Playing)
                {
                    const int32_t lastIndex = length - 1;
                    if (leavesRecording(position, lastIndex))
                    {
                        // The fade-out was armed by the sample that left the recording.
                        state = Mode::Stopped;
                    }
                    else
                    {
                        float gain = 1.0f;
                        if (fadeIn != 0)
                        {
                            gain = static_cast<float>(fade + 1 - fadeIn) / fadeDivisor;
                            --fadeIn;
                        }
                        const auto k = static_cast<int32_t>(position);
                        const float t = position - static_cast<float>(k);
                        const float a = memory[k >= 1 ? k - 1 : k];
                        const float b = memory[k];
                        const float c = memory[std::min(k + 1, lastIndex)];
                        const float d = memory[std::min(k + 2, lastIndex)];
                        float u =
                            (((d - 3.0f * c) + 3.0f * b) - a) * t * 0.5f + a - 2.5f * b + 2.0f * c - 0.5f * d;
                        u = u * t + 0.5f * (c - a);
                        u = u * t + b;
                        v = u * gain;
                        last = v;
                        position = backwards ? position - rate : position + rate;
                        // This sample still plays at full level; the next one ends playback.
                        if (leavesRecording(position, lastIndex))
                            fadeOut = fade + 1;
                    }
                }
                else
                {
                    if constexpr (Extended)
                    {
                        if (state == Mode::Recording)
                            pins.RecordedLength.setIfChanged(length, getBlockPosition());
                    }
                    if (isArmed && length > 2)
                    {
                        state = Mode::Playing;
                        isArmed = false;
                        sleep = SleepState::Awake;
                        fadeOut = 0;
                        fadeIn = fade;
                        int32_t first = 0;
                        if constexpr (Extended)
                            first = backwards ? length - startOffset - 1 : startOffset;
                        position =
                            backwards ? static_cast<float>(first) - rate : static_cast<float>(first) + rate;
                        // An offset beyond the recording starts outside it: that start sample is silent,
                        // and the next one ends playback.
                        const float sample = first >= 0 && first < length ? memory[first] : 0.0f;
                        v = sample / fadeDivisor;
                        last = v;
                        pins.Output.setStreaming(true, getBlockPosition() + i);
                        outputStreaming = true;
                    }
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
                {
                    if constexpr (Extended)
                        pins.RecordedLength.setIfChanged(length, getBlockPosition());
                    state = Mode::Stopped;
                }
            }
            else
            {
                sleep = SleepState::Awake;
                isArmed = true;
                if (state == Mode::Recording)
                {
                    // A full memory drops the rest of the recording.
                    if (length < memorySamples)
                        memory[length++] = in[i];
                }
                else
                {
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
                if (k <= fade)
                    v = (static_cast<float>(k) * last) / fadeDivisor;
                fadeOut = k - 1;
            }
            else if (state != Mode::Playing)
            {
                if (state == Mode::Stopped)
                    sleep = SleepState::Quiet;
                if (outputStreaming)
                {
                    pins.Output.setStreaming(false, getBlockPosition() + i);
                    outputStreaming = false;
                }
            }
            out[i] = v;
        }

        if (sleep == SleepState::Quiet && !pins.Control.isStreaming())
        {
            sleep = SleepState::Asleep;
            allowSleep();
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
        sleepState = sleep;
    }

    float samples[memorySamples]; // not cleared: only the recorded part is ever read
    int32_t recordedLength = 0;
    float playPosition = 0.0f;
    float playRate = 1.0f;
    float cachedPitch = 0.0f; // 10 × the Pitch sample playRate was computed from
    int32_t fadeLength = 0;
    int32_t fadeInCount = 0;
    int32_t fadeOutCount = 0;
    float lastSample = 0.0f; // what a fade-out ramps down
    Mode mode = Mode::Stopped;
    bool armed = true;
    SleepState sleepState = SleepState::Awake;
    int32_t startOffset = 0; // AudioBuffer2 only
    bool reverse = false;    // AudioBuffer2 only
};

class AudioBuffer2 final : public Sampler<AudioBuffer2, true>
{
    friend class Sampler<AudioBuffer2, true>;

    gmpi::AudioInPin Input;
    gmpi::AudioInPin Control;
    gmpi::AudioInPin Pitch;
    gmpi::BoolInPin Reverse;
    gmpi::IntInPin StartOffset;
    gmpi::IntInPin FadeLength;
    gmpi::AudioOutPin Output;
    gmpi::IntOutPin RecordedLength;

public:
    AudioBuffer2()
    {
        declarePin(orvex::audio_buffer2::Input, Input);
        declarePin(orvex::audio_buffer2::Control, Control);
        declarePin(orvex::audio_buffer2::Pitch, Pitch);
        declarePin(orvex::audio_buffer2::Reverse, Reverse);
        declarePin(orvex::audio_buffer2::StartOffset, StartOffset);
        declarePin(orvex::audio_buffer2::FadeLength, FadeLength);
        declarePin(orvex::audio_buffer2::Output, Output);
        declarePin(orvex::audio_buffer2::RecordedLength, RecordedLength);
    }
};
GMPI_REGISTER_MODULE(AudioBuffer2, gmpi::MP_SUB_TYPE_AUDIO, orvex::audio_buffer2::identifier)

class AudioBuffer final : public Sampler<AudioBuffer, false>
{
    friend class Sampler<AudioBuffer, false>;

    gmpi::AudioInPin Input;
    gmpi::AudioInPin Control;
    gmpi::AudioInPin Pitch;
    gmpi::IntInPin FadeLength;
    gmpi::AudioOutPin Output;

public:
    AudioBuffer()
    {
        declarePin(orvex::audio_buffer::Input, Input);
        declarePin(orvex::audio_buffer::Control, Control);
        declarePin(orvex::audio_buffer::Pitch, Pitch);
        declarePin(orvex::audio_buffer::FadeLength, FadeLength);
        declarePin(orvex::audio_buffer::Output, Output);
    }
};
GMPI_REGISTER_MODULE(AudioBuffer, gmpi::MP_SUB_TYPE_AUDIO, orvex::audio_buffer::identifier)

} // namespace
