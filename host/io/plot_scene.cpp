#include "plot_scene.h"

#include "semhost/error.h"
#include "semhost/png_encoder.h"

#include <algorithm>
#include <cmath>

namespace semhost::plotscene
{

namespace
{

constexpr std::uint32_t white = 0xFFFFFFu;

// a * b / 255, rounded, as pixman multiplies 8-bit values.
std::uint32_t multiply(std::uint32_t a, std::uint32_t b)
{
    const auto t = a * b + 0x80u;
    return (t + (t >> 8)) >> 8;
}

std::uint32_t opaque(const Paint& paint)
{
    return (std::uint32_t{paint.red} << 16) | (std::uint32_t{paint.green} << 8) | paint.blue;
}

// multiply() of the two 8-bit values in bits 0..7 and 16..23 of `pair` by `b` at once, each rounded as
// alone: a lane's product and its rounding stay within its 16 bits.
inline std::uint32_t multiplyPair(std::uint32_t pair, std::uint32_t b)
{
    const auto t = pair * b + 0x00800080u;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// `paint` over `pixel` where it covers `coverage` of it (0..255): per channel, the paint times its
// alpha times the coverage, plus what is below times what that leaves; red and blue side by side. A
// channel's two terms add up to 255 at most, so that none carries into the next.
inline std::uint32_t over(std::uint32_t pixel, const Paint& paint, std::uint32_t coverage)
{
    const auto alpha = multiply(paint.alpha, coverage);
    const auto redBlue = (std::uint32_t{paint.red} << 16) | paint.blue;
    const auto mixedRedBlue = multiplyPair(multiplyPair(redBlue, paint.alpha), coverage) +
                              multiplyPair(pixel & 0x00FF00FFu, 255 - alpha);
    const auto green =
        multiply(multiply(paint.green, paint.alpha), coverage) + multiply((pixel >> 8) & 0xFFu, 255 - alpha);
    return mixedRedBlue | (green << 8);
}

// Coverage in 1/256 of a pixel (0..256) as the 8 bits of a mask.
std::uint32_t maskOf(std::int32_t covered)
{
    return static_cast<std::uint32_t>(covered - (covered >> 8));
}

// Pixel units in 1/256 of a pixel, within the image.
std::int32_t fixed(double value, std::int32_t pixels)
{
    return static_cast<std::int32_t>(
        std::lround(std::clamp(value, 0.0, static_cast<double>(pixels)) * 256.0));
}

// Paints the rows [from, to) (in 1/256 of a pixel) of the column `x` of `rows`, the band's rows
// [first, end).
void paintColumn(std::uint32_t* rows, std::int32_t width, std::int32_t first, std::int32_t end,
                 std::int32_t x, std::int32_t from, std::int32_t to, const Paint& paint)
{
    const auto start = std::max(first, from >> 8);
    const auto stop = std::min(end, (to + 255) >> 8);
    const auto stride = static_cast<std::size_t>(width);
    auto* column = rows + static_cast<std::size_t>(x);
    const auto blend = [&](std::int32_t row)
    {
        const auto covered = std::min(to, (row + 1) << 8) - std::max(from, row << 8);
        auto& pixel = column[static_cast<std::size_t>(row - first) * stride];
        pixel = over(pixel, paint, maskOf(covered));
    };
    // The rows it covers whole, between the one it enters part of and the one it leaves part of.
    const auto wholeFrom = std::max(start, (from + 255) >> 8), wholeTo = std::min(stop, to >> 8);
    if (paint.alpha != 255 || wholeFrom >= wholeTo)
    {
        for (auto row = start; row < stop; ++row)
        {
            const auto covered = std::min(to, (row + 1) << 8) - std::max(from, row << 8);
            auto& pixel = column[static_cast<std::size_t>(row - first) * stride];
            pixel =
                covered >= 256 && paint.alpha == 255 ? opaque(paint) : over(pixel, paint, maskOf(covered));
        }
        return;
    }
    for (auto row = start; row < wholeFrom; ++row)
        blend(row);
    const auto colour = opaque(paint);
    auto* pixel = column + static_cast<std::size_t>(wholeFrom - first) * stride;
    for (auto row = wholeFrom; row < wholeTo; ++row, pixel += stride)
        *pixel = colour;
    for (auto row = wholeTo; row < stop; ++row)
        blend(row);
}

} // namespace

Paint paint(double red, double green, double blue, double alpha)
{
    // cairo keeps a channel in 16 bits, pixman takes its top 8.
    const auto channel = [](double value)
    {
        return static_cast<std::uint8_t>(
            static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 65535.0)) >> 8);
    };
    return {channel(red), channel(green), channel(blue), channel(alpha)};
}

