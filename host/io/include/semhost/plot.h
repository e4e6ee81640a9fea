// Waveform plots of a patch render as PNG (semhost_plot, native only), drawn from
// what a PlotData kept of the signals: a fixed amount per signal, so a render of any length is
// plotted in constant memory.
#pragma once

#include "semhost/patch.h"
#include "semhost/plot_data.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace semhost
{

class OutputFile;

// A plot's encoded picture, or why the encoder failed.
struct PlotPng
{
    std::vector<std::uint8_t> bytes;
    std::string error; // what failed, or nothing
};

// One lane per signal, stacked over a shared time axis in seconds and samples; each lane has its own
// value axis, its colour and its name, and a dashed line where the signal turned static. Its bands
// are painted and encoded on up to `threads` threads, to the same bytes for any count. Throws Error
// for a view of no samples, no lanes or more than maximumPlotSignals, and when there is no font to
// label it with; an encoder's failure is in the answer.
PlotPng drawPlot(const PlotView& plot, const std::vector<PlotSignal>& signals, unsigned threads = 1);

// A PlotData and its picture. The picture alone, apart from any file.
class PlotPicture
{
public:
    // Throws Error for a render of no samples, no signals or more than maximumPlotSignals.
    PlotPicture(float sampleRate, std::int64_t length, std::size_t signals);

    void write(std::size_t signal, const float* samples, std::int32_t count);
    // As drawPlot.
    PlotPng png(const std::vector<PlotSignal>& signals, unsigned threads = 1) const;

private:
    PlotData data_;
};

// The picture written into `file` and the file finished; throws Error naming the file when the
// encoder failed or the file cannot take it.
void writePlot(OutputFile& file, const PlotPng& png);

// A PlotPicture written into `file` by commit(); its OutputSet puts it in place.
std::unique_ptr<PatchPlotWriter> openPlotFile(OutputFile& file, float sampleRate, std::int64_t length,
                                              std::size_t signals);

} // namespace semhost
