// Waveform plots of a patch render as PNG (semhost_io, cairo; native only). The plot keeps a
// fixed amount per signal (the lowest and highest value of every pixel column), so a render of any
// length is plotted in constant memory.
#pragma once

#include "semhost/patch.h"

#include <filesystem>
#include <memory>

namespace semhost
{

class OutputFile;

// One lane per signal, stacked over a shared time axis in seconds and samples; each lane has its own
// value axis, its colour and its name, and a dashed line where the signal turned static. The PNG is
// written into `file` by commit(); its OutputSet puts it in place. At most maximumPlotSignals lanes.
std::unique_ptr<PatchPlotWriter> openPlotFile(OutputFile& file, float sampleRate, std::int64_t length,
                                              std::size_t signals);

} // namespace semhost
