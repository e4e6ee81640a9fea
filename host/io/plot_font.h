// The plot's one font (semhost_plot): DejaVu Sans, each glyph rendered with grey antialiasing and
// slight hinting (as fontconfig's default configuration draws text), and laid out as cairo lays out
// text with hinted metrics: advances rounded to whole pixels, glyphs at whole pixels, no kerning.
// The glyphs of ASCII at the sizes the plot uses are rendered once, while building, into a table of
// the library (plot_glyph_table.h); FreeType renders the rest, loaded with the first of them.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace semhost::plotfont
{

// The sizes of the plot's text, in pixels: the legend's, a lane's label, the values and times along
// the axes, a "static from" note, the sample numbers under the times.
inline constexpr double legendSize = 13;
inline constexpr double laneLabelSize = 12;
inline constexpr double axisSize = 11;
inline constexpr double noteSize = 10;
inline constexpr double sampleSize = 9.5;
inline constexpr std::array<double, 5> tableSizes{legendSize, laneLabelSize, axisSize, noteSize, sampleSize};
// The characters in the table: U+0000 to U+007F.
inline constexpr char32_t tableCharacters = 128;

// As FreeType is asked for a size: 26.6 fixed point, 64ths of a pixel (at 72 dots per inch).
inline std::int64_t fixedSize(double pixels)
{
    return std::lround(pixels * 64.0);
}

struct Glyph
{
    std::int32_t left = 0; // from the pen to the bitmap's first column
    std::int32_t top = 0;  // from the baseline up to the bitmap's first row
    std::int32_t width = 0;
    std::int32_t rows = 0;
    std::int32_t advance = 0;               // whole pixels
    const std::uint8_t* coverage = nullptr; // rows of `width`, 0 (none) to 255 (whole)
};

// A glyph of a line and its pen position, in whole pixels from the line's start.
struct Placed
{
    Glyph glyph;
    std::int32_t pen;
};

struct Line
{
    std::vector<Placed> glyphs;
    std::int32_t advance = 0; // the whole line's, in pixels
};

// `utf8` at `size` pixels (bytes that are not UTF-8 as U+FFFD). Any thread may call it; the glyphs'
// coverage stays valid until the process ends. Throws Error when a character outside the table needs
// FreeType or the font and there is neither.
Line layOut(double size, std::string_view utf8);

} // namespace semhost::plotfont
