/*
 * Turns a character and a size into a grey coverage bitmap through FreeType, whose functions are
 * looked up at run time. Constructing the font loads the library, binds its functions and opens
 * one face, from a fixed path or else from the file fontconfig names; render then works on that
 * face. The face's active size and its single glyph slot are state shared between renders, so
 * calls must not overlap: Rest in plot_font.cpp makes them under its mutex.
 */
#include "plot_freetype.h"

#include "semhost/error.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <dlfcn.h>

#include <string>

namespace semhost::plotfont
{

namespace
{

// Read straight from its file: asking fontconfig for "sans-serif" would first make it read its whole
// configuration and font cache, which costs more than the render and the picture together. It is
// asked only on a machine where the file is elsewhere, and opened only then.
constexpr const char* fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Its soname since FreeType 2.0: the one binary interface the headers describe.
constexpr const char* freetypeLibrary = "libfreetype.so.6";

// The pointer type is deduced from `function`, so the cast follows the type that variable was
// declared with. False when the library has no such symbol, which leaves `function` null.
template <class Function>
bool bind(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// fontconfig's choice for "DejaVu Sans", or nothing.
std::string fontconfigFile()
{
    using Pattern = void;
    // An empty result, here and below, tells the constructor that fontconfig has no file to offer.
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
    // Fontconfig expects a pattern to go through both substitutions before it is matched: first
    // the configuration's rules, then defaults for whatever is still unset.
    substitute(nullptr, wanted, matchPattern);
    defaults(wanted);
    int result = 0;
    Pattern* found = match(nullptr, wanted, &result);
    destroy(wanted);
    std::string file;
    unsigned char* name = nullptr;
    constexpr int resultMatch = 0; // FcResultMatch
    // `name` points into `found`, so the path is copied before the pattern is destroyed.
    if (found && getString(found, "file", 0, &name) == resultMatch && name)
        file = reinterpret_cast<const char*>(name);
    if (found)
        destroy(found);
    return file;
}

} // namespace

// The FreeType functions in use and the objects made with them. The decltypes take the signatures
// from the headers without calling the functions directly, so nothing here needs linking against
// FreeType.
struct FreeTypeFont::Face
{
    decltype(&::FT_Init_FreeType) initFreeType = nullptr;
    decltype(&::FT_Done_FreeType) doneFreeType = nullptr;
    decltype(&::FT_New_Face) newFace = nullptr;
    decltype(&::FT_New_Size) newSize = nullptr;
    decltype(&::FT_Activate_Size) activateSize = nullptr;
    decltype(&::FT_Set_Char_Size) setCharSize = nullptr;
    decltype(&::FT_Get_Char_Index) charIndex = nullptr;
    decltype(&::FT_Load_Glyph) loadGlyph = nullptr;
    decltype(&::FT_Render_Glyph) renderGlyph = nullptr;

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::map<std::int64_t, FT_Size> sizes; // each its own scale on the face
};

FreeTypeFont::FreeTypeFont() : face_(std::make_unique<Face>())
{
    auto& f = *face_;
    // Kept open for the rest of the process, as the font is.
    void* library = dlopen(freetypeLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        // dlerror may return null, and a string must not be built from a null pointer.
        const char* reason = dlerror();
        throw Error(std::string("cannot load ") + freetypeLibrary + " to label the plot (" +
                    (reason ? reason : "no reason given") + "; install libfreetype6)");
    }
    if (!bind(library, "FT_Init_FreeType", f.initFreeType) ||
        !bind(library, "FT_Done_FreeType", f.doneFreeType) || !bind(library, "FT_New_Face", f.newFace) ||
        !bind(library, "FT_New_Size", f.newSize) || !bind(library, "FT_Activate_Size", f.activateSize) ||
        !bind(library, "FT_Set_Char_Size", f.setCharSize) ||
        !bind(library, "FT_Get_Char_Index", f.charIndex) || !bind(library, "FT_Load_Glyph", f.loadGlyph) ||
        !bind(library, "FT_Render_Glyph", f.renderGlyph))
        throw Error(std::string(freetypeLibrary) + " lacks a function semhost uses");
    if (f.initFreeType(&f.library) != 0)
        throw Error("FreeType cannot start: out of memory");
    if (f.newFace(f.library, fontFile, 0, &f.face) != 0)
    {
        const auto elsewhere = fontconfigFile();
        if (elsewhere.empty() || f.newFace(f.library, elsewhere.c_str(), 0, &f.face) != 0)
        {
            // A constructor that throws never gets its destructor run, so the library object is
            // released here by hand.
            f.doneFreeType(f.library);
            throw Error("no font to label the plot with: neither " + std::string(fontFile) +
                        " nor a font fontconfig finds for \"DejaVu Sans\" (install fonts-dejavu-core)");
        }
    }
}

FreeTypeFont::~FreeTypeFont()
{
    // Releases the face and its sizes too, as FreeType's library object owns what was made from
    // it.
    face_->doneFreeType(face_->library);
}

// Finds or makes the FreeType size, loads the glyph's outline, then renders and copies it. A glyph
// that cannot be loaded comes back empty, with no advance; a missing font size throws instead.
Rendered FreeTypeFont::render(std::int64_t size, char32_t character)
{
    auto& f = *face_;
    auto found = f.sizes.find(size);
    if (found == f.sizes.end())
    {
        FT_Size made = nullptr;
        if (f.newSize(f.face, &made) != 0)
            throw Error("FreeType cannot make a font size: out of memory");
        // FT_Set_Char_Size changes the face's active size, and a new size is not active by itself.
        // Without this the scale would go to the size used before.
        f.activateSize(made);
        // As cairo asks FreeType for a size: 26.6 points at 72 dots per inch.
        const auto fixed = static_cast<FT_F26Dot6>(size);
        if (f.setCharSize(f.face, fixed, fixed, 72, 72) != 0)
            throw Error("FreeType cannot scale the plot's font to " +
                        std::to_string(static_cast<double>(size) / 64.0) + " pixels");
        found = f.sizes.emplace(size, made).first;
    }
    // Needed for a size found in the map as well, since the last render may have left another one
    // active.
    f.activateSize(found->second);

    Rendered made;
    // What cairo asks for grey antialiasing with slight hinting; the outline, never a bitmap strike.
    const auto index = f.charIndex(f.face, character);
    // A character the font lacks has index 0, which loads the font's missing-glyph shape.
    if (f.loadGlyph(f.face, index, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0)
        return made;
    FT_GlyphSlot slot = f.face->glyph;
    // Rounds 64ths to the nearest pixel: 480 (7.5 pixels) gives 512 >> 6 = 8, and 470 gives 502 >>
    // 6 = 7. Set before rendering, so a glyph without a usable bitmap still takes up its width in
    // the line.
    made.advance = static_cast<std::int32_t>((slot->metrics.horiAdvance + 32) >> 6);
    if (f.renderGlyph(slot, FT_RENDER_MODE_LIGHT) != 0 || slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return made;
    const auto& bitmap = slot->bitmap;
    made.left = slot->bitmap_left;
    made.top = slot->bitmap_top;
    made.width = static_cast<std::int32_t>(bitmap.width);
    made.rows = static_cast<std::int32_t>(bitmap.rows);
    // The copy is needed because the next load reuses the slot. Rows are packed without padding,
    // while the source steps by `pitch`: with width 5 and pitch 8, row 2, column 3 goes from 19 to
    // 13. A blank glyph such as a space has no pixels and leaves this empty.
    made.coverage.resize(static_cast<std::size_t>(made.width) * static_cast<std::size_t>(made.rows));
    for (std::int32_t row = 0; row < made.rows; ++row)
        for (std::int32_t column = 0; column < made.width; ++column)
            made.coverage[static_cast<std::size_t>(row * made.width + column)] =
                bitmap.buffer[static_cast<std::ptrdiff_t>(row) * bitmap.pitch + column];
    return made;
}

} // namespace semhost::plotfont
