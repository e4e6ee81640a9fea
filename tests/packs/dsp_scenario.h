// Audio modules of the DSP pack driven block by block as a host drives them: every audio input given
// by a function of the absolute sample and the streaming reports that go with it, control values at
// their samples; what comes back is every sample the host's output buffer held, the output's
// streaming reports, the sleep requests and the allocations made inside process.
#pragma once

#include "dsp_render.h"

#include "semhost/render.h"
#include "semhost/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace packtest
{

// One audio input: its samples and the streaming reports the host sends for it.
struct Signal
{
    std::int32_t pin = 0;
    std::function<float(std::int64_t)> sample;
    std::vector<std::pair<std::int64_t, bool>> reports;
};

// Static at `value`, reported so at sample 0.
Signal still(std::int32_t pin, float value);
// Static and piecewise constant: each (sample, value) starts a new static value, reported there.
Signal steps(std::int32_t pin, std::vector<std::pair<std::int64_t, float>> changes);
// Streaming from sample 0 for the samples given, then static at 0.0 from the sample after them.
Signal stream(std::int32_t pin, std::vector<float> samples);
// Streaming from sample 0 on, never reported static.
Signal streaming(std::int32_t pin, std::function<float(std::int64_t)> sample);

struct Scenario
{
    std::vector<Signal> signals;
    std::vector<semhost::ControlSet> values;
    std::int64_t length = 0;
    float sampleRate = 48000.0f;
};

struct Outcome
{
    std::vector<float> output;
    std::vector<Report> reports; // the output pin's only
    std::vector<std::int64_t> sleeps;
    std::vector<std::int64_t> skippedBlocks; // starts of the blocks the host skipped while the module slept
    std::uint64_t allocations = 0;
};

Outcome run(const char* identifier, std::int32_t outputPin, const Scenario& scenario,
            std::int32_t blockSize = 64);

// The sample from which the output was last reported static and stayed so, if it was.
inline std::optional<std::int64_t> staticFrom(const Outcome& run)
{
    return staticFrom(run.reports);
}

// A case of a module's table: the scenario, output samples expected at their positions (as bits), the
// output's streaming reports (so the sample at which it is marked static) and the sleep requests, at
// block size 64.
struct Case
{
    const char* name;
    Scenario scenario;
    std::vector<std::pair<std::int64_t, float>> samples;
    std::vector<Report> reports;
    std::vector<std::int64_t> sleeps;
};

inline void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

inline std::string caseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// Runs the case at block size 64 and checks all it expects, and that process allocated nothing.
Outcome expectCase(const char* identifier, std::int32_t outputPin, const Case& c);

// Runs the scenario at block sizes 1, 7, 64 and 4096 and expects the same output samples (as bits)
// and the same streaming reports at each; returns the run at 64.
Outcome expectSameAtEveryBlockSize(const char* identifier, std::int32_t outputPin, const Scenario& scenario);

} // namespace packtest
