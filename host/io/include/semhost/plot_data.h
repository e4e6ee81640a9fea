// What a plot keeps of its signals while a render runs (semhost_io, no drawing library): every sample
// of a short render, and the lowest and highest value of each of the plot's pixel columns of a longer
// one, so that a render of any length is plotted in constant memory. The picture is drawn from it
// afterwards (drawPlot, plot.h), in this process or in semhost's plot module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace semhost
{

// The plot's columns: one pixel each.
inline constexpr std::int32_t plotColumns = 1100;
// Renders of at most this many samples keep every one and are drawn as lines through them.
inline constexpr std::int64_t plotRawSamples = 4 * plotColumns;

// One signal's part of a plot, as the drawing reads it.
struct PlotLaneView
{
    const float* samples = nullptr; // every sample (a short render), `sampleCount` of them
    std::size_t sampleCount = 0;
    const float* low = nullptr;  // each column's lowest and highest finite value (a longer render),
    const float* high = nullptr; // plotColumns of each; a column with none has low > high
    bool nonFinite = false;      // a value that is not finite was left out
};

struct PlotView
{
    float sampleRate = 0.0f;
    std::int64_t length = 0; // samples the plot spans
    bool raw = false;        // the lanes hold every sample
    std::vector<PlotLaneView> lanes;
};

class PlotData
{
public:
    // Throws Error for a render of no samples, no signals or more than maximumPlotSignals.
    PlotData(float sampleRate, std::int64_t length, std::size_t signals);

    // The next `count` samples of `signal`; those past the length are left out. Throws Error for a
    // signal the plot does not have.
    void write(std::size_t signal, const float* samples, std::int32_t count);

    // Valid while this lives and is not written to.
    PlotView view() const;

private:
    struct Lane
    {
        std::vector<float> samples;
        std::vector<float> low, high;
        std::int64_t position = 0;
        std::size_t column = 0;     // the column `position` falls in, once columnEnd is past it
        std::int64_t columnEnd = 0; // the first sample of the column after it
        bool nonFinite = false;
    };

    float sampleRate_;
    std::int64_t length_;
    bool raw_;
    std::vector<Lane> lanes_;
};

} // namespace semhost
