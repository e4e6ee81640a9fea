// The cairo canvas under the hatch display: what a PNG of `semhost render` shows, pixel by pixel; and
// the plots of `semhost patch` as their PNGs read back.
#include "host_test_support.h"

#include "semhost/cairo_canvas.h"
#include "semhost/drawing.h"
#include "semhost/error.h"
#include "semhost/pack.h"
#include "semhost/plot.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using semhost::CairoCanvas;

// Constructed on the first call and handed out by reference afterwards, so the tests that draw
// share one pack. If the constructor throws, the next call tries again.
semhost::Pack& guiPack()
{
    static semhost::Pack pack(hosttest::binDir() / "WQ-GUI.sem");
    return pack;
}

// Channels are fractions of one with alpha last. The pins want alpha first, and hatch() does that
// reordering.
struct Colour
{
    float red, green, blue, alpha;
};

// The hatch's pins in their order: fine, coarse and background colour as alpha, red, green, blue.
semhost::DrawRequest hatch(std::int32_t width, std::int32_t height, Colour fine, Colour coarse, Colour back,
                           std::int32_t showSize = 1)
{
    semhost::DrawRequest request;
    request.width = width;
    request.height = height;
    // Pins are numbered by position: 0 to 3 take the fine colour, 4 to 7 the coarse, 8 to 11 the
    // background. The counter is then 12, the pin showSize goes to, so the order of both loops
    // matters.
    std::int32_t pin = 0;
    for (const Colour& colour : {fine, coarse, back})
        for (const float channel : {colour.alpha, colour.red, colour.green, colour.blue})
            request.sets[pin++] = semhost::floatBytes(channel);
    request.sets[pin] = semhost::intBytes(showSize);
    return request;
}

::testing::AssertionResult near(const CairoCanvas& canvas, int x, int y, CairoCanvas::Pixel expected)
{
    const auto got = canvas.pixel(x, y);
    // Two steps of slack per channel absorb rounding: half of 255 may come out as 127 or 128. The
    // parameters are int, so a negative difference does not wrap.
    const auto close = [](int a, int b) { return std::abs(a - b) <= 2; };
    if (close(got.red, expected.red) && close(got.green, expected.green) && close(got.blue, expected.blue) &&
        close(got.alpha, expected.alpha))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << int(got.red) << "," << int(got.green) << ","
           << int(got.blue) << "," << int(got.alpha) << ", expected " << int(expected.red) << ","
           << int(expected.green) << "," << int(expected.blue) << "," << int(expected.alpha);
}

TEST(CairoCanvas, finds_a_font_for_sans_serif)
{
    semhost::TextFormatSpec format;
    format.fontFamily = "Sans Serif";
    const auto file = semhost::resolveFontFile(format);
    // Which font answers depends on the machine, so only the existence of the file is checked, not
    // its name.
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
}

