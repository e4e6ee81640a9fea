// The cairo canvas under the hatch display: what a PNG of `semhost render` shows, pixel by pixel.
#include "host_test_support.h"

#include "semhost/cairo_canvas.h"
#include "semhost/drawing.h"
#include "semhost/error.h"
#include "semhost/pack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

using semhost::CairoCanvas;

semhost::Pack& guiPack()
{
    static semhost::Pack pack(hosttest::binDir() / "WQ-GUI.sem");
    return pack;
}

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
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
}

TEST(CairoCanvas, hatch_pixels_carry_the_pin_colours)
{
    // Opaque colours, so that each pixel is a known mix: a 1-wide line on a whole coordinate covers
    // half of the pixel on each side of it, and a coarse line lies over a fine one.
    const Colour red{1.0f, 0.0f, 0.0f, 1.0f};
    const Colour blue{0.0f, 0.0f, 1.0f, 1.0f};
    const Colour green{0.0f, 0.5f, 0.0f, 1.0f};
    CairoCanvas canvas(240, 140);
    semhost::draw(guiPack(), "WQ-Hatch2b", hatch(200, 100, red, blue, green), &canvas);

    const CairoCanvas::Pixel background{0, 128, 0, 255};
    const CairoCanvas::Pixel fineOverBackground{128, 64, 0, 255};
    const CairoCanvas::Pixel coarseOverFine{64, 32, 128, 255};
    const CairoCanvas::Pixel nothing{0, 0, 0, 0};
    const struct
    {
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
    canvas.pushClip({nan, 0.0f, 10.0f, 10.0f});
    canvas.fillRectangle({0.0f, 0.0f, 20.0f, 20.0f}, {1.0f, 1.0f, 1.0f, 1.0f});
    canvas.popClip();
    EXPECT_EQ(canvas.pixel(5, 5).alpha, 0) << "a clip with a NaN edge hides everything";
    canvas.fillRectangle({-inf, 0.0f, 20.0f, 20.0f}, {1.0f, 0.0f, 0.0f, 1.0f});
    canvas.drawLine({0.0f, 5.0f}, {nan, 5.0f}, {1.0f, 0.0f, 0.0f, 1.0f}, 1.0f);
    canvas.drawLine({0.0f, 5.0f}, {20.0f, 5.0f}, {1.0f, 0.0f, 0.0f, 1.0f}, inf);
    canvas.fillRectangle({-1e30f, -1e30f, 1e30f, 5.0f}, {nan, 2.0f, -1.0f, 1.0f});
    semhost::TextFormatSpec format;
    format.fontFamily = "Sans Serif";
    format.size = 12.0f;
    canvas.drawText(std::string("\xff\xfe bad \0 bytes", 14), format, {0.0f, 5.0f, 20.0f, 20.0f},
                    {1.0f, 1.0f, 1.0f, 1.0f}, gmpi_gui_api::MP_DRAW_TEXT_OPTIONS_CLIP);
    canvas.fillRectangle({0.0f, 18.0f, 20.0f, 20.0f}, {0.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_TRUE(near(canvas, 5, 1, {0, 255, 0, 255})) << "channels clamped: NaN to 0, 2 to 1, -1 to 0";
    EXPECT_TRUE(near(canvas, 5, 19, {0, 0, 255, 255})) << "painting stopped after bad input";
    EXPECT_EQ(canvas.png().rfind("\x89PNG\r\n\x1a\n", 0), 0u);
}

TEST(CairoCanvas, refuses_sizes_it_cannot_hold)
{
    for (const auto& [width, height] :
         {std::pair{0, 10}, {10, 0}, {-1, 10}, {CairoCanvas::maximumSide + 1, 1}})
        EXPECT_THROW(CairoCanvas(width, height), semhost::Error) << width << "x" << height;
    EXPECT_NO_THROW(CairoCanvas(CairoCanvas::maximumSide, 1));
}

} // namespace