Scene::Scene(std::int32_t width, std::int32_t height) : width_(width), height_(height)
{
    // Edges are kept in 1/256 of a pixel in 32 bits.
    constexpr std::int32_t largest = 1 << 22;
    if (width < 1 || height < 1 || width > largest || height > largest)
        throw Error("cannot draw a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels (1 to " + std::to_string(largest) + " each way)");
}

void Scene::box(double left, double top, double right, double bottom, Paint paint)
{
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom) ||
        paint.alpha == 0)
        return;
    const Item item{Kind::box,
                    paint,
                    fixed(left, width_),
                    fixed(top, height_),
                    fixed(right, width_),
                    fixed(bottom, height_),
                    0,
                    nullptr,
                    0};
    if (item.left < item.right && item.top < item.bottom)
        items_.push_back(item);
}

void Scene::text(const plotfont::Line& line, double x, double baseline, Paint paint)
{
    if (!std::isfinite(x) || !std::isfinite(baseline) || paint.alpha == 0)
        return;
    const auto penX = static_cast<std::int32_t>(std::lround(std::clamp(x, -1e6, 1e6)));
    const auto penY = static_cast<std::int32_t>(std::lround(std::clamp(baseline, -1e6, 1e6)));
    for (const auto& placed : line.glyphs)
    {
        const auto& glyph = placed.glyph;
        const auto left = penX + placed.pen + glyph.left;
        const auto top = penY - glyph.top;
        if (glyph.width == 0 || glyph.rows == 0 || left >= width_ || top >= height_ ||
            left + glyph.width <= 0 || top + glyph.rows <= 0)
            continue;
        items_.push_back({Kind::mask, paint, left, top, left + glyph.width, top + glyph.rows, 0,
                          glyph.coverage, glyph.width});
    }
}

void Scene::mask(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t rows,
                 std::vector<std::uint8_t> coverage, Paint paint)
{
    if (width <= 0 || rows <= 0 || paint.alpha == 0 ||
        coverage.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(rows) || x >= width_ ||
        y >= height_ || x + width <= 0 || y + rows <= 0)
        return;
    masks_.push_back(std::move(coverage));
    items_.push_back({Kind::mask, paint, x, y, x + width, y + rows, 0, masks_.back().data(), width});
}

void Scene::columns(std::int32_t x, const std::vector<double>& spans, double clipTop, double clipBottom,
                    Paint paint)
{
    const auto count = static_cast<std::int32_t>(spans.size() / 2);
    if (count == 0 || paint.alpha == 0 || x < 0 || x + count > width_ || !std::isfinite(clipTop) ||
        !std::isfinite(clipBottom))
        return;
    const auto top = fixed(clipTop, height_), bottom = fixed(clipBottom, height_);
    const auto at = static_cast<std::int32_t>(spans_.size());
    std::int32_t highest = bottom, lowest = top;
    for (std::int32_t c = 0; c < count; ++c)
    {
        const double upper = spans[static_cast<std::size_t>(2 * c)];
        const double lower = spans[static_cast<std::size_t>(2 * c + 1)];
        std::int32_t from = 0, to = 0; // nothing
        if (std::isfinite(upper) && std::isfinite(lower))
        {
            from = std::max(fixed(upper, height_), top);
            to = std::min(fixed(lower, height_), bottom);
        }
        if (from >= to)
            from = to = 0;
        else
        {
            highest = std::min(highest, from);
            lowest = std::max(lowest, to);
        }
        spans_.push_back(from);
        spans_.push_back(to);
    }
    if (highest < lowest)
        items_.push_back(
            {Kind::strip, paint, x, highest >> 8, x + count, (lowest + 255) >> 8, at, nullptr, 0});
    else
        spans_.resize(static_cast<std::size_t>(at));
}

