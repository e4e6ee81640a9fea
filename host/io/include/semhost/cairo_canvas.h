// A Painter on a cairo image surface: what `semhost render` paints its PNGs with. Part of the native
// host library (semhost_io), as it needs cairo and fontconfig.
//
// The module's calls are painted as a Direct2D-style target would: coordinates in pixels, lines of the
// given width centred on their path (so a 1-wide line on a whole coordinate covers two half pixels),
// text from the top left of its layout rectangle with the baseline one ascent below. The module's
// values are taken as they come, within what cairo can hold: colour channels are clamped to 0..1 (NaN
// to 0), coordinates to +-4194304, and a call with a non-finite coordinate, line width or font size
// paints nothing (a clip with one hides everything until its pop).
#pragma once

#include "semhost/drawing.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

struct _cairo;
struct _cairo_surface;
struct _cairo_font_face;

namespace semhost
{

// The font file fontconfig picks for a text format's family, weight, style and stretch. Throws Error
// when it finds none (a machine without fonts).
std::string resolveFontFile(const TextFormatSpec& format);

class CairoCanvas final : public Painter
{
public:
    // The largest width or height a canvas takes.
    static constexpr std::int32_t maximumSide = 16384;

    // A transparent image; throws Error for a side outside 1..maximumSide or when cairo fails.
    CairoCanvas(std::int32_t width, std::int32_t height);
    ~CairoCanvas() override;
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    // Sets every pixel to `color`, as the host's own panel under the module.
    void clear(const MpColor& color);

    void pushClip(const MpRect& rect) override;
    void popClip() override;
    void fillRectangle(const MpRect& rect, const MpColor& color) override;
    void drawLine(const MpPoint& from, const MpPoint& to, const MpColor& color, float width) override;
    // Throws Error when the format's family resolves to no font.
    void drawText(std::string_view utf8, const TextFormatSpec& format, const MpRect& layout,
                  const MpColor& color, std::int32_t options) override;

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

    // One pixel as straight (not premultiplied) 8-bit channels; all 0 outside the image.
    struct Pixel
    {
        std::uint8_t red = 0;
        std::uint8_t green = 0;
        std::uint8_t blue = 0;
        std::uint8_t alpha = 0;
    };
    Pixel pixel(std::int32_t x, std::int32_t y) const;

    // The image as PNG bytes (8-bit RGBA).
    std::string png() const;

private:
    _cairo_font_face* fontFace(const TextFormatSpec& format);
    void check() const;

    std::int32_t width_;
    std::int32_t height_;
    _cairo_surface* surface_ = nullptr;
    _cairo* cairo_ = nullptr;
    std::map<std::tuple<std::string, std::int32_t, std::int32_t, std::int32_t>, _cairo_font_face*> fonts_;
};

} // namespace semhost
