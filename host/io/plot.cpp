#include "semhost/plot.h"

#include "semhost/error.h"
#include "semhost/output_files.h"
#include "semhost/patch_files.h"
#include "semhost/png_encoder.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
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

// The plot's one font: DejaVu Sans, read straight from its file. Asking fontconfig for "sans-serif"
// would first make it read its whole configuration and font cache, which costs more than the render
// and the picture together; it is asked only on a machine where the file is elsewhere.
constexpr const char* plotFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string fontconfigSansSerif()
{
    if (FcInit() != FcTrue)
        return {};
    FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    if (!wanted)
        return {};
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, wanted, &result);
    FcPatternDestroy(wanted);
    std::string file;
    FcChar8* found = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &found) == FcResultMatch && found)
        file = reinterpret_cast<const char*>(found);
    if (match)
        FcPatternDestroy(match);
    return file;
}

// Made once per process and kept (cairo keeps every font face it made in a cache of its own), with
// the leak checker looking away, since neither cairo nor FreeType frees that cache before the process
// ends. Throws Error on a machine without the font.
cairo_font_face_t* plotFont()
{
    static cairo_font_face_t* const face = []() -> cairo_font_face_t*
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler notTracked;
#endif
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0)
            return nullptr;
        FT_Face font = nullptr;
        if (FT_New_Face(library, plotFontFile, 0, &font) != 0)
        {
            const auto elsewhere = fontconfigSansSerif();
            if (elsewhere.empty() || FT_New_Face(library, elsewhere.c_str(), 0, &font) != 0)
                return nullptr;
        }
        auto* made = cairo_ft_font_face_create_for_ft_face(font, 0);
        if (cairo_font_face_status(made) != CAIRO_STATUS_SUCCESS)
            return nullptr;
        return made;
    }();
    if (!face)
        throw Error("no font to label the plot with: neither " + std::string(plotFontFile) +
                    " nor a font fontconfig finds for \"DejaVu Sans\" (install fonts-dejavu-core)");
    return face;
}

// A lane's columns, drawn into an RGB24 image's pixels as cairo fills a box one pixel wide: a row the
// box covers whole takes the colour, one it covers in part the colour over what was there by the part
// covered, to 1/256 of a pixel as cairo's coordinates go. Rows outside the lane are left alone.
class Columns
{
public:
    Columns(unsigned char* pixels, std::size_t stride, double top, double bottom, const Colour& colour)
        : pixels_(pixels), stride_(stride), top_(top), bottom_(bottom)
    {
        // As cairo turns a colour into 8 bits a channel.
        const auto channel = [](double value)
        { return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 65535.0)) >> 8; };
        red_ = channel(colour.r);
        green_ = channel(colour.g);
        blue_ = channel(colour.b);
    }

    // The box from `upper` to `lower` (pixels from the image's top) in the column at `x`.
    void fill(int x, double upper, double lower) const
    {
        // In 1/256 of a pixel, clipped to the lane.
        const auto fixed = [](double value) { return static_cast<std::int64_t>(std::lround(value * 256.0)); };
        const auto from = std::max(fixed(upper), fixed(top_));
        const auto to = std::min(fixed(lower), fixed(bottom_));
        for (auto row = from >> 8; row << 8 < to; ++row)
        {
            const auto covered = std::min(to, (row + 1) << 8) - std::max(from, row << 8);
            auto* at = pixels_ + static_cast<std::size_t>(row) * stride_ + static_cast<std::size_t>(x) * 4;
            std::uint32_t pixel;
            std::memcpy(&pixel, at, sizeof pixel);
            if (covered >= 256)
                pixel = 0xFF000000u | (red_ << 16) | (green_ << 8) | blue_;
            else
            {
                // Coverage in 8 bits, then the colour over the pixel as pixman composes it.
                const auto alpha = static_cast<std::uint32_t>(covered - (covered >> 8));
                const auto over = [&](std::uint32_t colour, int shift)
                {
                    const auto below = (pixel >> shift) & 0xFFu;
                    return (multiply(colour, alpha) + multiply(below, 255 - alpha)) << shift;
                };
                pixel = 0xFF000000u | over(red_, 16) | over(green_, 8) | over(blue_, 0);
            }
            std::memcpy(at, &pixel, sizeof pixel);
        }
    }

private:
    // a * b / 255, rounded.
    static std::uint32_t multiply(std::uint32_t a, std::uint32_t b)
    {
        const auto t = a * b + 0x80u;
        return (t + (t >> 8)) >> 8;
    }

    unsigned char* pixels_;
    std::size_t stride_;
    double top_, bottom_;
    std::uint32_t red_ = 0, green_ = 0, blue_ = 0;
};

} // namespace