TEST(CairoCanvas, hatch_pixels_carry_the_pin_colours)
{
    // Opaque colours, so that each pixel is a known mix: a 1-wide line on a whole coordinate covers
    // half of the pixel on each side of it, and a coarse line lies over a fine one.
    const Colour red{1.0f, 0.0f, 0.0f, 1.0f};
    const Colour blue{0.0f, 0.0f, 1.0f, 1.0f};
    const Colour green{0.0f, 0.5f, 0.0f, 1.0f};
    // Larger than the 200 by 100 drawn, so that pixels beyond the clip exist and can be sampled.
    CairoCanvas canvas(240, 140);
    semhost::draw(guiPack(), "WQ-Hatch2b", hatch(200, 100, red, blue, green), &canvas);

    // The green of 0.5 becomes 127.5, rounded to 128. Half red over that gives 128, 64, 0, and
    // half blue over the result gives 64, 32, 128. Changing a colour above means working these out
    // again.
    const CairoCanvas::Pixel background{0, 128, 0, 255};
    const CairoCanvas::Pixel fineOverBackground{128, 64, 0, 255};
    const CairoCanvas::Pixel coarseOverFine{64, 32, 128, 255};
    const CairoCanvas::Pixel nothing{0, 0, 0, 0};
    const struct
    {
        // A line at coordinate 30 runs between pixels 29 and 30, so either one shows the same half
        // mix. Some samples take the pixel before the line and others the one after.
        const char* where;
        int x, y;
        CairoCanvas::Pixel expected;
    } samples[] = {
        {"background between lines", 25, 25, background},
        {"background near the far corner", 195, 95, background},
        {"fine horizontal line y=30, upper half", 25, 29, fineOverBackground},
        {"fine horizontal line y=30, lower half", 25, 30, fineOverBackground},
        {"fine vertical line x=30", 30, 45, fineOverBackground},
        {"fine vertical line x=190", 189, 45, fineOverBackground},
        {"coarse horizontal line y=60", 25, 60, coarseOverFine},
        {"coarse vertical line x=140", 139, 75, coarseOverFine},
        {"left margin strip", 10, 50, nothing},
        {"past the clip: the background reaches x=201, the clip stops at 200", 200, 50, nothing},
        {"below the clip", 50, 101, nothing},
    };
    for (const auto& sample : samples)
        EXPECT_TRUE(near(canvas, sample.x, sample.y, sample.expected)) << sample.where;

    // The size texts, white in the top strip.
    int whitest = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 5; x < 100; ++x)
        {
            // Edges of glyphs are only partly covered, so the strongest pure white pixel is kept.
            // One well covered pixel is enough to prove that text was drawn.
            const auto pixel = canvas.pixel(x, y);
            if (pixel.red == 255 && pixel.green == 255 && pixel.blue == 255)
                whitest = std::max(whitest, int(pixel.alpha));
        }
    EXPECT_GT(whitest, 200) << "no text in the top strip";
}

TEST(CairoCanvas, with_every_alpha_zero_only_the_texts_show)
{
    for (const std::int32_t showSize : {1, 0})
    {
        SCOPED_TRACE(showSize);
        // White with zero alpha: if the alpha were ignored anywhere, white paint would turn up
        // below the strip and be counted.
        const Colour clear{1.0f, 1.0f, 1.0f, 0.0f};
        CairoCanvas canvas(120, 80);
        semhost::draw(guiPack(), "WQ-Hatch2b", hatch(120, 80, clear, clear, clear, showSize), &canvas);
        int paintedBelowStrip = 0;
        int paintedInStrip = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                if (canvas.pixel(x, y).alpha != 0)
                    ++(y < 20 ? paintedInStrip : paintedBelowStrip);
        EXPECT_EQ(paintedBelowStrip, 0);
        // Compares two truths, so the run with showSize 0 also demands an empty strip.
        EXPECT_EQ(paintedInStrip > 0, showSize != 0);
    }
}

