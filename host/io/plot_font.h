// The plot's one font (semhost_plot): DejaVu Sans through FreeType, each glyph rendered once per size
// with grey antialiasing and slight hinting (as fontconfig's default configuration draws text), and
// laid out as cairo lays out text with hinted metrics: advances rounded to whole pixels, glyphs at
// whole pixels, no kerning.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace semhost::plotfont
{

struct Glyph
{
    std::int32_t left = 0; // from the pen to the bitmap's first column
    std::int32_t top = 0;  // from the baseline up to the bitmap's first row
    std::int32_t width = 0;
    std::int32_t rows = 0;
    std::int32_t advance = 0;           // whole pixels
    std::vector<std::uint8_t> coverage; // rows of `width`, 0 (none) to 255 (whole)
};

// A glyph of a line and its pen position, in whole pixels from the line's start.
struct Placed
{
    const Glyph* glyph;
    std::int32_t pen;
};

struct Line
{
    std::vector<Placed> glyphs;
    std::int32_t advance = 0; // the whole line's, in pixels
};

// `utf8` at `size` pixels (bytes that are not UTF-8 as U+FFFD). The font is loaded by the first call,
// from its file where Debian puts it or else where fontconfig finds it, and each glyph is rendered
// once. Any thread may call it; the glyphs stay valid until the process ends. Throws Error when there
// is no font.
Line layOut(double size, std::string_view utf8);

} // namespace semhost::plotfont
