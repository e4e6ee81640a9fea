// What a plot is painted from (semhost_plot): boxes, masks (glyphs, lines) and strips of columns in
// the order they are painted over a white ground, kept as a list and rasterised a band of rows at a time
// straight into the PNG encoder, so that the picture never exists whole. A plot is all axis-aligned boxes and
// text: every edge is antialiased as cairo's image surfaces do it, to 1/256 of a pixel, and colours
// are put over what is there as pixman composes them.
#pragma once

#include "plot_font.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace semhost::plotscene
{

// A colour, 8 bits a channel (not premultiplied), and its opacity.
struct Paint
{
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// As cairo turns channels of 0..1 into 8 bits.
Paint paint(double red, double green, double blue, double alpha = 1.0);

class Scene
{
public:
    // Throws Error for a side outside 1..2^22.
    Scene(std::int32_t width, std::int32_t height);

    // The box between its edges, in pixels from the image's top left (pixel x covers [x, x + 1)). An
    // empty box, or one with an edge that is not finite, paints nothing.
    void box(double left, double top, double right, double bottom, Paint paint);

    // A line of glyphs with its pen at (x, baseline): each glyph at the whole pixel nearest its pen.
    void text(const plotfont::Line& line, double x, double baseline, Paint paint);

    // `paint` through a mask of `width` x `rows` coverages (0 none to 255 whole, row after row) with
    // its top left pixel at (x, y); the scene keeps the mask.
    void mask(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t rows,
              std::vector<std::uint8_t> coverage, Paint paint);

    // One box per column from `x` on, each one pixel wide between its spans' two edges (upper, then
    // lower: a column with the upper edge at or below the lower paints nothing), clipped to the rows
    // between `clipTop` and `clipBottom`: a lane's signal.
    void columns(std::int32_t x, const std::vector<double>& spans, double clipTop, double clipBottom,
                 Paint paint);

    // The picture as a PNG file's bytes (8-bit RGB), its bands encoded on up to `threads` threads.
    std::vector<std::uint8_t> png(unsigned threads = 1) const;

private:
    enum class Kind : std::uint8_t
    {
        box,
        mask,
        strip
    };
    // What an item covers: a box's edges in 1/256 of a pixel; a mask's and a strip's columns in whole
    // pixels, its rows from `top` to `bottom` and its columns from `left` to `right`.
    struct Item
    {
        Kind kind;
        Paint paint;
        std::int32_t left, top, right, bottom;
        std::int32_t spans;           // a strip's first column in spans_
        const std::uint8_t* coverage; // a mask's first row (a glyph's, or one of masks_)
        std::int32_t stride;          // a mask's row length
    };

    // Paints what `item` covers of the rows [first, end), held in `rows`.
    void paintRows(const Item& item, std::uint32_t* rows, std::int32_t first, std::int32_t end) const;

    std::int32_t width_, height_;
    std::vector<Item> items_;
    std::vector<std::int32_t> spans_; // strips' columns: upper and lower edge, in 1/256 of a pixel
    std::vector<std::vector<std::uint8_t>> masks_; // the masks given to mask()
};

} // namespace semhost::plotscene
