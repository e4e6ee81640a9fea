#include "semhost/plot.h"

#include "semhost/error.h"
#include "semhost/output_files.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace semhost
{

namespace
{

constexpr int plotLeft = 92; // room for the value labels
constexpr int plotRight = 24;
constexpr int plotTop = 44;    // room for the legend
constexpr int plotBottom = 58; // room for the time labels
constexpr int plotWidth = 1100;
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

// The plot's one font face, made once per process and kept, as cairo keeps every font face it made in
// a cache of its own; made with the leak checker looking away, since neither cairo nor fontconfig
// (2.14) frees that cache before the process ends.
cairo_font_face_t* plotFont()
{
    static cairo_font_face_t* const face = []
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler notTracked;
#endif
        FcInit();
        return cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }();
    return face;
}

class PlotFile final : public PatchPlotWriter
{
public:
    PlotFile(OutputFile& file, float sampleRate, std::int64_t length, std::size_t signals)
        : file_(file), sampleRate_(sampleRate), length_(length), lanes_(signals)
    {
        if (signals == 0)
            throw Error("a plot needs at least one signal");
        if (signals > maximumPlotSignals)
            throw Error("cannot plot " + std::to_string(signals) + " signals in one image (at most " +
                        std::to_string(maximumPlotSignals) + ")");
        // Short renders keep every sample and are drawn as lines through them; long ones keep the range
        // of each pixel column.
        raw_ = length_ <= 4 * plotWidth;
        for (auto& lane : lanes_)
        {
            if (raw_)
                lane.samples.reserve(static_cast<std::size_t>(length_));
            else
            {
                lane.low.assign(plotWidth, std::numeric_limits<float>::infinity());
                lane.high.assign(plotWidth, -std::numeric_limits<float>::infinity());
            }
        }
    }

    void write(std::size_t signal, const float* samples, std::int32_t count) override
    {
        auto& lane = lanes_.at(signal);
        if (raw_)
        {
            lane.samples.insert(lane.samples.end(), samples, samples + count);
            return;
        }
        for (std::int32_t i = 0; i < count; ++i)
        {
            const auto column = static_cast<std::size_t>((lane.position + i) * plotWidth / length_);
            const float value = samples[i];
            if (!std::isfinite(value))
            {
                lane.nonFinite = true;
                continue;
            }
            lane.low[column] = std::min(lane.low[column], value);
            lane.high[column] = std::max(lane.high[column], value);
        }
        lane.position += count;
    }

    void commit(const std::vector<PlotSignal>& signals) override
    {
        const int lanes = static_cast<int>(lanes_.size());
        const int width = plotLeft + plotWidth + plotRight;
        const int height = plotTop + lanes * laneHeight + (lanes - 1) * laneGap + plotBottom;
        auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        auto* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_font_face(cr, plotFont());

        drawLegend(cr, signals);
        for (int l = 0; l < lanes; ++l)
            drawLane(cr, l,
                     l < static_cast<int>(signals.size()) ? &signals[static_cast<std::size_t>(l)] : nullptr);
        drawTimeAxis(cr, height);

        cairo_destroy(cr);
        cairo_surface_flush(surface);
        // The file's own error, with the system's reason, is kept: the encoder only knows its own.
        const auto encoded = encodePng(surface);
        cairo_surface_destroy(surface);
        if (!encoded.error.empty())
            throw Error("cannot write the plot " + file_.path().string() + ": " + encoded.error);
        file_.write(
            std::string_view(reinterpret_cast<const char*>(encoded.bytes.data()), encoded.bytes.size()));
        file_.finish();
    }

private:
    struct EncodedPng
    {
        std::vector<std::uint8_t> bytes;
        std::string error; // what failed, or nothing
    };

    // The picture as PNG bytes. Encoded for speed: a
    // plot is mostly flat colour, which deflate packs well without the slow search for filters and
    // matches that the default spends more time on than the render.
    static EncodedPng encodePng(cairo_surface_t* surface)
    {
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
            return {{}, cairo_status_to_string(cairo_surface_status(surface))};
        const int width = cairo_image_surface_get_width(surface);
        const int height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const auto* pixels = cairo_image_surface_get_data(surface);
        // Cairo's RGB24 is a native-endian 32-bit word per pixel, red in bits 16..23.
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        auto* to = rgb.data();
        for (int y = 0; y < height; ++y)
        {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < width; ++x)
            {
                const auto pixel = row[x];
                *to++ = static_cast<std::uint8_t>(pixel >> 16);
                *to++ = static_cast<std::uint8_t>(pixel >> 8);
                *to++ = static_cast<std::uint8_t>(pixel);
            }
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = PNG_FORMAT_RGB;
        image.flags = PNG_IMAGE_FLAG_FAST;
        // Asked first for the size, then written once into a buffer of that size.
        png_alloc_size_t size = 0;
        EncodedPng encoded;
        if (png_image_write_get_memory_size(image, size, 0, rgb.data(), width * 3, nullptr))
        {
            encoded.bytes.resize(size);
            if (png_image_write_to_memory(&image, encoded.bytes.data(), &size, 0, rgb.data(), width * 3,
                                          nullptr))
            {
                encoded.bytes.resize(size);
                return encoded;
            }
        }
        const std::string message = image.message;
        png_image_free(&image);
        return {{}, message.empty() ? std::string("the PNG could not be encoded") : message};
    }

    struct Lane
    {
        std::vector<float> samples;   // raw plots
        std::vector<float> low, high; // column plots
        std::int64_t position = 0;
        bool nonFinite = false;
    };

    double xOf(double sample) const
    {
        const double span = static_cast<double>(std::max<std::int64_t>(length_, 1));
        return plotLeft + sample / span * plotWidth;
    }

    static int laneTop(int lane) { return plotTop + lane * (laneHeight + laneGap); }

    void drawLegend(cairo_t* cr, const std::vector<PlotSignal>& signals) const
    {
        cairo_set_font_size(cr, 13);
        double x = plotLeft;
        for (std::size_t s = 0; s < signals.size(); ++s)
        {
            const auto& colour = palette[s % palette.size()];
            cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
            cairo_rectangle(cr, x, 16, 22, 4);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            cairo_move_to(cr, x + 28, 23);
            cairo_show_text(cr, signals[s].label.c_str());
            cairo_text_extents_t extents;
            cairo_text_extents(cr, signals[s].label.c_str(), &extents);
            x += 28 + extents.x_advance + 26;
        }
        cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
        cairo_set_font_size(cr, 11);
        const std::string note = "dashed: static from there";
        cairo_text_extents_t extents;
        cairo_text_extents(cr, note.c_str(), &extents);
        cairo_move_to(cr, plotLeft + plotWidth - extents.x_advance, 23);
        cairo_show_text(cr, note.c_str());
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

    void drawLane(cairo_t* cr, int index, const PlotSignal* signal) const
    {
        const auto& lane = lanes_[static_cast<std::size_t>(index)];
        const auto& colour = palette[static_cast<std::size_t>(index) % palette.size()];
        const double top = laneTop(index);
        const double bottom = top + laneHeight;
        double low = 0.0, high = 0.0;
        range(lane, low, high);
        const auto yOf = [&](double value) { return bottom - (value - low) / (high - low) * laneHeight; };

        // Frame, value grid and labels.
        cairo_set_source_rgb(cr, 0.975, 0.975, 0.975);
        cairo_rectangle(cr, plotLeft, top, plotWidth, laneHeight);
        cairo_fill(cr);
        const double step = niceStep(high - low, 4.0);
        cairo_set_font_size(cr, 11);
        cairo_set_line_width(cr, 1.0);
        for (double value = std::ceil(low / step) * step; value <= high; value += step)
        {
            const double y = std::round(yOf(value)) + 0.5;
            cairo_set_source_rgb(cr, 0.86, 0.86, 0.86);
            cairo_move_to(cr, plotLeft, y);
            cairo_line_to(cr, plotLeft + plotWidth, y);
            cairo_stroke(cr);
            const auto text = number(value, step);
            cairo_text_extents_t extents;
            cairo_text_extents(cr, text.c_str(), &extents);
            cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
            cairo_move_to(cr, plotLeft - 8 - extents.x_advance, y + 4);
            cairo_show_text(cr, text.c_str());
        }
        // Time grid, shared with the axis below.
        const auto seconds = static_cast<double>(length_) / sampleRate_;
        const double timeStep = niceStep(seconds, 8.0);
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
        for (double t = timeStep; t < seconds; t += timeStep)
        {
            const double x = std::round(xOf(t * sampleRate_)) + 0.5;
            cairo_move_to(cr, x, top);
            cairo_line_to(cr, x, bottom);
            cairo_stroke(cr);
        }

        // The signal, clipped to its lane.
        cairo_save(cr);
        cairo_rectangle(cr, plotLeft, top, plotWidth, laneHeight);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
        if (raw_)
        {
            cairo_set_line_width(cr, 1.4);
            bool drawing = false;
            for (std::size_t i = 0; i < lane.samples.size(); ++i)
            {
                const float value = lane.samples[i];
                if (!std::isfinite(value))
                {
                    drawing = false;
                    continue;
                }
                const double x = xOf(static_cast<double>(i));
                const double y = yOf(value);
                if (drawing)
                    cairo_line_to(cr, x, y);
                else
                    cairo_move_to(cr, x, y);
                drawing = true;
            }
            cairo_stroke(cr);
        }
        else
        {
            // Each column spans its range; neighbouring columns are joined so that a slow signal reads
            // as a line.
            cairo_set_line_width(cr, 1.0);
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
                const double x = plotLeft + static_cast<double>(c) + 0.5;
                const double yTop = yOf(to), yBottom = yOf(from);
                cairo_move_to(cr, x, yBottom + 0.5);
                cairo_line_to(cr, x, std::min(yTop, yBottom - 0.5) - 0.5);
                lastLow = lane.low[c];
                lastHigh = lane.high[c];
                previous = true;
            }
            cairo_stroke(cr); // one path for the lane: a stroke per column costs more than the render
        }
        cairo_restore(cr);

        // Where the signal turned static.
        if (signal)
        {
            const double dashes[] = {5.0, 4.0};
            cairo_set_dash(cr, dashes, 2, 0.0);
            cairo_set_line_width(cr, 1.5);
            cairo_set_font_size(cr, 10);
            // Labels of markers close together go on rows below each other.
            std::vector<double> rowEnds;
            for (const auto sample : signal->staticFrom)
            {
                const double x = std::round(xOf(static_cast<double>(sample))) + 0.5;
                cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, 0.9);
                cairo_move_to(cr, x, top);
                cairo_line_to(cr, x, bottom);
                cairo_stroke(cr);
                const auto text = "static from " + std::to_string(sample);
                cairo_text_extents_t extents;
                cairo_text_extents(cr, text.c_str(), &extents);
                const double textX =
                    x + 4 + extents.x_advance > plotLeft + plotWidth ? x - 4 - extents.x_advance : x + 4;
                std::size_t row = 0;
                while (row < rowEnds.size() && rowEnds[row] > textX - 6)
                    ++row;
                if (row == rowEnds.size())
                    rowEnds.push_back(0.0);
                rowEnds[row] = textX + extents.x_advance;
                cairo_move_to(cr, textX, top + 12 + 12 * static_cast<double>(row % 4));
                cairo_show_text(cr, text.c_str());
            }
            cairo_set_dash(cr, nullptr, 0, 0.0);
        }

        // The lane's name, inside its top left corner, and a note of values it could not draw.
        cairo_set_font_size(cr, 12);
        std::string label = signal ? signal->label : "";
        if (lane.nonFinite ||
            std::any_of(lane.samples.begin(), lane.samples.end(), [](float v) { return !std::isfinite(v); }))
            label += "  (holds NaN or infinity, not drawn)";
        cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
        cairo_move_to(cr, plotLeft + 8, bottom - 8);
        cairo_show_text(cr, label.c_str());
        cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
        cairo_set_line_width(cr, 1.0);
        cairo_rectangle(cr, plotLeft + 0.5, top + 0.5, plotWidth - 1, laneHeight - 1);
        cairo_stroke(cr);
    }

    void drawTimeAxis(cairo_t* cr, int height) const
    {
        const auto seconds = static_cast<double>(length_) / sampleRate_;
        const double step = niceStep(seconds, 8.0);
        const double axis = height - plotBottom + 0.5;
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        cairo_set_line_width(cr, 1.0);
        for (double t = 0.0; t <= seconds * (1.0 + 1e-9); t += step)
        {
            const double sample = std::round(t * sampleRate_);
            const double x = std::round(xOf(sample)) + 0.5;
            cairo_move_to(cr, x, axis);
            cairo_line_to(cr, x, axis + 5);
            cairo_stroke(cr);
            const auto top = number(t, step) + " s";
            const auto below = std::to_string(static_cast<long long>(sample));
            for (const auto& [text, y, size] :
                 {std::tuple{top, axis + 18, 11.0}, std::tuple{below, axis + 31, 9.5}})
            {
                cairo_set_font_size(cr, size);
                cairo_text_extents_t extents;
                cairo_text_extents(cr, text.c_str(), &extents);
                cairo_move_to(cr, x - extents.x_advance / 2, y);
                cairo_show_text(cr, text.c_str());
            }
        }
        cairo_set_font_size(cr, 11);
        const std::string caption = "time: seconds, and samples below at " + number(sampleRate_, 1.0) + " Hz";
        cairo_text_extents_t extents;
        cairo_text_extents(cr, caption.c_str(), &extents);
        cairo_move_to(cr, plotLeft + (plotWidth - extents.x_advance) / 2, axis + 49);
        cairo_show_text(cr, caption.c_str());
    }

    OutputFile& file_;
    double sampleRate_;
    std::int64_t length_;
    std::vector<Lane> lanes_;
    bool raw_ = false;
    std::string failed_; // why the file could not take the image
};

} // namespace

std::unique_ptr<PatchPlotWriter> openPlotFile(OutputFile& file, float sampleRate, std::int64_t length,
                                              std::size_t signals)
{
    if (length <= 0)
        throw Error("cannot plot a render of no samples");
    return std::make_unique<PlotFile>(file, sampleRate, length, signals);
}

} // namespace semhost
