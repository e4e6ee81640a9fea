// Offline rendering of one audio module: the work of `semhost run`, as a library call.
#pragma once

#include "semhost/audio_host.h"
#include "semhost/limits.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace semhost
{

// Hands over an input's next samples as they are rendered: fills `samples` with up to `count` of them
// and returns how many it gave. It is called between blocks, never inside a module's process call, so
// it may read a file.
using SampleSource = std::function<std::int32_t(float* samples, std::int32_t count)>;

// What feeds one audio input: a constant (static at that value from sample 0), samples (streaming
// from sample 0 for their length, then static at the sample after the last one, holding 0.0), or a
// source, which streams exactly as samples do but is read block by block, so that an input of any
// length takes no memory for its samples. Its length must be known before the first block, as the
// sample it turns static at is.
struct AudioInput
{
    std::optional<float> constant;
    std::vector<float> samples;
    SampleSource source;
    std::int64_t sourceLength = 0; // what `source` gives in all; the render fails if it gives less
};

struct ControlSet
{
    std::int32_t pin = 0;
    std::int64_t sample = 0;
    Bytes value;
};

// Takes an audio output's samples as they are rendered, one block at a time. `samples` is the host's
// buffer, valid only during the call.
using SampleSink = std::function<void(const float* samples, std::int32_t count)>;

struct RenderRequest
{
    AudioSettings settings;
    std::optional<std::int64_t> length;         // default: the longest input, else defaultRenderLength
    std::map<std::int32_t, AudioInput> inputs;  // unnamed audio inputs are static 0.0
    std::vector<ControlSet> sets;               // control pins not set get their default at sample 0
    std::vector<std::int32_t> outputs;          // audio outputs kept whole in RenderResult::outputs
    std::map<std::int32_t, SampleSink> streams; // audio outputs handed over block by block, kept nowhere
    // Called after every block with the samples rendered so far and the whole length.
    std::function<void(std::int64_t rendered, std::int64_t length)> progress;
    bool flushDenormals = false;
    // When given, takes what the module reported in each block, after the block (so it may write a
    // file); RenderResult then keeps none of it, and a render of any length holds one block's worth.
    std::function<void(const std::vector<StreamingReport>& streaming,
                       const std::vector<ControlOutput>& controls, const std::vector<std::int64_t>& sleep)>
        reports;
};

struct RenderResult
{
    std::int64_t length = 0;
    std::map<std::int32_t, std::vector<float>> outputs; // every sample the host's buffer held
    std::vector<StreamingReport> streaming;
    std::vector<ControlOutput> controls;
    std::vector<std::int64_t> sleep;
    std::uint64_t allocations = 0;
};

// Schedules a module's control values: at sample 0 the described default of every control input that
// `sets` gives no value there, then every value of `sets`.
void scheduleControls(AudioSession& session, const std::vector<ControlSet>& sets);

// What render() requires of each pin a request names, a check each, for a front end that reads a
// request piece by piece and says which piece is wrong. Each throws Error naming the pin.
void checkAudioInputPin(const PinDescription& pin);   // an audio input
void checkControlInputPin(const PinDescription& pin); // an input that is not audio
void checkAudioOutputPin(const PinDescription& pin);  // an audio output
// Throws Error for a value's sample that no block of a render of `length` reaches (at or past its
// end): it would be dropped without a word.
void checkSampleInRender(std::int64_t sample, std::int64_t length);

// Throws Error for a length no render runs (0 to maximumRenderLength samples), in one wording for the
// single module and the patch.
void checkRenderLength(std::int64_t length);

// The samples a request renders: its length, else its longest input of samples or from a source, else
// defaultRenderLength.
std::int64_t renderLength(const RenderRequest& request);

// "100 samples: 0 to 99", or "0 samples: none is rendered", for messages about the end of a render.
std::string describeLength(std::int64_t length);

// Validates the request against the module's pins (direction and kind; one capture or stream per
// output), its length (0 to maximumRenderLength) and its values (none at or past the end), throwing
// Error before anything is processed, then renders. Memory does not grow with the length but for the
// outputs kept whole, the inputs given as samples and what the module reports. A source that gives
// out before its length stops the render with Error, at the block it was to fill.
RenderResult render(Pack& pack, std::string_view identifier, const RenderRequest& request);

// The report of a render as JSON text: {"streaming": [...], "sleep": [...], "controls": [...]}.
std::string renderReportJson(const RenderResult& result, const std::vector<PinDescription>& pins);

// The same text made entry by entry, as a render goes: each section's text goes to its own sink, and
// the three joined in order ("streaming", "sleep", "controls") are renderReportJson's text. A sink
// may write a file; it is called between blocks, never inside a process call.
class ReportJsonWriter
{
public:
    using Sink = std::function<void(std::string_view text)>;
    ReportJsonWriter(const std::vector<PinDescription>& pins, std::array<Sink, 3> sections);

    void add(const std::vector<StreamingReport>& streaming, const std::vector<ControlOutput>& controls,
             const std::vector<std::int64_t>& sleep);
    // Closes every section; nothing may be added after it.
    void finish();

private:
    void entry(std::size_t section, const std::string& text);

    const std::vector<PinDescription>& pins_;
    std::array<Sink, 3> sections_;
    std::array<bool, 3> started_{};
};

} // namespace semhost