void Scene::paintRows(const Item& item, std::uint32_t* rows, std::int32_t first, std::int32_t end) const
{
    const auto width = static_cast<std::size_t>(width_);
    switch (item.kind)
    {
    case Kind::box:
    {
        const auto start = std::max(first, item.top >> 8);
        const auto stop = std::min(end, (item.bottom + 255) >> 8);
        const auto fromX = item.left >> 8, toX = (item.right + 255) >> 8;
        const auto colour = opaque(item.paint);
        for (auto row = start; row < stop; ++row)
        {
            auto* pixels = rows + static_cast<std::size_t>(row - first) * width;
            const auto coveredY = std::min(item.bottom, (row + 1) << 8) - std::max(item.top, row << 8);
            // The last pixel composed: along the edge of a box, or a box that is not opaque, most pixels
            // are the same colour under the same coverage as the one before.
            std::uint32_t lastBelow = 0, lastMask = 256, lastResult = 0;
            for (auto x = fromX; x < toX; ++x)
            {
                const auto coveredX = std::min(item.right, (x + 1) << 8) - std::max(item.left, x << 8);
                if (coveredX >= 256 && coveredY >= 256 && item.paint.alpha == 255)
                {
                    // The run of whole pixels up to the last column, or the one before it.
                    const auto wholeTo = (item.right & 255) == 0 ? toX : toX - 1;
                    std::fill(pixels + x, pixels + wholeTo, colour);
                    x = wholeTo - 1;
                    continue;
                }
                const auto mask = maskOf((coveredX * coveredY) >> 8);
                if (pixels[x] != lastBelow || mask != lastMask)
                {
                    lastBelow = pixels[x];
                    lastMask = mask;
                    lastResult = over(lastBelow, item.paint, mask);
                }
                pixels[x] = lastResult;
            }
        }
        break;
    }
    case Kind::mask:
    {
        const auto start = std::max(first, item.top), stop = std::min(end, item.bottom);
        const auto fromX = std::max(0, item.left), toX = std::min(width_, item.right);
        for (auto row = start; row < stop; ++row)
        {
            auto* pixels = rows + static_cast<std::size_t>(row - first) * width;
            const auto* coverage = item.coverage + static_cast<std::size_t>(row - item.top) *
                                                       static_cast<std::size_t>(item.stride);
            for (auto x = fromX; x < toX; ++x)
                if (const std::uint32_t covered = coverage[x - item.left])
                    pixels[x] = over(pixels[x], item.paint, covered);
        }
        break;
    }
    case Kind::strip:
        for (auto x = item.left; x < item.right; ++x)
        {
            const auto at = static_cast<std::size_t>(item.spans + 2 * (x - item.left));
            if (spans_[at] < spans_[at + 1])
                paintColumn(rows, width_, first, end, x, spans_[at], spans_[at + 1], item.paint);
        }
        break;
    }
}

std::vector<std::uint8_t> Scene::png(unsigned threads) const
{
    // Each band's items, in the order they are painted.
    const auto bands = static_cast<std::size_t>((height_ + pngBandRows - 1) / pngBandRows);
    std::vector<std::vector<std::uint32_t>> inBand(bands);
    for (std::size_t i = 0; i < items_.size(); ++i)
    {
        const auto& item = items_[i];
        const auto top = item.kind == Kind::box ? item.top >> 8 : item.top;
        const auto bottom = item.kind == Kind::box ? (item.bottom + 255) >> 8 : item.bottom;
        const auto firstBand = static_cast<std::size_t>(std::max(0, top) / pngBandRows);
        const auto lastBand = static_cast<std::size_t>(std::min(height_ - 1, bottom - 1) / pngBandRows);
        for (auto band = firstBand; band <= lastBand && band < bands; ++band)
            inBand[band].push_back(static_cast<std::uint32_t>(i));
    }

    std::vector<PngBand> encoded(bands);
    // A share of the bands, one after the other in a buffer of a band and the row above it: a band
    // paints its own rows, and the row above is the last of the band before, kept from it when the
    // share painted that band too and painted again when not.
    const auto shares = std::min<std::size_t>(std::max(1u, threads), bands);
    const auto paintShare = [&](std::size_t share)
    {
        const auto width = static_cast<std::size_t>(width_);
        std::vector<std::uint32_t> buffer((1 + static_cast<std::size_t>(pngBandRows)) * width);
        PngBandEncoder encoder;
        const auto paintBand =
            [&](std::size_t band, std::int32_t first, std::int32_t end, std::uint32_t* rows)
        {
            std::fill(rows, rows + static_cast<std::size_t>(end - first) * width, white);
            for (const auto i : inBand[band])
                paintRows(items_[i], rows, first, end);
        };
        for (std::size_t band = share; band < bands; band += shares)
        {
            const auto first = static_cast<std::int32_t>(band) * pngBandRows;
            const auto end = std::min(height_, first + pngBandRows);
            if (band > 0)
            {
                if (shares == 1)
                    std::copy_n(buffer.data() + static_cast<std::size_t>(pngBandRows) * width, width,
                                buffer.data());
                else
                    paintBand(band - 1, first - 1, first, buffer.data());
            }
            paintBand(band, first, end, buffer.data() + width);
            RgbImage rows;
            rows.pixels = buffer.data() + width;
            rows.width = width_;
            rows.height = end - first;
            rows.stride = width;
            encoder.encode(rows, band > 0 ? buffer.data() : nullptr, band + 1 == bands, encoded[band]);
        }
    };
    // What a helper throws (out of memory) is thrown again here once all are done.
    runShares(shares, paintShare);
    return assemblePng(width_, height_, encoded);
}

} // namespace semhost::plotscene