TEST(CairoCanvas, survives_what_a_module_may_pass)
{
    // Out-of-range and non-finite values are the module's to send; the canvas must neither crash nor
    // stop painting.
    CairoCanvas canvas(20, 20);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The pop must undo even this clip, or the fills checked at the end would be hidden too.
    canvas.pushClip({nan, 0.0f, 10.0f, 10.0f});
    canvas.fillRectangle({0.0f, 0.0f, 20.0f, 20.0f}, {1.0f, 1.0f, 1.0f, 1.0f});
    canvas.popClip();
    EXPECT_EQ(canvas.pixel(5, 5).alpha, 0) << "a clip with a NaN edge hides everything";
    canvas.fillRectangle({-inf, 0.0f, 20.0f, 20.0f}, {1.0f, 0.0f, 0.0f, 1.0f});
    canvas.drawLine({0.0f, 5.0f}, {nan, 5.0f}, {1.0f, 0.0f, 0.0f, 1.0f}, 1.0f);
    canvas.drawLine({0.0f, 5.0f}, {20.0f, 5.0f}, {1.0f, 0.0f, 0.0f, 1.0f}, inf);
    // Reaches from far outside the canvas down to y=5. It is opaque, so pixel (5, 1) ends up green
    // whatever the calls before it left there.
    canvas.fillRectangle({-1e30f, -1e30f, 1e30f, 5.0f}, {nan, 2.0f, -1.0f, 1.0f});
    semhost::TextFormatSpec format;
    format.fontFamily = "Sans Serif";
    format.size = 12.0f;
    // The explicit length of 14 keeps the zero byte and what follows it; without it the string
    // would end at that byte. The rectangle starts at y=5, clear of the pixel checked in row 1.
    canvas.drawText(std::string("\xff\xfe bad \0 bytes", 14), format, {0.0f, 5.0f, 20.0f, 20.0f},
                    {1.0f, 1.0f, 1.0f, 1.0f}, gmpi_gui_api::MP_DRAW_TEXT_OPTIONS_CLIP);
    canvas.fillRectangle({0.0f, 18.0f, 20.0f, 20.0f}, {0.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_TRUE(near(canvas, 5, 1, {0, 255, 0, 255})) << "channels clamped: NaN to 0, 2 to 1, -1 to 0";
    EXPECT_TRUE(near(canvas, 5, 19, {0, 0, 255, 255})) << "painting stopped after bad input";
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // data begins with the PNG signature.
    EXPECT_EQ(canvas.png().rfind("\x89PNG\r\n\x1a\n", 0), 0u);
}

TEST(CairoCanvas, refuses_sizes_it_cannot_hold)
{
    // Zero in each direction, a negative width, and a width one past the limit. The first element
    // is spelled as a pair so that the list's type can be deduced.
    for (const auto& [width, height] :
         {std::pair{0, 10}, {10, 0}, {-1, 10}, {CairoCanvas::maximumSide + 1, 1}})
        EXPECT_THROW(CairoCanvas(width, height), semhost::Error) << width << "x" << height;
    // The limit itself is allowed. A height of 1 keeps the surface small.
    EXPECT_NO_THROW(CairoCanvas(CairoCanvas::maximumSide, 1));
}

} // namespace

// ------------------------------------------------------------------------------------------------
// Plots: the PNG they are encoded into reads back, through cairo's own reader, as the picture drawn.

struct Decoded
{
    // Owned by this struct, whose destructor releases it; null is fine there. Pass a Decoded by
    // reference, as a copy would release the same surface twice.
    cairo_surface_t* surface = nullptr;
    ~Decoded() { cairo_surface_destroy(surface); }
    // 0xRRGGBB of one pixel.
    std::uint32_t at(int x, int y) const
    {
        // Rows are stepped by the stride, which may be larger than four bytes times the width.
        const auto* row = cairo_image_surface_get_data(surface) +
                          static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, row + 4 * x, sizeof pixel);
        // Cairo stores a pixel as a native 32-bit word with alpha, or an unused byte, on top. The
        // mask drops that byte.
        return pixel & 0xFFFFFFu;
    }
};

