// FreeType's part of the plot's font: DejaVu Sans read from its file and rendered by the process's
// libfreetype.so.6, opened by the first font made, so that a plot whose text is all in the glyph
// table never loads FreeType and the libraries under it. The table itself is rendered by this code
// while building, so that a glyph is the same whichever way it comes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace semhost::plotfont
{

struct Rendered
{
    std::int32_t left = 0, top = 0, width = 0, rows = 0, advance = 0;
    std::vector<std::uint8_t> coverage; // rows of `width`
};

class FreeTypeFont
{
public:
    // Throws Error when FreeType cannot be loaded or there is no font.
    FreeTypeFont();
    ~FreeTypeFont();
    FreeTypeFont(const FreeTypeFont&) = delete;
    FreeTypeFont& operator=(const FreeTypeFont&) = delete;

    // `character` at `size` (64ths of a pixel). A glyph FreeType cannot render takes no room and
    // shows nothing. Throws Error for a size FreeType cannot scale to.
    Rendered render(std::int64_t size, char32_t character);

private:
    struct Face;
    std::unique_ptr<Face> face_;
};

} // namespace semhost::plotfont