class PlotPicture::Drawing
{
public:
    Drawing(float sampleRate, std::int64_t length, std::size_t signals)
        : sampleRate_(sampleRate), length_(length), lanes_(signals)
    {
        if (length <= 0)
            throw Error("cannot plot a render of no samples");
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

    void write(std::size_t signal, const float* samples, std::int32_t count)
    {
        auto& lane = lanes_.at(signal);
        if (raw_)
        {
            lane.samples.insert(lane.samples.end(), samples, samples + count);
            return;
        }
        // Column by column: the samples of one column are those from the first whose position times
        // the width reaches the column's start.
        const std::int64_t first = lane.position;
        const std::int64_t end = first + count;
        for (std::int64_t position = first; position < end;)
        {
            const auto column = position * plotWidth / length_;
            if (column >= plotWidth)
                break; // past the length the plot was made for
            const auto next = ((column + 1) * length_ + plotWidth - 1) / plotWidth;
            const auto stop = std::min(end, next);
            float low = lane.low[static_cast<std::size_t>(column)];
            float high = lane.high[static_cast<std::size_t>(column)];
            for (; position < stop; ++position)
            {
                const float value = samples[position - first];
                if (!std::isfinite(value))
                {
                    lane.nonFinite = true;
                    continue;
                }
                low = std::min(low, value);
                high = std::max(high, value);
            }
            lane.low[static_cast<std::size_t>(column)] = low;
            lane.high[static_cast<std::size_t>(column)] = high;
        }
        lane.position = end;
    }

    PlotPng png(const std::vector<PlotSignal>& signals) const
    {
        const int lanes = static_cast<int>(lanes_.size());
        const int width = plotLeft + plotWidth + plotRight;
        const int height = plotTop + lanes * laneHeight + (lanes - 1) * laneGap + plotBottom;
        auto* font = plotFont();
        auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        auto* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_font_face(cr, font);
        // As fontconfig's default configuration draws text: grey antialiasing and slight hinting.
        auto* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        cairo_set_font_options(cr, options);
        cairo_font_options_destroy(options);

        drawLegend(cr, signals);
        for (int l = 0; l < lanes; ++l)
            drawLane(cr, l,
                     l < static_cast<int>(signals.size()) ? &signals[static_cast<std::size_t>(l)] : nullptr);
        drawTimeAxis(cr, height);

        cairo_destroy(cr);
        cairo_surface_flush(surface);
        auto encoded = encode(surface);
        cairo_surface_destroy(surface);
        return encoded;
    }

private:
    static PlotPng encode(cairo_surface_t* surface)
    {
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
            return {{}, cairo_status_to_string(cairo_surface_status(surface))};
        RgbImage image;
        image.pixels = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
        image.width = cairo_image_surface_get_width(surface);
        image.height = cairo_image_surface_get_height(surface);
        image.stride =
            static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) / sizeof(std::uint32_t);
        return {encodePng(image), {}};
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
            // as a line. A column is a box one pixel wide, what a one-pixel line down its middle would
            // cover, put straight into the pixels: as one path of 1100 boxes, cairo's scan converter
            // takes longer than the render the plot shows.
            cairo_surface_t* surface = cairo_get_target(cr);
            cairo_surface_flush(surface);
            const Columns columns{cairo_image_surface_get_data(surface),
                                  static_cast<std::size_t>(cairo_image_surface_get_stride(surface)), top,
                                  bottom, colour};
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
                columns.fill(plotLeft + static_cast<int>(c), std::min(yTop, yBottom - 0.5) - 0.5,
                             yBottom + 0.5);
                lastLow = lane.low[c];
                lastHigh = lane.high[c];
                previous = true;
            }
            cairo_surface_mark_dirty(surface);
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

    double sampleRate_;
    std::int64_t length_;
    std::vector<Lane> lanes_;
    bool raw_ = false;
};

PlotPicture::PlotPicture(float sampleRate, std::int64_t length, std::size_t signals)
    : drawing_(std::make_unique<Drawing>(sampleRate, length, signals))
{
}

PlotPicture::~PlotPicture() = default;

void PlotPicture::write(std::size_t signal, const float* samples, std::int32_t count)
{
    drawing_->write(signal, samples, count);
}

PlotPng PlotPicture::png(const std::vector<PlotSignal>& signals) const
{
    return drawing_->png(signals);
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
