/*
 * Draws rectangles, lines and text with cairo on an in-memory ARGB32 image and reads it back as
 * single pixels or as PNG bytes. The drawing calls bring the caller's floats into a range cairo
 * can take, draw, and then run check(), because cairo keeps its first error and ignores later
 * drawing. Text goes through fontconfig to a font with a file behind it, whose cairo face stays
 * cached until the canvas is destroyed. Clips nest on cairo's save and restore stack, so popClip()
 * needs an earlier pushClip().
 */
#include "semhost/cairo_canvas.h"

#include "semhost/error.h"
#include "semhost/utf.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace semhost
{

namespace
{

// Beyond this cairo's fixed-point coordinates overflow; far beyond any canvas side.
constexpr double coordinateLimit = 4194304.0;

// The drawing calls ask this before coordinate(), whose std::clamp would let a NaN through to
// cairo.
bool finite(const MpRect& rect)
{
    return std::isfinite(rect.left) && std::isfinite(rect.top) && std::isfinite(rect.right) &&
           std::isfinite(rect.bottom);
}

bool finite(const MpPoint& point)
{
    return std::isfinite(point.x) && std::isfinite(point.y);
}

// Expects a number that is not NaN; 1e9, for example, comes out as 4194304.
double coordinate(float value)
{
    return std::clamp(static_cast<double>(value), -coordinateLimit, coordinateLimit);
}

// Keeps a colour channel within 0 to 1, so 1.5 becomes 1.0. NaN is tested first because std::clamp
// would return it unchanged.
double channel(float value)
{
    return std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), 0.0, 1.0);
}

void setColor(cairo_t* cairo, const MpColor& color)
{
    cairo_set_source_rgba(cairo, channel(color.red), channel(color.green), channel(color.blue),
                          channel(color.alpha));
}

// A rectangle from its edges, which need not be in order: an inverted one is empty, as in Direct2D.
void addRectangle(cairo_t* cairo, const MpRect& rect)
{
    // Right and bottom are raised to at least left and top: edges of 10 and 4 give 10 and 10, so a
    // width of 0 rather than a negative one, which cairo would draw.
    const double left = coordinate(rect.left);
    const double top = coordinate(rect.top);
    const double right = std::max(left, coordinate(rect.right));
    const double bottom = std::max(top, coordinate(rect.bottom));
    cairo_rectangle(cairo, left, top, right - left, bottom - top);
}

// cairo refuses text that is not UTF-8 and then stops drawing altogether; a module's bytes are any
// bytes, so every malformed sequence (and a NUL, which would end the text) becomes U+FFFD.
std::string wellFormedUtf8(std::string_view bytes)
{
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string text;
    // A first estimate only, since a replaced byte grows to three.
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size())
    {
        const auto found = codePointAt(bytes, i);
        if (found.length != 0 && found.code != 0)
        {
            text.append(bytes.substr(i, found.length));
            i += found.length;
        }
        else
        {
            text += replacement;
            // Only one byte is skipped, so that a good sequence directly after a bad byte is still
            // found: "A", 0xFF, "B" becomes "A", U+FFFD, "B".
            ++i;
        }
    }
    return text;
}

// DirectWrite's stretch 1..9 as fontconfig widths.
int fontconfigWidth(std::int32_t stretch)
{
    static constexpr int widths[] = {
        FC_WIDTH_ULTRACONDENSED, FC_WIDTH_EXTRACONDENSED, FC_WIDTH_CONDENSED,
        FC_WIDTH_SEMICONDENSED,  FC_WIDTH_NORMAL,         FC_WIDTH_SEMIEXPANDED,
        FC_WIDTH_EXPANDED,       FC_WIDTH_EXTRAEXPANDED,  FC_WIDTH_ULTRAEXPANDED};
    // Values outside the range take the nearest end: 0 gives the first entry and 12 the last,
    // while 5 gives the normal width.
    return widths[std::clamp(stretch, 1, 9) - 1];
}

int fontconfigSlant(std::int32_t style)
{
    switch (style)
    {
    case gmpi_gui_api::MP_FONT_STYLE_OBLIQUE:
        return FC_SLANT_OBLIQUE;
    case gmpi_gui_api::MP_FONT_STYLE_ITALIC:
        return FC_SLANT_ITALIC;
    default:
        return FC_SLANT_ROMAN;
    }
}

struct PatternDeleter
{
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// fontconfig (2.14) loses a few hundred bytes while it parses its configuration. Loading that once,
// up front and with the leak checker looking away, keeps it out of the sanitizer build's reports
// while every later fontconfig call stays checked.
void loadFontconfig()
{
    // The result is remembered either way: after one failed load, later calls throw without trying
    // again.
    static const bool loaded = []
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler notTracked;
#endif
        return FcInit() == FcTrue;
    }();
    if (!loaded)
        throw Error("fontconfig cannot load its configuration");
}

