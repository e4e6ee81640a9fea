// The glyphs of the plot's font rendered while building (plot_glyph_table, the build's tool, writes
// their definitions): a row of tableCharacters per size of tableSizes, each glyph's coverage at
// `offset` in one array. Offsets rather than pointers, so that the table is read-only data the dynamic
// linker never touches.
#pragma once

#include "plot_font.h"

#include <cstdint>

namespace semhost::plotfont::table
{

struct Entry
{
    std::int16_t left, top;
    std::uint16_t width, rows, advance;
    std::uint32_t offset;
};

extern const Entry glyphs[tableSizes.size()][tableCharacters];
extern const std::uint8_t coverage[];

} // namespace semhost::plotfont::table
