#include "semhost/plot.h"

#include "semhost/error.h"
#include "semhost/output_files.h"
#include "semhost/patch_files.h"

#include "plot_font.h"
#include "plot_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace semhost
{

namespace
{

constexpr int plotLeft = 92; // room for the value labels
constexpr int plotRight = 24;
constexpr int plotTop = 44;    // room for the legend
constexpr int plotBottom = 58; // room for the time labels
constexpr int plotWidth = plotColumns;
constexpr int laneHeight = 150;
constexpr int laneGap = 14;

struct Colour
{
    double r, g, b;
};

// Distinct on white and for the common kinds of colour blindness.
constexpr std::array<Colour, 8> palette{{{0.00, 0.45, 0.70},
                                         {0.84, 0.37, 0.00},
                                         {0.00, 0.62, 0.45},
                                         {0.80, 0.47, 0.65},
                                         {0.35, 0.35, 0.35},
                                         {0.90, 0.62, 0.00},
                                         {0.34, 0.71, 0.91},
                                         {0.60, 0.20, 0.20}}};

// A step of 1, 2 or 5 times a power of ten that gives about `wanted` intervals over `span`.
double niceStep(double span, double wanted)
{
    if (!(span > 0.0) || !std::isfinite(span))
        return 1.0;
    const double raw = span / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (raw <= factor * power)
            return factor * power;
    return 10.0 * power;
}

std::string number(double value, double step)
{
    // As many decimals as the step needs, and no "-0".
    int decimals = 0;
    if (step < 1.0)
        decimals = std::min(9, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    if (std::fabs(value) < step * 1e-6)
        value = 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A plot's picture, drawn from the view of its data.
class Plotter
{
public:
    explicit Plotter(const PlotView& plot)
        : sampleRate_(plot.sampleRate), length_(plot.length), raw_(plot.raw)
    {
        // What a view handed over from another module must hold.
        if (plot.length <= 0)
            throw Error("cannot plot a render of no samples");
        if (plot.lanes.empty() || plot.lanes.size() > maximumPlotSignals)
            throw Error("cannot plot " + std::to_string(plot.lanes.size()) + " signals in one image (1 to " +
                        std::to_string(maximumPlotSignals) + ")");
        for (const auto& lane : plot.lanes)
        {
            if (raw_ ? lane.sampleCount > 0 && !lane.samples : !lane.low || !lane.high)
                throw Error("a plot's signal came without its values");
            lanes_.push_back(
                {raw_ ? std::span<const float>(lane.samples, lane.sampleCount) : std::span<const float>(),
                 raw_ ? std::span<const float>() : std::span<const float>(lane.low, plotColumns),
                 raw_ ? std::span<const float>() : std::span<const float>(lane.high, plotColumns),
                 lane.nonFinite});
        }
    }

    PlotPng png(const std::vector<PlotSignal>& signals, unsigned threads) const
    {
        const int lanes = static_cast<int>(lanes_.size());
        const int width = plotLeft + plotWidth + plotRight;
        const int height = plotTop + lanes * laneHeight + (lanes - 1) * laneGap + plotBottom;
        plotscene::Scene scene(width, height);
        // Each text is laid out (and its glyphs rendered) as it is drawn: no font, no picture.
        drawLegend(scene, signals);
        for (int l = 0; l < lanes; ++l)
            drawLane(scene, l,
                     l < static_cast<int>(signals.size()) ? &signals[static_cast<std::size_t>(l)] : nullptr);
        drawTimeAxis(scene, height);
        return {scene.png(threads), {}};
    }

private:
    struct Lane
    {
        std::span<const float> samples;   // raw plots
        std::span<const float> low, high; // column plots
        bool nonFinite = false;
    };

    using Scene = plotscene::Scene;

    static plotscene::Paint paintOf(const Colour& colour, double alpha = 1.0)
    {
        return plotscene::paint(colour.r, colour.g, colour.b, alpha);
    }

    static plotscene::Paint grey(double level) { return plotscene::paint(level, level, level); }

    double xOf(double sample) const
    {
        const double span = static_cast<double>(std::max<std::int64_t>(length_, 1));
        return plotLeft + sample / span * plotWidth;
    }

    static int laneTop(int lane) { return plotTop + lane * (laneHeight + laneGap); }

    // Lines of width 1 (and 1.5) along a whole or half pixel, as cairo strokes them with butt caps.
    static void horizontalLine(Scene& scene, double left, double right, double y, plotscene::Paint paint)
    {
        scene.box(left, y - 0.5, right, y + 0.5, paint);
    }

    static void verticalLine(Scene& scene, double x, double top, double bottom, double width,
                             plotscene::Paint paint)
    {
        scene.box(x - width / 2, top, x + width / 2, bottom, paint);
    }

    void drawLegend(Scene& scene, const std::vector<PlotSignal>& signals) const
    {
        double x = plotLeft;
        for (std::size_t s = 0; s < signals.size(); ++s)
        {
            const auto& colour = palette[s % palette.size()];
            scene.box(x, 16, x + 22, 20, paintOf(colour));
            const auto label = plotfont::layOut(plotfont::legendSize, signals[s].label);
            scene.text(label, x + 28, 23, grey(0.1));
            x += 28 + label.advance + 26;
        }
        const auto note = plotfont::layOut(plotfont::axisSize, "dashed: static from there");
        scene.text(note, plotLeft + plotWidth - note.advance, 23, grey(0.45));
    }

    void range(const Lane& lane, double& low, double& high) const
    {
        low = std::numeric_limits<double>::infinity();
        high = -low;
        if (raw_)
            for (const float value : lane.samples)
            {
                if (!std::isfinite(value))
                    continue;
                low = std::min(low, static_cast<double>(value));
                high = std::max(high, static_cast<double>(value));
            }
        else
            for (std::size_t c = 0; c < lane.low.size(); ++c)
                if (lane.low[c] <= lane.high[c])
                {
                    low = std::min(low, static_cast<double>(lane.low[c]));
                    high = std::max(high, static_cast<double>(lane.high[c]));
                }
        if (!(low <= high))
            low = high = 0.0;
        if (high - low < 1e-9 * std::max(1.0, std::fabs(high)))
        {
            const double pad = std::max(0.5, std::fabs(high) * 0.1);
            low -= pad;
            high += pad;
        }
        else
        {
            const double pad = (high - low) * 0.06;
            low -= pad;
            high += pad;
        }
    }

    // The spans (upper and lower edge) of the signal's columns in a lane of a column plot: each
    // column spans its range, joined to its neighbours' so that a slow signal reads as a line, as a box
    // one pixel wide where a one-pixel line down its middle would go.
    template <class YOf>
    std::vector<double> signalSpans(const Lane& lane, const YOf& yOf) const
    {
        std::vector<double> spans(2 * plotWidth, std::numeric_limits<double>::quiet_NaN());
        double lastLow = 0.0, lastHigh = 0.0;
        bool previous = false;
        for (std::size_t c = 0; c < lane.low.size(); ++c)
        {
            if (!(lane.low[c] <= lane.high[c]))
            {
                previous = false;
                continue;
            }
            double from = lane.low[c], to = lane.high[c];
            if (previous)
            {
                from = std::min(from, lastHigh);
                to = std::max(to, lastLow);
            }
            const double yTop = yOf(to), yBottom = yOf(from);
            spans[2 * c] = std::min(yTop, yBottom - 0.5) - 0.5;
            spans[2 * c + 1] = yBottom + 0.5;
            lastLow = lane.low[c];
            lastHigh = lane.high[c];
            previous = true;
        }
        return spans;
    }

    // A raw plot's line through its samples, 1.4 pixels wide, as a mask over the lane: each pixel is
    // covered by how far its centre lies within the line's half width of the nearest segment, to half a
    // pixel either way (an edge across a pixel covers it by the part on its side), the most any
    // segment covers it. A segment from or to a value that is not finite is no line.
    template <class YOf>
    std::vector<std::uint8_t> signalLine(const Lane& lane, const YOf& yOf, double top) const
    {
        constexpr double halfWidth = 0.7;
        constexpr double reach = halfWidth + 0.5; // beyond it a pixel's centre is not covered at all
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(plotWidth) * laneHeight, 0);
        for (std::size_t i = 0; i + 1 < lane.samples.size(); ++i)
        {
            const float a = lane.samples[i], b = lane.samples[i + 1];
            if (!std::isfinite(a) || !std::isfinite(b))
                continue;
            // In the lane's pixels.
            const double xa = xOf(static_cast<double>(i)) - plotLeft, ya = yOf(a) - top;
            const double xb = xOf(static_cast<double>(i + 1)) - plotLeft, yb = yOf(b) - top;
            const double dx = xb - xa, dy = yb - ya, squared = dx * dx + dy * dy;
            const auto firstColumn =
                static_cast<int>(std::clamp(std::floor(std::min(xa, xb) - reach), 0.0, plotWidth - 1.0));
            const auto lastColumn =
                static_cast<int>(std::clamp(std::ceil(std::max(xa, xb) + reach), 0.0, plotWidth - 1.0));
            const auto firstRow =
                static_cast<int>(std::clamp(std::floor(std::min(ya, yb) - reach), 0.0, laneHeight - 1.0));
            const auto lastRow =
                static_cast<int>(std::clamp(std::ceil(std::max(ya, yb) + reach), 0.0, laneHeight - 1.0));
            for (int row = firstRow; row <= lastRow; ++row)
                for (int column = firstColumn; column <= lastColumn; ++column)
                {
                    const double cx = column + 0.5, cy = row + 0.5;
                    const double t = squared > 0.0
                                         ? std::clamp(((cx - xa) * dx + (cy - ya) * dy) / squared, 0.0, 1.0)
                                         : 0.0;
                    const double ex = xa + t * dx - cx, ey = ya + t * dy - cy;
                    const double covered = reach - std::sqrt(ex * ex + ey * ey);
                    if (covered <= 0.0)
                        continue;
                    auto& pixel =
                        mask[static_cast<std::size_t>(row) * plotWidth + static_cast<std::size_t>(column)];
                    pixel = std::max(pixel,
                                     static_cast<std::uint8_t>(std::lround(std::min(covered, 1.0) * 255.0)));
                }
        }
        return mask;
    }

    void drawLane(Scene& scene, int index, const PlotSignal* signal) const
    {
        const auto& lane = lanes_[static_cast<std::size_t>(index)];
        const auto& colour = palette[static_cast<std::size_t>(index) % palette.size()];
        const double top = laneTop(index);
        const double bottom = top + laneHeight;
        double low = 0.0, high = 0.0;
        range(lane, low, high);
        const auto yOf = [&](double value) { return bottom - (value - low) / (high - low) * laneHeight; };

        // Frame, value grid and labels.
        scene.box(plotLeft, top, plotLeft + plotWidth, bottom, grey(0.975));
        const double step = niceStep(high - low, 4.0);
        for (double value = std::ceil(low / step) * step; value <= high; value += step)
        {
            const double y = std::round(yOf(value)) + 0.5;
            horizontalLine(scene, plotLeft, plotLeft + plotWidth, y, grey(0.86));
            const auto text = plotfont::layOut(plotfont::axisSize, number(value, step));
            scene.text(text, plotLeft - 8 - text.advance, y + 4, grey(0.3));
        }
        // Time grid, shared with the axis below.
        const auto seconds = static_cast<double>(length_) / sampleRate_;
        const double timeStep = niceStep(seconds, 8.0);
        for (double t = timeStep; t < seconds; t += timeStep)
            verticalLine(scene, std::round(xOf(t * sampleRate_)) + 0.5, top, bottom, 1.0, grey(0.9));

        // The signal, clipped to its lane.
        if (raw_)
            scene.mask(plotLeft, static_cast<std::int32_t>(top), plotWidth, laneHeight,
                       signalLine(lane, yOf, top), paintOf(colour));
        else
            scene.columns(plotLeft, signalSpans(lane, yOf), top, bottom, paintOf(colour));

        // Where the signal turned static.
        if (signal)
        {
            const auto marker = paintOf(colour, 0.9);
            // Labels of markers close together go on rows below each other.
            std::vector<double> rowEnds;
            for (const auto sample : signal->staticFrom)
            {
                const double x = std::round(xOf(static_cast<double>(sample))) + 0.5;
                // Dashes of 5 pixels 4 apart, from the lane's top.
                for (double dash = top; dash < bottom; dash += 9.0)
                    verticalLine(scene, x, dash, std::min(dash + 5.0, bottom), 1.5, marker);
                const auto text =
                    plotfont::layOut(plotfont::noteSize, "static from " + std::to_string(sample));
                const double textX =
                    x + 4 + text.advance > plotLeft + plotWidth ? x - 4 - text.advance : x + 4;
                std::size_t row = 0;
                while (row < rowEnds.size() && rowEnds[row] > textX - 6)
                    ++row;
                if (row == rowEnds.size())
                    rowEnds.push_back(0.0);
                rowEnds[row] = textX + text.advance;
                scene.text(text, textX, top + 12 + 12 * static_cast<double>(row % 4), marker);
            }
        }

        // The lane's name, inside its bottom left corner, and a note of values it could not draw.
        std::string label = signal ? signal->label : "";
        if (lane.nonFinite ||
            std::any_of(lane.samples.begin(), lane.samples.end(), [](float v) { return !std::isfinite(v); }))
            label += "  (holds NaN or infinity, not drawn)";
        scene.text(plotfont::layOut(plotfont::laneLabelSize, label), plotLeft + 8, bottom - 8,
                   paintOf(colour));
        // The frame: a line of width 1 along the lane's edge, inside it.
        const auto frame = grey(0.55);
        scene.box(plotLeft, top, plotLeft + plotWidth, top + 1, frame);
        scene.box(plotLeft, bottom - 1, plotLeft + plotWidth, bottom, frame);
        scene.box(plotLeft, top + 1, plotLeft + 1, bottom - 1, frame);
        scene.box(plotLeft + plotWidth - 1, top + 1, plotLeft + plotWidth, bottom - 1, frame);
    }

    void drawTimeAxis(Scene& scene, int height) const
    {
        const auto seconds = static_cast<double>(length_) / sampleRate_;
        const double step = niceStep(seconds, 8.0);
        const double axis = height - plotBottom + 0.5;
        const auto ink = grey(0.3);
        for (double t = 0.0; t <= seconds * (1.0 + 1e-9); t += step)
        {
            const double sample = std::round(t * sampleRate_);
            const double x = std::round(xOf(sample)) + 0.5;
            verticalLine(scene, x, axis, axis + 5, 1.0, ink);
            const auto time = plotfont::layOut(plotfont::axisSize, number(t, step) + " s");
            scene.text(time, x - time.advance / 2.0, axis + 18, ink);
            const auto samples =
                plotfont::layOut(plotfont::sampleSize, std::to_string(static_cast<long long>(sample)));
            scene.text(samples, x - samples.advance / 2.0, axis + 31, ink);
        }
        const auto caption = plotfont::layOut(plotfont::axisSize, "time: seconds, and samples below at " +
                                                                      number(sampleRate_, 1.0) + " Hz");
        scene.text(caption, plotLeft + (plotWidth - caption.advance) / 2.0, axis + 49, ink);
    }

    double sampleRate_;
    std::int64_t length_;
    bool raw_ = false;
    std::vector<Lane> lanes_;
};

} // namespace

PlotPng drawPlot(const PlotView& plot, const std::vector<PlotSignal>& signals, unsigned threads)
{
    return Plotter(plot).png(signals, threads);
}

PlotPicture::PlotPicture(float sampleRate, std::int64_t length, std::size_t signals)
    : data_(sampleRate, length, signals)
{
}

void PlotPicture::write(std::size_t signal, const float* samples, std::int32_t count)
{
    data_.write(signal, samples, count);
}

PlotPng PlotPicture::png(const std::vector<PlotSignal>& signals, unsigned threads) const
{
    return drawPlot(data_.view(), signals, threads);
}

namespace
{

class PlotFile final : public PatchPlotWriter
{
public:
    PlotFile(OutputFile& file, float sampleRate, std::int64_t length, std::size_t signals)
        : file_(file), picture_(sampleRate, length, signals)
    {
    }

    void write(std::size_t signal, const float* samples, std::int32_t count) override
    {
        picture_.write(signal, samples, count);
    }

    void commit(const std::vector<PlotSignal>& signals) override { writePlot(file_, picture_.png(signals)); }

private:
    OutputFile& file_;
    PlotPicture picture_;
};

} // namespace

std::unique_ptr<PatchPlotWriter> openPlotFile(OutputFile& file, float sampleRate, std::int64_t length,
                                              std::size_t signals)
{
    return std::make_unique<PlotFile>(file, sampleRate, length, signals);
}

// Here rather than with the rest of PatchFiles, so that a program that draws its plots elsewhere
// (semhost, through its drawing module) links no drawing library.
PatchFiles::PatchFiles(OutputSet& outputs, std::filesystem::path outputFolder,
                       std::vector<std::filesystem::path> sourceFolders)
    : PatchFiles(outputs, std::move(outputFolder), std::move(sourceFolders), openPlotFile)
{
}

} // namespace semhost
