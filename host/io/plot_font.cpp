#include "plot_font.h"

#include "plot_freetype.h"
#include "plot_glyph_table.h"

#include "semhost/utf.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace semhost::plotfont
{

namespace
{

// The character at `i`, moving `i` past it; U+FFFD for bytes that are not UTF-8.
char32_t next(std::string_view text, std::size_t& i)
{
    const auto found = codePointAt(text, i);
    i += found.length != 0 ? found.length : 1;
    return found.length != 0 ? found.code : U'\uFFFD';
}

// The glyphs outside the table, each rendered once by FreeType, loaded with the first of them.
class Rest
{
public:
    Glyph glyph(std::int64_t size, char32_t character)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        auto found = glyphs_.find({size, character});
        if (found == glyphs_.end())
        {
            // A font that could not be made (no FreeType, no font) is tried again by the next caller.
            if (!font_)
                font_ = std::make_unique<FreeTypeFont>();
            found = glyphs_.emplace(std::pair{size, character}, font_->render(size, character)).first;
        }
        const auto& made = found->second;
        return {made.left, made.top, made.width, made.rows, made.advance, made.coverage.data()};
    }

private:
    std::mutex mutex_;
    std::unique_ptr<FreeTypeFont> font_;
    std::map<std::pair<std::int64_t, char32_t>, Rendered> glyphs_; // nodes: their coverage never moves
};

Rest& rest()
{
    // Never destroyed: a plot drawn on another thread may be using its glyphs while the process ends.
    static auto* made = new Rest();
    return *made;
}

// The table's row for `size`, or -1.
int tableRow(std::int64_t size)
{
    for (std::size_t row = 0; row < tableSizes.size(); ++row)
        if (fixedSize(tableSizes[row]) == size)
            return static_cast<int>(row);
    return -1;
}

} // namespace

Line layOut(double size, std::string_view utf8)
{
    const auto fixed = fixedSize(size);
    const auto row = tableRow(fixed);
    Line line;
    line.glyphs.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();)
    {
        const auto character = next(utf8, i);
        Glyph glyph;
        if (row >= 0 && character < tableCharacters)
        {
            const auto& entry = table::glyphs[row][character];
            glyph = {entry.left, entry.top,     entry.width,
                     entry.rows, entry.advance, table::coverage + entry.offset};
        }
        else
            glyph = rest().glyph(fixed, character);
        line.glyphs.push_back({glyph, line.advance});
        line.advance += glyph.advance;
    }
    return line;
}

} // namespace semhost::plotfont
