#include "plot_font.h"

#include "semhost/error.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <dlfcn.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace semhost::plotfont
{

namespace
{

// Read straight from its file: asking fontconfig for "sans-serif" would first make it read its whole
// configuration and font cache, which costs more than the render and the picture together. It is
// asked only on a machine where the file is elsewhere, and opened only then.
constexpr const char* fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// fontconfig's choice for "DejaVu Sans", or nothing.
std::string fontconfigFile()
{
    using Pattern = void;
    void* library = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return {};
    const auto bound = [&](const char* name) { return dlsym(library, name); };
    const auto init = reinterpret_cast<int (*)()>(bound("FcInit"));
    const auto parse = reinterpret_cast<Pattern* (*)(const unsigned char*)>(bound("FcNameParse"));
    const auto substitute = reinterpret_cast<int (*)(void*, Pattern*, int)>(bound("FcConfigSubstitute"));
    const auto defaults = reinterpret_cast<void (*)(Pattern*)>(bound("FcDefaultSubstitute"));
    const auto match = reinterpret_cast<Pattern* (*)(void*, Pattern*, int*)>(bound("FcFontMatch"));
    const auto getString = reinterpret_cast<int (*)(const Pattern*, const char*, int, unsigned char**)>(
        bound("FcPatternGetString"));
    const auto destroy = reinterpret_cast<void (*)(Pattern*)>(bound("FcPatternDestroy"));
    // Kept open: fontconfig keeps its configuration for the process.
    if (!init || !parse || !substitute || !defaults || !match || !getString || !destroy || init() == 0)
        return {};
    Pattern* wanted = parse(reinterpret_cast<const unsigned char*>("DejaVu Sans"));
    if (!wanted)
        return {};
    constexpr int matchPattern = 0; // FcMatchPattern
    substitute(nullptr, wanted, matchPattern);
    defaults(wanted);
    int result = 0;
    Pattern* found = match(nullptr, wanted, &result);
    destroy(wanted);
    std::string file;
    unsigned char* name = nullptr;
    constexpr int resultMatch = 0; // FcResultMatch
    if (found && getString(found, "file", 0, &name) == resultMatch && name)
        file = reinterpret_cast<const char*>(name);
    if (found)
        destroy(found);
    return file;
}

// One size of the font: its own scale on the face, and the glyphs rendered at it.
struct Size
{
    FT_Size size = nullptr;
    std::map<char32_t, Glyph> glyphs;
};

class Font
{
public:
    // Throws Error when there is no font.
    Font()
    {
        if (FT_Init_FreeType(&library_) != 0)
            throw Error("FreeType cannot start: out of memory");
        if (FT_New_Face(library_, fontFile, 0, &face_) != 0)
        {
            const auto elsewhere = fontconfigFile();
            if (elsewhere.empty() || FT_New_Face(library_, elsewhere.c_str(), 0, &face_) != 0)
            {
                FT_Done_FreeType(library_);
                throw Error("no font to label the plot with: neither " + std::string(fontFile) +
                            " nor a font fontconfig finds for \"DejaVu Sans\" (install fonts-dejavu-core)");
            }
        }
    }

    // Kept until the process ends, as the glyphs handed out are.
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    Line layOut(double size, std::string_view utf8)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        auto& scale = sized(size);
        Line line;
        for (std::size_t i = 0; i < utf8.size();)
        {
            const auto& glyph = glyphOf(scale, next(utf8, i));
            line.glyphs.push_back({&glyph, line.advance});
            line.advance += glyph.advance;
        }
        return line;
    }

private:
    // The character at `i`, moving `i` past it; U+FFFD for bytes that are not UTF-8.
    static char32_t next(std::string_view text, std::size_t& i)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t least = 0;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead < 0xE0)
            length = 2, least = 0x80;
        else if (lead >= 0xE0 && lead < 0xF0)
            length = 3, least = 0x800;
        else if (lead >= 0xF0 && lead < 0xF5)
            length = 4, least = 0x10000;
        bool valid = length != 0 && i + length <= text.size();
        char32_t code = length == 1 ? lead : lead & (0x3Fu >> length);
        for (std::size_t k = 1; valid && k < length; ++k)
        {
            const auto following = static_cast<unsigned char>(text[i + k]);
            valid = (following & 0xC0u) == 0x80u;
            code = (code << 6) | (following & 0x3Fu);
        }
        valid = valid && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        i += valid ? length : 1;
        return valid ? code : U'\uFFFD';
    }

    Size& sized(double pixels)
    {
        // As cairo asks FreeType for a size: 26.6 points at 72 dots per inch.
        const auto fixed = static_cast<FT_F26Dot6>(std::lround(pixels * 64.0));
        auto found = sizes_.find(fixed);
        if (found == sizes_.end())
        {
            Size made;
            if (FT_New_Size(face_, &made.size) != 0)
                throw Error("FreeType cannot make a font size: out of memory");
            FT_Activate_Size(made.size);
            if (FT_Set_Char_Size(face_, fixed, fixed, 72, 72) != 0)
                throw Error("FreeType cannot scale the plot's font to " + std::to_string(pixels) + " pixels");
            found = sizes_.emplace(fixed, std::move(made)).first;
        }
        FT_Activate_Size(found->second.size);
        return found->second;
    }

    const Glyph& glyphOf(Size& size, char32_t character)
    {
        if (const auto found = size.glyphs.find(character); found != size.glyphs.end())
            return found->second;
        Glyph made;
        // What cairo asks for grey antialiasing with slight hinting; the outline, never a bitmap strike.
        const auto index = FT_Get_Char_Index(face_, character);
        if (FT_Load_Glyph(face_, index, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) == 0)
        {
            FT_GlyphSlot slot = face_->glyph;
            made.advance = static_cast<std::int32_t>((slot->metrics.horiAdvance + 32) >> 6);
            if (FT_Render_Glyph(slot, FT_RENDER_MODE_LIGHT) == 0 &&
                slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)
            {
                const auto& bitmap = slot->bitmap;
                made.left = slot->bitmap_left;
                made.top = slot->bitmap_top;
                made.width = static_cast<std::int32_t>(bitmap.width);
                made.rows = static_cast<std::int32_t>(bitmap.rows);
                made.coverage.resize(static_cast<std::size_t>(made.width) *
                                     static_cast<std::size_t>(made.rows));
                for (std::int32_t row = 0; row < made.rows; ++row)
                    for (std::int32_t column = 0; column < made.width; ++column)
                        made.coverage[static_cast<std::size_t>(row * made.width + column)] =
                            bitmap.buffer[static_cast<std::ptrdiff_t>(row) * bitmap.pitch + column];
            }
        }
        // A glyph FreeType cannot render takes no room and shows nothing.
        return size.glyphs.emplace(character, std::move(made)).first->second;
    }

    std::mutex mutex_;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    std::map<FT_F26Dot6, Size> sizes_;
};

Font& font()
{
    // Made by the first caller (one that failed, for want of a font, is tried again by the next) and
    // never destroyed: a plot drawn on another thread may be using its glyphs while the process ends.
    static std::mutex making;
    static Font* made = nullptr;
    const std::lock_guard<std::mutex> lock(making);
    if (!made)
        made = new Font();
    return *made;
}

} // namespace

Line layOut(double size, std::string_view utf8)
{
    return font().layOut(size, utf8);
}

} // namespace semhost::plotfont
