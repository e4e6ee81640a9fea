// The frame of the DSP benchmarks. Each one runs a module through the host library, its bare loop (the
// module's per-sample recurrence as a plain function, no SDK around it) and, where there is one, a
// generated Faust peer, over the same host buffers and the same inputs, in one process. The three are
// interleaved in rounds of kRoundSamples samples, so that drift of the machine hits all of them; the
// counters are medians over the rounds:
//
//   ns_per_sample       the module through AudioSession::processBlock
//   bare_ns_per_sample  the bare loop
//   ratio               module time / bare-loop time, per round
//   peer_ns_per_sample, peer_ratio (module / peer), peer_max_difference: with a peer only
//
// The framework's own time column is a whole round (all three), not the module alone.
//
// Adding a module is one bare loop and one registration beside it, in bench/<family>_bench.cpp:
//
//   struct GliderLoop                           // state, and one run over a sub-block
//   {
//       float output = 0.0f;
//       void run(const bench::Pins& pins, int32_t start, int32_t count);
//       // optional: void controlsChanged(const bench::Pins& pins), called where control values change
//   };
//   const bool registered = bench::registerDsp<GliderLoop>(orvex::glider::identifier, {mix}, "bound");
//
// The mix says what feeds which pin (white noise, a gate, a held value, controls that change every so
// many samples); "bound" is one line on what bounds the loop, shown with the figures. A Faust peer is
// a .dsp in bench/faust/, an add_faust_peer() line in bench/CMakeLists.txt, and its class as the
// second argument: registerDsp<IntegratorLoop, bench::FaustPeer<faust_peer::FaustIntegrator>>(...).
//
// Before timing, the module and the bare loop run side by side over kCheckSamples samples and must
// agree bit for bit (the peer within kPeerTolerance); a benchmark whose loop differs reports an error
// instead of figures.
#pragma once

