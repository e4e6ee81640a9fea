// Shared by the DSP pack tests that render a module offline with semhost::render: what feeds an input,
// and how a render's samples and streaming reports are read and compared.
#pragma once

#include "pack_fixture.h"

#include "semhost/audio_host.h"
#include "semhost/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace packtest
{

// Streaming from sample 0 for the samples given, then static at 0.0 from the sample after them.
inline semhost::AudioInput streamed(std::vector<float> samples)
{
    semhost::AudioInput input;
    input.samples = std::move(samples);
    return input;
}

// Static at `value` from sample 0.
inline semhost::AudioInput constant(float value)
{
    semhost::AudioInput input;
    input.constant = value;
    return input;
}

// One streaming report of one output pin.
struct Report
{
    std::int64_t sample;
    bool streaming;
    bool operator==(const Report&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Report& report)
{
    return out << (report.streaming ? "on@" : "off@") << report.sample;
}

inline std::vector<Report> reportsOf(const std::vector<semhost::StreamingReport>& all, std::int32_t pin)
{
    std::vector<Report> reports;
    for (const auto& report : all)
        if (report.pin == pin)
            reports.push_back({report.sample, report.streaming});
    return reports;
}

// The sample from which the output was last reported static and stayed so, if it was.
inline std::optional<std::int64_t> staticFrom(const std::vector<Report>& reports)
{
    if (reports.empty() || reports.back().streaming)
        return std::nullopt;
    return reports.back().sample;
}

inline std::optional<std::int64_t> staticFrom(const semhost::RenderResult& result, std::int32_t pin)
{
    return staticFrom(reportsOf(result.streaming, pin));
}

namespace detail
{
inline void expectSamples(const std::vector<float>& actual, const std::vector<float>& expected,
                          std::size_t from, std::string_view what)
{
    ASSERT_GE(actual.size(), from + expected.size()) << what;
    // Every sample is compared; the first few that differ are named, so a broken run stays readable.
    constexpr std::size_t named = 5;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (!sameBits(actual[from + i], expected[i]) && differing++ < named)
            ADD_FAILURE() << what << "sample " << from + i << ": got " << actual[from + i] << ", expected "
                          << expected[i];
    if (differing > named)
        ADD_FAILURE() << what << differing << " samples differ";
}
} // namespace detail

// The expected samples, as bits, from `from` on; what follows them is not looked at.
inline void expectSamples(const std::vector<float>& actual, const std::vector<float>& expected,
                          std::size_t from = 0)
{
    detail::expectSamples(actual, expected, from, {});
}

// Likewise from sample 0, naming the output (`what`) in every failure.
inline void expectSamples(const std::vector<float>& actual, const std::vector<float>& expected,
                          std::string_view what)
{
    detail::expectSamples(actual, expected, 0, std::string(what) + " ");
}

} // namespace packtest