// fontconfig's best match for the format, with a file behind it.
Pattern matchFont(const TextFormatSpec& format)
{
    loadFontconfig();
    Pattern wanted(FcPatternCreate());
    if (!wanted)
        throw Error("fontconfig cannot make a pattern");
    FcPatternAddString(wanted.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(format.fontFamily.c_str()));
    // Fontconfig has its own weight scale, on which OpenType's 400 is 80.
    FcPatternAddInteger(wanted.get(), FC_WEIGHT, FcWeightFromOpenType(std::clamp(format.weight, 1, 1000)));
    FcPatternAddInteger(wanted.get(), FC_SLANT, fontconfigSlant(format.style));
    FcPatternAddInteger(wanted.get(), FC_WIDTH, fontconfigWidth(format.stretch));
    // FcFontMatch expects both substitutions to have run: the first applies the configured rules
    // such as family aliases, the second fills in what the pattern leaves unset.
    FcConfigSubstitute(nullptr, wanted.get(), FcMatchPattern);
    FcDefaultSubstitute(wanted.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, wanted.get(), &result));
    FcChar8* file = nullptr;
    // An unknown family does not end here, as fontconfig then offers its closest font. The lookup
    // also assures callers that FC_FILE is present.
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
        throw Error("no font found for the family '" + format.fontFamily +
                    "': fontconfig knows no fonts (install fonts-dejavu-core)");
    return match;
}

} // namespace

// The file name belongs to the pattern, so it is copied into the returned string before the
// pattern is freed. The lookup needs no test because matchFont() has already made it.
std::string resolveFontFile(const TextFormatSpec& format)
{
    const Pattern match = matchFont(format);
    FcChar8* file = nullptr;
    FcPatternGetString(match.get(), FC_FILE, 0, &file);
    return reinterpret_cast<const char*>(file);
}

CairoCanvas::CairoCanvas(std::int32_t width, std::int32_t height) : width_(width), height_(height)
{
    if (width < 1 || height < 1 || width > maximumSide || height > maximumSide)
        throw Error("bad canvas size " + std::to_string(width) + "x" + std::to_string(height) + " (1 to " +
                    std::to_string(maximumSide) + " pixels each way)");
    // Cairo reports failure through the surface's status, not through a null pointer.
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
    {
        // Read before the destroy, after which the surface can no longer be asked.
        const std::string reason = cairo_status_to_string(cairo_surface_status(surface_));
        cairo_surface_destroy(surface_);
        throw Error("cairo cannot make a " + std::to_string(width) + "x" + std::to_string(height) +
                    " image: " + reason);
    }
    cairo_ = cairo_create(surface_);
    check();
}

// The context holds its own reference to the surface, so both are released, along with the one
// reference kept for each cached face.
CairoCanvas::~CairoCanvas()
{
    for (auto& [key, face] : fonts_)
        cairo_font_face_destroy(face);
    cairo_destroy(cairo_);
    cairo_surface_destroy(surface_);
}

// A cairo error stays in the context for good, so once this has thrown, later calls that reach it
// throw too.
void CairoCanvas::check() const
{
    const cairo_status_t status = cairo_status(cairo_);
    if (status != CAIRO_STATUS_SUCCESS)
        throw Error(std::string("cairo: ") + cairo_status_to_string(status));
}

void CairoCanvas::clear(const MpColor& color)
{
    cairo_save(cairo_);
    // SOURCE replaces the pixels, alpha included; the default operator would blend a translucent
    // colour over the old picture. The paint still keeps to the current clip.
    cairo_set_operator(cairo_, CAIRO_OPERATOR_SOURCE);
    setColor(cairo_, color);
    cairo_paint(cairo_);
    cairo_restore(cairo_);
    check();
}

void CairoCanvas::pushClip(const MpRect& rect)
{
    // Saved even for a rectangle that is not finite, so that the matching popClip() stays
    // balanced; the empty rectangle then hides everything until that pop. A new clip can only
    // narrow the one around it.
    cairo_save(cairo_);
    if (finite(rect))
        addRectangle(cairo_, rect);
    else
        cairo_rectangle(cairo_, 0.0, 0.0, 0.0, 0.0);
    cairo_clip(cairo_);
    check();
}

void CairoCanvas::popClip()
{
    // Without a matching save cairo enters an error state, which check() throws and the canvas
    // does not recover from.
    cairo_restore(cairo_);
    check();
}