#include "faust_peer_base.h"
#include "semhost/audio_host.h"
#include "semhost/error.h"
#include "semhost/pack.h"
#include "semhost/utf.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace bench
{

// The packs, loaded once per process from the folder the benchmarks are built into.
semhost::Pack& dspPack();
semhost::Pack& guiPack();
const std::string& binaryDir();

// A benchmark name from a module identifier: spaces, slashes and underscores dropped
// ("Memory/Reset" -> "MemoryReset", "OFF Delay" -> "OFFDelay").
std::string benchmarkName(std::u16string_view identifier);

// Median of a series (which it sorts).
double median(std::vector<double>& values);

// --- What a module is fed ----------------------------------------------------------------------------

// White noise, uniform in [-1, 1), streaming. Each pin gets its own stretch of the noise.
struct Noise
{
};
// A gate: `low` and `high` alternating every `every` samples, streaming.
struct Square
{
    int32_t every = 1000;
    float low = 0.0f;
    float high = 1.0f;
};
// A constant, reported static at sample 0.
struct Held
{
    float value = 0.0f;
};
using AudioSource = std::variant<Noise, Square, Held>;

struct AudioFeed
{
    int32_t pin = 0;
    AudioSource source;
};

using ControlValue = std::variant<float, int32_t, bool>;

// A control input that takes values[0] at sample 0 and the next value every `every` samples, cycling
// (a bool gate toggling every 1000 samples: {pin, {false, true}, 1000}).
struct ControlFeed
{
    int32_t pin = 0;
    std::vector<ControlValue> values;
    int32_t every = 4096;
};

// Audio inputs not listed stay static at 0.0; control inputs not listed are never set.
struct Mix
{
    std::vector<AudioFeed> audio;
    std::vector<ControlFeed> controls;
};

// --- What the bare loop and a peer see ---------------------------------------------------------------

// The host's buffers of the module's audio pins, and the control values as they stand at the sample
// the current call starts at.
class Pins
{
public:
    const float* in(int32_t pin) const { return buffers_[static_cast<std::size_t>(pin)]; }
    float* out(int32_t pin) const { return buffers_[static_cast<std::size_t>(pin)]; }
    float floatValue(int32_t pin) const { return controls_[static_cast<std::size_t>(pin)].f; }
    int32_t intValue(int32_t pin) const { return controls_[static_cast<std::size_t>(pin)].i; }
    bool boolValue(int32_t pin) const { return controls_[static_cast<std::size_t>(pin)].b; }
    // The value as a float whatever its kind (what a Faust control takes).
    float asFloat(int32_t pin) const;

private:
    friend class Feed;
    struct Control
    {
        int kind = 0; // index into ControlValue
        float f = 0.0f;
        int32_t i = 0;
        bool b = false;
    };
    std::vector<float*> buffers_;
    std::vector<Control> controls_;
};

// The inputs of one benchmark: fills the streaming inputs block by block from their streams, schedules
// the control changes for the module, and applies the same changes to a bare loop's or a peer's Pins.
class Feed
{
public:
    Feed(semhost::AudioSession& session, const Mix& mix);

    // Copies the samples [position, position + count) of every streaming input into its host buffer.
    void refill(int64_t position, int32_t count);
    // Schedules, for the module, the control changes of the samples [from, to).
    void scheduleControls(int64_t from, int64_t to);

    // A fresh view of the pins, with no control set yet.
    Pins pins() const { return pins_; }
    // The first sample after `sample` at which a control changes (max when none does).
    int64_t nextChange(int64_t sample) const;
    // Applies the changes at `sample` to `pins`.
    void applyChanges(int64_t sample, Pins& pins) const;
    bool hasControls() const { return !controls_.empty(); }

    // Audio outputs of the module, by pin index.
    const std::vector<int32_t>& outputs() const { return outputs_; }

private:
    struct Stream
    {
        float* buffer = nullptr;
        std::vector<float> samples; // `period` samples, then the first kMaxBlock again
        int64_t period = 0;
    };
    semhost::AudioSession& session_;
    std::vector<Stream> streams_;
    std::vector<ControlFeed> controls_;
    std::vector<int32_t> outputs_;
    Pins pins_;
};

// --- Peers -------------------------------------------------------------------------------------------

struct NoPeer
{
};

// A Faust-generated class as a peer: its inputs and outputs are the module's audio inputs and outputs
// in pin order, its controls the module's control pins of the same name (the label in the .dsp).
template <class Generated>
class FaustPeer
{
public:
    void start(const std::vector<semhost::PinDescription>& pins, float sampleRate);
    void controlsChanged(const Pins& pins)
    {
        for (const auto& [pin, zone] : zones_)
            *zone = pins.asFloat(pin);
    }
    void run(const Pins& pins, int32_t start, int32_t count)
    {
        float* inputs[kMaxChannels];
        float* outputs[kMaxChannels];
        for (std::size_t i = 0; i < inputs_.size(); ++i)
            inputs[i] = const_cast<float*>(pins.in(inputs_[i])) + start;
        for (std::size_t i = 0; i < outputs_.size(); ++i)
            outputs[i] = pins.out(outputs_[i]) + start;
        generated_.compute(count, inputs, outputs);
    }

private:
    static constexpr std::size_t kMaxChannels = 16;
    Generated generated_;
    std::vector<std::pair<int32_t, float*>> zones_;
    std::vector<int32_t> inputs_;
    std::vector<int32_t> outputs_;
};

// --- The run -----------------------------------------------------------------------------------------

inline constexpr int64_t kRoundSamples = 8192;
// A whole number of blocks of every size measured, and past a few changes of every control feed.
inline constexpr int64_t kCheckSamples = 16384;
inline constexpr int32_t kMaxBlock = 1024;
inline constexpr float kPeerTolerance = 1e-3f;

struct DspCase
{
    std::u16string identifier;
    Mix mix;
    std::string bound; // what bounds the loop, shown as the benchmark's label
};

// Where a bare loop or a peer stands: its view of the pins and the next control change.
struct Track
{
    Pins pins;
    int64_t nextChange = std::numeric_limits<int64_t>::max();
};

template <class Target>
void runSpan(Target& target, const Feed& feed, Track& track, int64_t from, int32_t count)
{
    int32_t done = 0;
    while (done < count)
    {
        const int64_t at = from + done;
        if (at == track.nextChange)
        {
            feed.applyChanges(at, track.pins);
            if constexpr (requires { target.controlsChanged(track.pins); })
                target.controlsChanged(track.pins);
            track.nextChange = feed.nextChange(at);
        }
        const int32_t upto = static_cast<int32_t>(std::min<int64_t>(count, track.nextChange - from));
        target.run(track.pins, done, upto - done);
        done = upto;
    }
}

// Compares the module's outputs (kept in `expected`) with what a loop wrote over them; returns the
// largest difference, infinity for a NaN on one side only.
double largestDifference(const Feed& feed, const Pins& pins, const std::vector<std::vector<float>>& expected,
                         int32_t count, bool& bitIdentical);

template <class Loop, class Peer>
void runDsp(benchmark::State& state, const DspCase& dspCase)
{
    constexpr bool hasPeer = !std::is_same_v<Peer, NoPeer>;
    const auto block = static_cast<int32_t>(state.range(0));
    semhost::AudioSettings settings;
    settings.blockSize = block;
    semhost::AudioSession session(dspPack(), semhost::toUtf8(dspCase.identifier), settings);
    Feed feed(session, dspCase.mix);

    Loop loop{};
    Peer peer{};
    const int64_t firstChange = feed.hasControls() ? 0 : std::numeric_limits<int64_t>::max();
    Track bareTrack{feed.pins(), firstChange};
    Track peerTrack{feed.pins(), firstChange};
    if constexpr (hasPeer)
    {
        peer.start(session.pins(), settings.sampleRate);
        // The module's controls start at 0 until set; so do the peer's, whatever its .dsp defaults to.
        peer.controlsChanged(peerTrack.pins);
    }

    // Side by side first: a loop that does not compute what the module computes measures nothing.
    int64_t position = 0;
    double peerDifference = 0.0;
    std::vector<std::vector<float>> expected(feed.outputs().size(), std::vector<float>(block));
    feed.scheduleControls(0, kCheckSamples);
    for (; position < kCheckSamples; position += block)
    {
        feed.refill(position, block);
        session.processBlock(block);
        for (std::size_t o = 0; o < feed.outputs().size(); ++o)
            std::memcpy(expected[o].data(), session.buffer(feed.outputs()[o]), sizeof(float) * block);
        runSpan(loop, feed, bareTrack, position, block);
        bool identical = true;
        largestDifference(feed, bareTrack.pins, expected, block, identical);
        if (!identical)
        {
            state.SkipWithError(
                ("the bare loop differs from the module in the block at sample " + std::to_string(position))
                    .c_str());
            return;
        }
        if constexpr (hasPeer)
        {
            runSpan(peer, feed, peerTrack, position, block);
            peerDifference =
                std::max(peerDifference, largestDifference(feed, peerTrack.pins, expected, block, identical));
        }
    }
    if (peerDifference > kPeerTolerance)
    {
        state.SkipWithError("the Faust peer does not compute what the module computes");
        return;
    }
    if (session.sleeping())
    {
        state.SkipWithError("the module went to sleep: its mix does not keep it streaming");
        return;
    }

    using Clock = std::chrono::steady_clock;
    auto timed = [](auto&& body)
    {
        benchmark::ClobberMemory();
        const auto begin = Clock::now();
        body();
        benchmark::ClobberMemory();
        return std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
    };
    auto moduleRound = [&]
    {
        for (int64_t p = position; p < position + kRoundSamples; p += block)
        {
            feed.refill(p, block);
            session.processBlock(block);
        }
    };
    auto loopRound = [&](auto& target, Track& track)
    {
        for (int64_t p = position; p < position + kRoundSamples; p += block)
        {
            feed.refill(p, block);
            runSpan(target, feed, track, p, block);
        }
    };

    std::vector<double> moduleTimes, bareTimes, peerTimes, ratios, peerRatios;
    int64_t round = 0;
    for (auto _ : state)
    {
        feed.scheduleControls(position, position + kRoundSamples);
        double moduleTime = 0.0, bareTime = 0.0, peerTime = 0.0;
        // The order turns from round to round, so that none of the three always follows another.
        const int runners = hasPeer ? 3 : 2;
        for (int k = 0; k < runners; ++k)
        {
            switch ((round + k) % runners)
            {
            case 0:
                moduleTime = timed(moduleRound);
                break;
            case 1:
                bareTime = timed([&] { loopRound(loop, bareTrack); });
                break;
            default:
                if constexpr (hasPeer)
                    peerTime = timed([&] { loopRound(peer, peerTrack); });
                break;
            }
        }
        moduleTimes.push_back(moduleTime);
        bareTimes.push_back(bareTime);
        ratios.push_back(moduleTime / bareTime);
        if constexpr (hasPeer)
        {
            peerTimes.push_back(peerTime);
            peerRatios.push_back(moduleTime / peerTime);
        }
        position += kRoundSamples;
        ++round;
    }

    const auto samples = static_cast<double>(kRoundSamples);
    state.counters["ns_per_sample"] = median(moduleTimes) / samples;
    state.counters["bare_ns_per_sample"] = median(bareTimes) / samples;
    state.counters["ratio"] = median(ratios);
    if constexpr (hasPeer)
    {
        state.counters["peer_ns_per_sample"] = median(peerTimes) / samples;
        state.counters["peer_ratio"] = median(peerRatios);
        state.counters["peer_max_difference"] = peerDifference;
    }
    state.SetLabel(dspCase.bound);
}

// Registers NAME/16, NAME/64 and NAME/1024 for the module with this identifier.
void registerDspFamily(const std::u16string& identifier, std::function<void(benchmark::State&)> run);

template <class Loop, class Peer = NoPeer>
bool registerDsp(const char16_t* identifier, Mix mix, const char* bound)
{
    auto dspCase = std::make_shared<DspCase>(DspCase{identifier, std::move(mix), bound});
    registerDspFamily(dspCase->identifier,
                      [dspCase](benchmark::State& state) { runDsp<Loop, Peer>(state, *dspCase); });
    return true;
}

// --- Faust peer set-up -------------------------------------------------------------------------------

// Collects the zones of a generated class's controls, by label.
class FaustZones final : public faust_peer::UI
{
public:
    std::vector<std::pair<std::string, float*>> zones;

    void addButton(const char* label, FAUSTFLOAT* zone) override { zones.emplace_back(label, zone); }
    void addCheckButton(const char* label, FAUSTFLOAT* zone) override { zones.emplace_back(label, zone); }
    void addVerticalSlider(const char* label, FAUSTFLOAT* zone, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT,
                           FAUSTFLOAT) override
    {
        zones.emplace_back(label, zone);
    }
    void addHorizontalSlider(const char* label, FAUSTFLOAT* zone, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT,
                             FAUSTFLOAT) override
    {
        zones.emplace_back(label, zone);
    }
    void addNumEntry(const char* label, FAUSTFLOAT* zone, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT,
                     FAUSTFLOAT) override
    {
        zones.emplace_back(label, zone);
    }
};

// Maps the peer's labels to the module's control pins and its channels to the module's audio pins;
// throws semhost::Error for a peer that does not fit the module.
void mapFaustPeer(const std::vector<semhost::PinDescription>& pins, const FaustZones& controls, int numInputs,
                  int numOutputs, std::vector<std::pair<int32_t, float*>>& zones,
                  std::vector<int32_t>& inputs, std::vector<int32_t>& outputs);

template <class Generated>
void FaustPeer<Generated>::start(const std::vector<semhost::PinDescription>& pins, float sampleRate)
{
    generated_.init(static_cast<int>(sampleRate));
    FaustZones controls;
    generated_.buildUserInterface(&controls);
    mapFaustPeer(pins, controls, generated_.getNumInputs(), generated_.getNumOutputs(), zones_, inputs_,
                 outputs_);
    if (inputs_.size() > kMaxChannels || outputs_.size() > kMaxChannels)
        throw semhost::Error("the Faust peer has more channels than the benchmark passes");
}

} // namespace bench
