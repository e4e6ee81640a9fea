// semhost-plot.so: the plots of `semhost patch` behind the C interface semhost opens when a patch has
// one, drawn from what semhost kept of the signals. Every call catches what it throws and answers it
// as a message.
#include "semhost/draw_module.h"

#include "draw_guard.h"

#include "semhost/error.h"
#include "semhost/plot.h"

#include <string>
#include <vector>

namespace
{

using semhost::drawmodule::guarded;

// Turns the caller's lanes into a view and per-lane signals, index for index, has drawPlot encode
// them, and passes the PNG to `png` in one call. That sink is called only on success.
int32_t draw(float sampleRate, int64_t length, int32_t raw, const SemhostPlotLane* lanes, size_t count,
             uint32_t threads, SemhostDrawSink png, void* pngContext, SemhostDrawSink error, void* context)
{
    // Declared outside the lambda so that an encoder failure, which drawPlot returns rather than
    // throws, outlives the guarded call and can be reported below.
    std::string encoderFailure;
    const auto answer = guarded(
        error, context,
        [&]
        {
            semhost::PlotView view{sampleRate, length, raw != 0, {}};
            std::vector<semhost::PlotSignal> signals(count);
            for (size_t l = 0; l < count; ++l)
            {
                const auto& lane = lanes[l];
                // Checked only when `raw` is 0; a raw plot's lanes may have any column count. The
                // throw abandons the whole plot, before anything is drawn.
                if (!raw && lane.columns != static_cast<size_t>(semhost::plotColumns))
                    throw semhost::Error("a plot's signal came with " + std::to_string(lane.columns) +
                                         " columns, not " + std::to_string(semhost::plotColumns));
                view.lanes.push_back(
                    {lane.samples, lane.sampleCount, lane.low, lane.high, lane.nonFinite != 0});
                // A null label becomes an empty one, as a std::string must not be assigned from
                // null.
                signals[l].label = lane.label ? lane.label : "";
                signals[l].staticFrom.assign(lane.staticFrom, lane.staticFrom + lane.staticCount);
            }
            const auto encoded = semhost::drawPlot(view, signals, threads);
            if (!encoded.error.empty())
            {
                encoderFailure = encoded.error;
                return;
            }
            png(pngContext, reinterpret_cast<const char*>(encoded.bytes.data()), encoded.bytes.size());
        });
    // A nonzero answer from guarded goes back unchanged; the encoder's message is sent only when
    // that answer is 0.
    if (answer != 0 || encoderFailure.empty())
        return answer;
    // Without an error sink the message is dropped, but the caller still gets 2.
    if (error)
        error(context, encoderFailure.data(), encoderFailure.size());
    return 2;
}

constexpr SemhostPlotInterface plotInterface{
    SEMHOST_PLOT_VERSION,
    sizeof(SemhostPlotInterface),
    draw,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const SemhostPlotInterface*
semhost_plot_interface(uint32_t version)
{
    // Only an exact version match gets the table, which is static and so stays valid while the
    // module is loaded.
    return version == SEMHOST_PLOT_VERSION ? &plotInterface : nullptr;
}