// Returns nothing because gtest's ASSERT macros need a void function; the surface goes out through
// the reference instead.
void decode(const semhost::PlotPng& png, Decoded& decoded)
{
    ASSERT_EQ(png.error, "");
    struct Reading
    {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at = 0;
    } reading{&png.bytes};
    // Captures nothing, so it converts to the plain function pointer cairo takes. Its position in
    // the bytes travels through the closure pointer.
    const auto read = [](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t
    {
        auto& from = *static_cast<Reading*>(closure);
        // A read past the end is reported as an error, so truncated data fails the status check
        // below instead of running off the vector.
        if (from.at + length > from.bytes->size())
            return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, from.bytes->data() + from.at, length);
        from.at += length;
        return CAIRO_STATUS_SUCCESS;
    };
    decoded.surface = cairo_image_surface_create_from_png_stream(read, &reading);
    // Cairo hands back a surface object even when reading fails, with the reason in its status, so
    // a null test would not notice.
    ASSERT_EQ(cairo_surface_status(decoded.surface), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(reading.at, png.bytes.size()) << "bytes after the end of the image";
}

TEST(Plot, reads_back_as_the_picture_drawn)
{
    // Layout: lanes of 150 pixels 14 apart under a 44-pixel legend, 1100 columns from x = 92.
    constexpr int left = 92, top = 44, lane = 150, gap = 14;
    struct Case
    {
        const char* name;
        std::int64_t length;
        std::size_t signals;
        bool noise; // else: -1 over the first half, +1 over the second
    };
    const Case cases[] = {
        {"short, lines through every sample", 1000, 1, false},
        {"ten minutes, a range per column", 48000 * 600, 2, false},
        // Noise packs poorly: more than the encoder's first guess of room.
        {"eight lanes of noise", 480000, 8, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        semhost::PlotPicture picture(48000.0f, c.length, c.signals);
        std::vector<float> block(4096);
        std::uint32_t noise = 12345;
        for (std::int64_t done = 0; done < c.length;)
        {
            // The last block is cut to what remains: 480000 samples make 117 full blocks and one
            // of 768, and 1000 samples make a single short one.
            const auto count = static_cast<std::int32_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), c.length - done));
            for (std::size_t s = 0; s < c.signals; ++s)
            {
                for (std::int32_t i = 0; i < count; ++i)
                {
                    // Unsigned arithmetic wraps by definition, so the fixed seed gives the same
                    // noise on every run.
                    noise = noise * 1664525u + 1013904223u;
                    // The shift leaves 0 to 16777215. Divided by 8388608 and less 1, that runs
                    // from -1 to just under +1.
                    block[static_cast<std::size_t>(i)] =
                        c.noise ? static_cast<float>(noise >> 8) / 8388608.0f - 1.0f
                                : (done + i < c.length / 2 ? -1.0f : 1.0f);
                }
                picture.write(s, block.data(), count);
            }
            done += count;
        }
        std::vector<semhost::PlotSignal> signals(c.signals);
        for (std::size_t s = 0; s < c.signals; ++s)
            signals[s].label = "signal " + std::to_string(s);
        Decoded decoded;
        decode(picture.png(signals), decoded);
        const int lanes = static_cast<int>(c.signals);
        EXPECT_EQ(cairo_image_surface_get_width(decoded.surface), left + 1100 + 24);
        // One lane makes 44 + 150 + 58 = 252 pixels; eight lanes with seven gaps make 1400.
        EXPECT_EQ(cairo_image_surface_get_height(decoded.surface),
                  top + lanes * lane + (lanes - 1) * gap + 58);
        EXPECT_EQ(decoded.at(0, 0), 0xFFFFFFu) << "the white margin";
        // Three pixels down is still inside the margin of about 8 that is left above the signal.
        EXPECT_EQ(decoded.at(left + 3, top + 3), 0xF9F9F9u) << "a lane's background";
        if (!c.noise)
        {
            // The first lane spans -1.12 to 1.12 (6 % beyond the signal): -1 is drawn about 8 pixels above
            // its bottom, +1 as far below its top; the signal's first colour shows there, the background
            // on the other side.
            const int low = top + lane - 9, high = top + 7;
            // Any colour but the background counts, since the thin line of the short case may be
            // blended at its edges.
            const auto signal = [&](int x, int y) { return decoded.at(x, y) != 0xF9F9F9u; };
            EXPECT_TRUE(signal(left + 200, low));
            // The step comes at column 550 of 1100, so column 200 lies in the low half and column
            // 900 in the high one.
            EXPECT_TRUE(signal(left + 900, high));
            EXPECT_FALSE(signal(left + 200, high));
            EXPECT_FALSE(signal(left + 900, low));
            if (c.length > 4 * 1100) // columns one pixel wide fill their rows whole
            {
                // 0.45 of 255 is 114.75, giving 115 or 0x73; 0.70 gives 178.5, rounded up to 179
                // or 0xB3.
                EXPECT_EQ(decoded.at(left + 200, low), 0x0073B3u); // (0, 0.45, 0.70), rounded to 8 bits
            }
        }
    }
}