void CairoCanvas::fillRectangle(const MpRect& rect, const MpColor& color)
{
    if (!finite(rect))
        return;
    setColor(cairo_, color);
    addRectangle(cairo_, rect);
    // Filling also empties the path, so the next shape starts afresh.
    cairo_fill(cairo_);
    check();
}

void CairoCanvas::drawLine(const MpPoint& from, const MpPoint& to, const MpColor& color, float width)
{
    // A width of zero or less, or any value that is not finite, draws nothing and is no error.
    if (!finite(from) || !finite(to) || !std::isfinite(width) || width <= 0.0f)
        return;
    setColor(cairo_, color);
    cairo_set_line_width(cairo_, std::min(static_cast<double>(width), coordinateLimit));
    cairo_move_to(cairo_, coordinate(from.x), coordinate(from.y));
    cairo_line_to(cairo_, coordinate(to.x), coordinate(to.y));
    cairo_stroke(cairo_);
    check();
}

void CairoCanvas::drawText(std::string_view utf8, const TextFormatSpec& format, const MpRect& layout,
                           const MpColor& color, std::int32_t options)
{
    if (!finite(layout) || !std::isfinite(format.size) || format.size <= 0.0f)
        return;
    // The font and the text are prepared before cairo_save, so that a throw from either leaves the
    // save stack as it was.
    cairo_font_face_t* face = fontFace(format);
    const std::string text = wellFormedUtf8(utf8);
    cairo_save(cairo_);
    if ((options & gmpi_gui_api::MP_DRAW_TEXT_OPTIONS_CLIP) != 0)
    {
        addRectangle(cairo_, layout);
        cairo_clip(cairo_);
    }
    cairo_set_font_face(cairo_, face);
    cairo_set_font_size(cairo_, std::min(static_cast<double>(format.size), coordinateLimit));
    cairo_font_extents_t extents;
    cairo_font_extents(cairo_, &extents);
    setColor(cairo_, color);
    // Cairo places text by its baseline, the layout by its top: a top of 20 and an ascent of 12
    // put the baseline at 32. The text is one unwrapped line, and the right and bottom edges
    // matter only when clipping.
    cairo_move_to(cairo_, coordinate(layout.left), coordinate(layout.top) + extents.ascent);
    cairo_show_text(cairo_, text.c_str());
    cairo_restore(cairo_);
    check();
}

cairo_font_face_t* CairoCanvas::fontFace(const TextFormatSpec& format)
{
    // The size is not part of the key because drawText() sets it on the context, so one face
    // serves every size.
    const auto key = std::make_tuple(format.fontFamily, format.weight, format.style, format.stretch);
    if (const auto found = fonts_.find(key); found != fonts_.end())
        return found->second;
    const Pattern match = matchFont(format);
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match.get());
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS)
    {
        cairo_font_face_destroy(face);
        throw Error("cairo cannot use the font of the family '" + format.fontFamily + "'");
    }
    // The cache keeps the only reference taken here; callers borrow the pointer and must not
    // destroy it.
    fonts_.emplace(key, face);
    return face;
}

CairoCanvas::Pixel CairoCanvas::pixel(std::int32_t x, std::int32_t y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return {};
    // Finishes pending drawing before the memory is read directly.
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    std::uint32_t argb = 0;
    // Rows are stride bytes apart, which may exceed four times the width. Each pixel is a 32-bit
    // word in native byte order with alpha in the top byte.
    std::memcpy(&argb, data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4,
                sizeof argb);
    const auto alpha = static_cast<std::uint8_t>(argb >> 24);
    // cairo keeps colours premultiplied by alpha.
    const auto straight = [&](int shift) -> std::uint8_t
    {
        // Undone with rounding: alpha 128 and a stored 64 give (64 * 255 + 64) / 128 = 128. Alpha
        // 0 has no colour to recover and would divide by zero.
        const unsigned premultiplied = (argb >> shift) & 0xFFu;
        return alpha == 0
                   ? 0
                   : static_cast<std::uint8_t>(std::min(255u, (premultiplied * 255u + alpha / 2u) / alpha));
    };
    return {straight(16), straight(8), straight(0), alpha};
}

std::string CairoCanvas::png() const
{
    std::string bytes;
    // Cairo hands over the encoded image in pieces, each appended to the string behind the
    // closure.
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t
    {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_flush(surface_);
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface_, append, &bytes);
    if (status != CAIRO_STATUS_SUCCESS)
        throw Error(std::string("cairo cannot encode the PNG: ") + cairo_status_to_string(status));
    return bytes;
}

} // namespace semhost
