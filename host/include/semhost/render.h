// Offline rendering of one audio module: the work of `semhost run`, as a library call.
#pragma once

#include "semhost/audio_host.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace semhost
{

// What feeds one audio input: a constant (static at that value from sample 0) or samples (streaming
// from sample 0 for their length, then static at the sample after the last one, holding 0.0).
struct AudioInput
{
    std::optional<float> constant;
    std::vector<float> samples;
};

struct ControlSet
{
    std::int32_t pin = 0;
    std::int64_t sample = 0;
    Bytes value;
};

struct RenderRequest
{
    AudioSettings settings;
    std::optional<std::int64_t> length;        // default: the longest input, else 48000 samples
    std::map<std::int32_t, AudioInput> inputs; // unnamed audio inputs are static 0.0
    std::vector<ControlSet> sets;              // control pins not set get their default at sample 0
    std::vector<std::int32_t> outputs;         // audio outputs to capture
    bool flushDenormals = false;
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

// Validates the request against the module's pins (direction and kind; throws Error) and renders.
RenderResult render(Pack& pack, std::string_view identifier, const RenderRequest& request);

// The report of a render as JSON text: {"streaming": [...], "sleep": [...], "controls": [...]}.
std::string renderReportJson(const RenderResult& result, const std::vector<PinDescription>& pins);

} // namespace semhost
