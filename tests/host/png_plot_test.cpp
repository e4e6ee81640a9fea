// The plot's own pieces: the PNG encoder (its files inflate, with zlib, back to the pixels encoded,
// for every shape of image it takes, the same bytes for any number of threads), what a plot keeps of a
// render, and the scene a plot is painted from.
#include "plot_font.h"
#include "plot_freetype.h"
#include "plot_scene.h"

#include "semhost/error.h"
#include "semhost/plot.h"
#include "semhost/plot_data.h"
#include "semhost/png_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

// Reads the byte order PNG uses for its numbers, highest byte first: 00 00 01 02 gives 258. Each
// byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
std::uint32_t bigEndian(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// Pixels lie row after row without padding, so pixel (x, y) is at y * width + x.
struct Decoded
{
    std::int32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB
};

// A PNG file of 8-bit RGB read back with zlib: every chunk's CRC checked, the image data inflated
// (which checks its Adler-32) and unfiltered.
::testing::AssertionResult decodePng(const std::vector<std::uint8_t>& png, Decoded& decoded)
{
    static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0)
        return ::testing::AssertionFailure() << "no PNG signature";
    std::vector<std::uint8_t> data;
    bool ended = false;
    for (std::size_t at = 8; at < png.size();)
    {
        // A chunk is a length of 4 bytes, a type of 4, the body and a CRC of 4, so even an empty
        // one takes 12 bytes.
        if (at + 12 > png.size())
            return ::testing::AssertionFailure() << "a chunk cut short at " << at;
        const auto size = bigEndian(png.data() + at);
        const std::string type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        if (at + 12 + size > png.size())
            return ::testing::AssertionFailure() << type << " runs past the file";
        // The CRC covers the type and the body but not the length, hence the start at byte 4 and
        // the 4 extra bytes.
        const auto crc = crc32(0, png.data() + at + 4, size + 4);
        if (crc != bigEndian(png.data() + at + 8 + size))
            return ::testing::AssertionFailure() << type << " has a bad CRC";
        const auto* body = png.data() + at + 8;
        if (type == "IHDR")
        {
            decoded.width = static_cast<std::int32_t>(bigEndian(body));
            decoded.height = static_cast<std::int32_t>(bigEndian(body + 4));
            // In order: 8 bits a channel, colour type 2 (RGB), then compression, filter method and
            // interlace, all 0. The unfiltering below handles nothing else.
            if (body[8] != 8 || body[9] != 2 || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return ::testing::AssertionFailure() << "not 8-bit RGB without interlace";
        }
        else if (type == "IDAT")
            data.insert(data.end(), body, body + size);
        else if (type == "IEND")
            ended = at + 12 == png.size();
        at += 12 + size;
    }
    if (!ended)
        return ::testing::AssertionFailure() << "no IEND at the end";
    // Each row starts with one byte naming its filter, followed by three bytes a pixel: 301 bytes
    // for a width of 100.
    const auto rowBytes = 1 + 3 * static_cast<std::size_t>(decoded.width);
    // The one spare byte lets an image with a byte too many inflate, so that the size check below
    // can report it by its numbers.
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(decoded.height) + 1);
    uLongf inflated = static_cast<uLongf>(rows.size());
    const auto status = uncompress(rows.data(), &inflated, data.data(), static_cast<uLong>(data.size()));
    if (status != Z_OK)
        return ::testing::AssertionFailure() << "zlib cannot inflate the image data: " << status;
    if (inflated != rows.size() - 1)
        return ::testing::AssertionFailure()
               << "the image data holds " << inflated << " bytes, not " << rows.size() - 1;
    decoded.pixels.assign(static_cast<std::size_t>(decoded.width) * static_cast<std::size_t>(decoded.height),
                          0);
    // The row above the first one counts as zeros, which is what previous starts with.
    std::vector<std::uint8_t> previous(rowBytes - 1, 0), current(rowBytes - 1);
    for (std::int32_t y = 0; y < decoded.height; ++y)
    {
        const auto* row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
        for (std::size_t i = 0; i < current.size(); ++i)
        {
            // The left neighbour is three bytes back, the same channel of the pixel before. For
            // the first pixel of a row, left and corner count as 0.
            const int left = i >= 3 ? current[i - 3] : 0, up = previous[i],
                      corner = i >= 3 ? previous[i - 3] : 0;
            int predicted = 0;
            switch (row[0])
            {
            case 0:
                break;
            case 1:
                predicted = left;
                break;
            case 2:
                predicted = up;
                break;
            case 3:
                // The sum is an int, so 200 and 100 average to 150 instead of wrapping at 256
                // first.
                predicted = (left + up) / 2;
                break;
            case 4:
            {
                // The Paeth filter picks the neighbour closest to left + up - corner, with ties
                // going to left, then up. For left 10, up 20 and corner 15 the estimate is 15, the
                // distances are 5, 5 and 0, and the corner is taken.
                const int p = left + up - corner, pa = std::abs(p - left), pb = std::abs(p - up),
                          pc = std::abs(p - corner);
                predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
                break;
            }
            default:
                return ::testing::AssertionFailure() << "row " << y << " has filter " << int(row[0]);
            }
            // The addition wraps at 256, as the filter demands: a stored 200 with a prediction of
            // 100 gives 44.
            current[i] = static_cast<std::uint8_t>(row[1 + i] + predicted);
        }
        for (std::int32_t x = 0; x < decoded.width; ++x)
        {
            const auto* rgb = current.data() + 3 * static_cast<std::size_t>(x);
            decoded.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(decoded.width) +
                           static_cast<std::size_t>(x)] =
                (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2];
        }
        // The finished row becomes the one above the next. The other buffer holds old bytes, but
        // each one is overwritten before it is read.
        std::swap(previous, current);
    }
    return ::testing::AssertionSuccess();
}

// ------------------------------------------------------------------------------------------------
// The encoder.

std::uint32_t noise(std::uint32_t& state)
{
    // A xorshift generator: the same start gives the same sequence, so a failing case can be
    // repeated. The state must not start at 0, since it would stay 0 for good.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

enum class Pattern
{
    flat,         // one colour
    noise,        // nothing repeats: stored
    gradient,     // every pixel unlike its left and upper neighbours
    repeatedRows, // three rows over and over: copies from above through whole rows
    sparse,       // dots on a ground, as text and a signal leave it
    untouchedTop, // noise in the unused top byte over one colour
};

// The stride counts pixels from one row to the next, padding included, and is at least the width
// in what picture() makes.
struct Picture
{
    std::int32_t width, height;
    std::size_t stride;
    std::vector<std::uint32_t> pixels;
};

// Fills the image for a pattern from a fixed start value, so equal arguments give equal pictures.
// With width 200 and padding 13 the stride is 213, and row 2 begins at pixel 426.
Picture picture(Pattern pattern, std::int32_t width, std::int32_t height, std::size_t padding = 0)
{
    Picture made{width, height, static_cast<std::size_t>(width) + padding, {}};
    made.pixels.assign(made.stride * static_cast<std::size_t>(height), 0);
    std::uint32_t state = 2463534242u;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < made.stride; ++x)
        {
            auto& pixel = made.pixels[static_cast<std::size_t>(y) * made.stride + x];
            if (x >= static_cast<std::size_t>(width))
            {
                // Noise makes a mix-up of stride and width visible, because padding taken for
                // pixels would hardly match what is expected.
                pixel = noise(state); // padding, never read into the file
                continue;
            }
            switch (pattern)
            {
            case Pattern::flat:
                pixel = 0xF9F9F9u;
                break;
            case Pattern::noise:
                pixel = noise(state) & 0xFFFFFFu;
                break;
            case Pattern::gradient:
                // Pixel (1, 0) is 0x070003 and pixel (0, 1) is 0x000503. The masks let each
                // channel wrap at 256 without spilling into the next.
                pixel = ((static_cast<std::uint32_t>(x) * 7u) & 0xFFu) << 16 |
                        ((static_cast<std::uint32_t>(y) * 5u) & 0xFFu) << 8 |
                        ((static_cast<std::uint32_t>(x + static_cast<std::size_t>(y)) * 3u) & 0xFFu);
                break;
            case Pattern::repeatedRows:
                pixel = (y % 3 == 0) ? 0x0073B3u : (x % 5 == 0 ? 0xD65E00u : 0xFFFFFFu);
                break;
            case Pattern::sparse:
                // About one pixel in 61 becomes a dot. A dot draws from the generator a second
                // time for its colour.
                pixel = noise(state) % 61 == 0 ? noise(state) & 0xFFFFFFu : 0xFFFFFFu;
                break;
            case Pattern::untouchedTop:
                pixel = (noise(state) & 0xFF000000u) | 0x336699u;
                break;
            }
        }
    return made;
}

// The result only points into the picture's pixels, so the picture has to outlive it. The callers
// keep theirs in a named variable for that reason.
semhost::RgbImage image(const Picture& picture)
{
    return {picture.pixels.data(), picture.width, picture.height, picture.stride};
}

// Compares the low 24 bits only, as the file has no place for the top byte. It stops at the first
// difference, so one error does not bury the log under thousands of lines.
void expectPixels(const Picture& expected, const Decoded& decoded)
{
    ASSERT_EQ(decoded.width, expected.width);
    ASSERT_EQ(decoded.height, expected.height);
    for (std::int32_t y = 0; y < expected.height; ++y)
        for (std::int32_t x = 0; x < expected.width; ++x)
        {
            const auto want =
                expected.pixels[static_cast<std::size_t>(y) * expected.stride + static_cast<std::size_t>(x)] &
                0xFFFFFFu;
            const auto got =
                decoded.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(expected.width) +
                               static_cast<std::size_t>(x)];
            if (want != got)
            {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << got << ", not "
                              << want;
                return;
            }
        }
}

TEST(PngEncoder, inflates_to_the_pixels_encoded_with_the_same_bytes_on_any_threads)
{
    const struct
    {
        const char* name;
        Pattern pattern;
        std::int32_t width, height;
        std::size_t padding;
    } cases[] = {
        {"one pixel", Pattern::gradient, 1, 1, 0},
        {"one column over two bands", Pattern::gradient, 1, 130, 0},
        {"one colour over three bands", Pattern::flat, 300, 150, 0},
        {"noise, stored in blocks of 65535", Pattern::noise, 1216, 70, 0},
        {"a gradient", Pattern::gradient, 257, 64, 0},
        {"rows over and over, rows padded", Pattern::repeatedRows, 200, 200, 13},
        {"dots on a ground, as in a plot", Pattern::sparse, 1216, 129, 0},
        {"the unused top byte left out", Pattern::untouchedTop, 100, 80, 0},
        // 3 * 10923 + 1 bytes a row: more than a copy may reach back.
        {"rows longer than the window", Pattern::repeatedRows, 10923, 5, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto source = picture(c.pattern, c.width, c.height, c.padding);
        const auto png = semhost::encodePng(image(source));
        Decoded decoded;
        // An ASSERT inside expectPixels only leaves that helper, but this one ends the test before
        // broken data is compared.
        ASSERT_TRUE(decodePng(png, decoded));
        expectPixels(source, decoded);
        for (const unsigned threads : {2u, 3u, 8u})
            EXPECT_EQ(semhost::encodePng(image(source), threads), png) << threads << " threads";
        // For the 1216 by 70 noise, raw is 3649 * 70 = 255430 bytes. The limit below adds 3 * 5
        // for blocks, 2 * 5 for bands and 80 for the rest of the file, which makes 255535.
        const auto raw = (1 + 3 * static_cast<std::size_t>(c.width)) * static_cast<std::size_t>(c.height);
        // Stored where nothing packs: what it holds, and a few bytes per block and band.
        EXPECT_LE(png.size(), raw + raw / 65535 * 5 + 5 * (static_cast<std::size_t>(c.height) / 64 + 1) + 80);
        if (c.pattern == Pattern::flat)
        {
            // For 300 by 150 pixels raw is 135150 bytes, so the file has to stay under 1451.
            EXPECT_LT(png.size(), raw / 100 + 100) << "copies of runs and rows";
        }
        if (c.pattern == Pattern::repeatedRows)
        {
            // The bound is looser because it must also hold for the rows of 32770 bytes. Deflate
            // copies reach back at most 32768 bytes, so there the row above is out of reach and
            // only repeats within a row help.
            EXPECT_LT(png.size(), raw / 8) << "copies of runs";
        }
    }
}

// Copies are cut into pieces of 3 to 258 bytes: runs of every length, across rows and not.
TEST(PngEncoder, runs_of_every_length_inflate_to_themselves)
{
    // A row of width w has 1 + 3w bytes, so the rows grow from 4 to 271 bytes. From width 86 on, a
    // row is longer than the 258 bytes a single copy can hold.
    for (std::int32_t width = 1; width <= 90; ++width)
        for (const auto pattern : {Pattern::flat, Pattern::repeatedRows})
        {
            SCOPED_TRACE(width);
            const auto source = picture(pattern, width, 4);
            Decoded decoded;
            ASSERT_TRUE(decodePng(semhost::encodePng(image(source)), decoded));
            expectPixels(source, decoded);
        }
}

TEST(PngEncoder, refuses_what_is_no_image)
{
    const std::uint32_t pixel = 0;
    // In order: no width, no height, a stride shorter than the width, and no pixels.
    for (const auto& bad : {semhost::RgbImage{&pixel, 0, 1, 1}, semhost::RgbImage{&pixel, 1, 0, 1},
                            semhost::RgbImage{&pixel, 2, 1, 1}, semhost::RgbImage{nullptr, 1, 1, 1}})
        EXPECT_THROW(semhost::encodePng(bad), semhost::Error);
}

// ------------------------------------------------------------------------------------------------
// What a plot keeps of a render.

TEST(PlotData, keeps_each_columns_finite_extremes_whatever_the_pieces)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        std::int64_t length;
        std::int32_t piece;
        bool withNonFinite;
    } cases[] = {
        {4401, 1, false}, {12345, 7, true}, {100000, 64, false}, {100000, 64, true}, {250001, 1000, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.length) + " samples in pieces of " + std::to_string(c.piece));
        std::vector<float> samples(static_cast<std::size_t>(c.length));
        std::uint32_t state = 99;
        // The top 24 bits of the noise, scaled by 2 to the power of -23 and shifted down, give
        // values from -1 up to but not including 1. A float holds 24 bits exactly, so nothing is
        // rounded: 0x800000 gives 0.
        for (auto& sample : samples)
            sample = static_cast<float>(noise(state) >> 8) * 0x1p-23f - 1.0f;
        // Values that are not finite go to both ends and to two neighbours in the middle. Odd
        // positions get a NaN and even ones minus infinity, so with 12345 samples position 4115 is
        // a NaN and 4116 is infinite.
        if (c.withNonFinite)
            for (const std::size_t at :
                 {std::size_t{0}, samples.size() / 3, samples.size() / 3 + 1, samples.size() - 1})
                samples[at] = at % 2 ? nan : -inf;
        semhost::PlotData data(48000.0f, c.length, 1);
        // The last piece is cut to what is left: 12345 samples in pieces of 7 end with a piece of
        // 4.
        for (std::int64_t at = 0; at < c.length; at += c.piece)
            data.write(0, samples.data() + at,
                       static_cast<std::int32_t>(std::min<std::int64_t>(c.piece, c.length - at)));
        const auto view = data.view();
        ASSERT_FALSE(view.raw);
        ASSERT_EQ(view.lanes.size(), 1u);
        EXPECT_EQ(view.lanes[0].nonFinite, c.withNonFinite);
        // The starting values are reversed on purpose, so any finite sample replaces them. A
        // column without one keeps low above high, and the data must report it the same way.
        std::vector<float> low(semhost::plotColumns, inf), high(semhost::plotColumns, -inf);
        for (std::int64_t i = 0; i < c.length; ++i)
        {
            // The expected column is worked out from the sample's position in the whole render,
            // without regard to pieces. The product is 64 bits wide, and the division rounds down,
            // so the last sample lands in the last column.
            const auto column = static_cast<std::size_t>(i * semhost::plotColumns / c.length);
            const float value = samples[static_cast<std::size_t>(i)];
            if (std::isfinite(value))
            {
                low[column] = std::min(low[column], value);
                high[column] = std::max(high[column], value);
            }
        }
        for (std::size_t column = 0; column < low.size(); ++column)
        {
            // Exact equality is right here, since an extreme is one of the samples itself and not
            // a computed value.
            ASSERT_EQ(view.lanes[0].low[column], low[column]) << "column " << column;
            ASSERT_EQ(view.lanes[0].high[column], high[column]) << "column " << column;
        }
    }
}

TEST(PlotData, a_short_render_keeps_its_samples_and_nothing_past_its_length)
{
    semhost::PlotData data(48000.0f, 100, 2);
    std::vector<float> samples(150);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i);
    data.write(0, samples.data(), 60);
    // The first 40 of these 90 samples fill the render up to its 100; the other 50 lie past its
    // length and must be dropped.
    data.write(0, samples.data() + 60, 90);
    const auto view = data.view();
    ASSERT_TRUE(view.raw);
    ASSERT_EQ(view.lanes[0].sampleCount, 100u);
    EXPECT_EQ(view.lanes[0].samples[99], 99.0f);
    // Signal 1 was never written, so its lane is present but empty.
    EXPECT_EQ(view.lanes[1].sampleCount, 0u);
    // With two signals the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_THROW(data.write(2, samples.data(), 1), semhost::Error);
    EXPECT_THROW(semhost::PlotData(48000.0f, 0, 1), semhost::Error);
    EXPECT_THROW(semhost::PlotData(48000.0f, 10, 0), semhost::Error);
    EXPECT_THROW(semhost::PlotData(48000.0f, 10, semhost::maximumPlotSignals + 1), semhost::Error);
}

// ------------------------------------------------------------------------------------------------
// The scene.

Decoded painted(const semhost::plotscene::Scene& scene)
{
    // An EXPECT is used because an ASSERT cannot stand in a function that returns a value. After a
    // failure the result may hold no pixels, and at() does not check its position.
    Decoded decoded;
    EXPECT_TRUE(decodePng(scene.png(), decoded));
    return decoded;
}

std::uint32_t at(const Decoded& decoded, int x, int y)
{
    return decoded.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(decoded.width) +
                          static_cast<std::size_t>(x)];
}

// Shift 16 picks red, 8 green and 0 blue.
int channel(std::uint32_t pixel, int shift)
{
    return static_cast<int>((pixel >> shift) & 0xFFu);
}

TEST(PlotScene, boxes_cover_their_pixels_by_the_part_they_cover)
{
    using semhost::plotscene::paint;
    semhost::plotscene::Scene scene(20, 200);
    // The far edges are not part of the box: columns 2 to 4 and rows 3 to 5 are blue, and pixel
    // (5, 5) stays white.
    scene.box(2, 3, 5, 6, paint(0, 0, 1));             // whole pixels
    scene.box(10, 0, 10.5, 1, paint(1, 0, 0));         // half of one
    scene.box(12.5, 10.5, 13.5, 11.5, paint(0, 0, 0)); // a quarter of four
    scene.box(0, 20, 20, 21, paint(0, 0, 0, 0.9));     // nine tenths of black
    scene.box(0, 30, 20, 31, paint(0, 0, 0));
    scene.box(0, 30, 20, 31, paint(1, 1, 1, 0.5));    // half white over black
    scene.box(-5, 150, 1e9, 1e9, paint(0, 1, 0));     // beyond the image: clipped, across bands
    scene.box(std::nan(""), 0, 5, 5, paint(0, 0, 0)); // nothing
    const auto decoded = painted(scene);
    EXPECT_EQ(at(decoded, 2, 3), 0x0000FFu);
    EXPECT_EQ(at(decoded, 4, 5), 0x0000FFu);
    EXPECT_EQ(at(decoded, 5, 5), 0xFFFFFFu);
    EXPECT_EQ(at(decoded, 0, 0), 0xFFFFFFu);
    // Blending gives fractions such as 127.5, so one step of rounding either way is accepted.
    const auto near = [](int got, int want) { return std::abs(got - want) <= 1; };
    const auto half = at(decoded, 10, 0);
    // Red over white leaves the red channel at 255 however much is covered. Only green and blue
    // show the half, falling to about 128.
    EXPECT_EQ(channel(half, 16), 255);
    EXPECT_TRUE(near(channel(half, 8), 128)) << std::hex << half;
    // The box is one pixel wide and high but shifted by half a pixel, so it covers a quarter of
    // each of four pixels. Black over white then leaves 255 * 0.75 = 191.25.
    for (const auto& [x, y] : {std::pair{12, 10}, std::pair{13, 10}, std::pair{12, 11}, std::pair{13, 11}})
        EXPECT_TRUE(near(channel(at(decoded, x, y), 0), 191)) << x << ", " << y;
    // Nine tenths of black leave a tenth of white, 25.5.
    EXPECT_TRUE(near(channel(at(decoded, 7, 20), 8), 26));
    EXPECT_TRUE(near(channel(at(decoded, 7, 30), 0), 128));
    // The box starts at row 150 and is cut at the image's edges, so it must reach the last row and
    // both sides while row 149 stays white.
    EXPECT_EQ(at(decoded, 0, 199), 0x00FF00u);
    EXPECT_EQ(at(decoded, 19, 150), 0x00FF00u);
    EXPECT_EQ(at(decoded, 19, 149), 0xFFFFFFu);
}

TEST(PlotScene, a_strip_paints_its_columns_within_its_clip)
{
    using semhost::plotscene::paint;
    semhost::plotscene::Scene scene(8, 100);
    // A NaN edge marks a column with nothing to draw. The list below holds a top and a bottom for
    // each column, starting at column 1, and the clip runs from row 5 to row 60.
    const double none = std::nan("");
    // Column 1: rows 10..20; 2: nothing; 3: from above the clip to row 50.5; 4: upside down, nothing.
    scene.columns(1, {10, 20, none, none, 0, 50.5, 30, 20}, 5, 60, paint(1, 0, 0));
    const auto decoded = painted(scene);
    EXPECT_EQ(at(decoded, 1, 10), 0xFF0000u);
    EXPECT_EQ(at(decoded, 1, 19), 0xFF0000u);
    EXPECT_EQ(at(decoded, 1, 20), 0xFFFFFFu);
    EXPECT_EQ(at(decoded, 1, 9), 0xFFFFFFu);
    // Columns 2 and 4 are checked over the full height, because a wrongly drawn one could show up
    // in any row.
    for (int y = 0; y < 100; ++y)
    {
        EXPECT_EQ(at(decoded, 2, y), 0xFFFFFFu) << y;
        EXPECT_EQ(at(decoded, 4, y), 0xFFFFFFu) << y;
    }
    EXPECT_EQ(at(decoded, 3, 4), 0xFFFFFFu) << "clipped";
    EXPECT_EQ(at(decoded, 3, 5), 0xFF0000u);
    EXPECT_EQ(at(decoded, 3, 49), 0xFF0000u);
    // The strip ends at 50.5, so row 50 is half covered: red stays at 255 and green drops to about
    // 128.
    EXPECT_EQ(channel(at(decoded, 3, 50), 16), 255);
    EXPECT_NEAR(channel(at(decoded, 3, 50), 8), 128, 1);
}

TEST(PlotScene, text_is_laid_out_whole_pixels_apart_and_painted_where_it_is_set)
{
    const auto line = semhost::plotfont::layOut(13, "Hz 1");
    ASSERT_EQ(line.glyphs.size(), 4u);
    EXPECT_EQ(line.glyphs[0].pen, 0);
    // Each pen position is the sum of the advances before it, so there are neither fractions nor
    // adjustments between pairs of letters.
    for (std::size_t g = 1; g < line.glyphs.size(); ++g)
        EXPECT_EQ(line.glyphs[g].pen, line.glyphs[g - 1].pen + line.glyphs[g - 1].glyph.advance);
    EXPECT_GT(line.advance, 13);
    // Bytes that are not UTF-8 are one replacement character each, and a line may be empty.
    EXPECT_EQ(semhost::plotfont::layOut(13, "a\xFF\xC0z").glyphs.size(), 4u);
    EXPECT_EQ(semhost::plotfont::layOut(13, "").advance, 0);

    semhost::plotscene::Scene scene(60, 30);
    scene.text(line, 4, 20, semhost::plotscene::paint(0, 0, 0));
    const auto decoded = painted(scene);
    // Ink is allowed from the starting point to the end of the advance, with one column to spare,
    // and from 13 rows above the baseline down to row 20. That suffices because none of the
    // characters in "Hz 1" hangs below the baseline.
    int inked = 0, outside = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            if (at(decoded, x, y) != 0xFFFFFFu)
                (x >= 4 && x < 4 + line.advance + 1 && y >= 20 - 13 && y <= 20 ? inked : outside) += 1;
    EXPECT_GT(inked, 20);
    EXPECT_EQ(outside, 0);
}

// Every glyph comes out as FreeType renders it, whether from the table made while building (ASCII at the
// plot's sizes) or from FreeType itself (any other character or size).
TEST(PlotFont, each_glyph_is_the_one_freetype_renders_from_the_table_or_not)
{
    // A second renderer, asked directly for each glyph, gives the values that layOut has to match.
    semhost::plotfont::FreeTypeFont font;
    const auto expectSame = [&](double size, std::string_view utf8, char32_t character)
    {
        const auto line = semhost::plotfont::layOut(size, utf8);
        ASSERT_EQ(line.glyphs.size(), 1u) << size;
        const auto& glyph = line.glyphs[0].glyph;
        const auto rendered = font.render(semhost::plotfont::fixedSize(size), character);
        const auto where =
            "U+" + std::to_string(static_cast<std::uint32_t>(character)) + " at " + std::to_string(size);
        EXPECT_EQ(glyph.left, rendered.left) << where;
        EXPECT_EQ(glyph.top, rendered.top) << where;
        EXPECT_EQ(glyph.width, rendered.width) << where;
        EXPECT_EQ(glyph.rows, rendered.rows) << where;
        EXPECT_EQ(glyph.advance, rendered.advance) << where;
        EXPECT_EQ(line.advance, rendered.advance) << where;
        // The coverage has one entry per pixel. Its size is checked first because the comparison
        // below reads that many entries through a bare pointer.
        ASSERT_EQ(rendered.coverage.size(), static_cast<std::size_t>(glyph.width) * glyph.rows) << where;
        // A glyph without pixels, such as the space, has nothing to compare, and its pointer is
        // then not read.
        EXPECT_TRUE(rendered.coverage.empty() ||
                    std::equal(rendered.coverage.begin(), rendered.coverage.end(), glyph.coverage))
            << where;
    };
    // The string is built with a length of one, because character 0 passed as a C string would be
    // an empty text. One byte per character is valid UTF-8 only as long as the table stays within
    // ASCII.
    for (const double size : semhost::plotfont::tableSizes)
        for (char32_t character = 0; character < semhost::plotfont::tableCharacters; ++character)
            expectSame(size, std::string(1, static_cast<char>(character)), character);
    const struct
    {
        double size;
        const char* utf8;
        char32_t character;
    } outside[] = {
        {semhost::plotfont::legendSize, "\xC3\xA9", U'\u00E9'},   // a letter of Latin-1
        {semhost::plotfont::axisSize, "\xE2\x86\x92", U'\u2192'}, // an arrow
        {semhost::plotfont::noteSize, "\xFF", U'\uFFFD'},         // not UTF-8
        {14, "A", U'A'},                                          // ASCII at a size not in the table
    };
    // The third case sends a byte that is not UTF-8 and expects the glyph of the replacement
    // character U+FFFD.
    for (const auto& [size, utf8, character] : outside)
        expectSame(size, utf8, character);
    // Visible glyphs, so that the comparisons above compare pixels.
    EXPECT_GT(semhost::plotfont::layOut(semhost::plotfont::legendSize, "\xC3\xA9").glyphs[0].glyph.rows, 0);
    EXPECT_GT(semhost::plotfont::layOut(semhost::plotfont::sampleSize, "8").glyphs[0].glyph.rows, 0);
}

// ------------------------------------------------------------------------------------------------
// Plots.

TEST(Plot, draws_the_same_file_on_any_number_of_threads)
{
    for (const std::int64_t length : {std::int64_t{3000}, std::int64_t{480000}})
    {
        SCOPED_TRACE(length);
        semhost::PlotData data(48000.0f, length, 3);
        std::vector<float> samples(static_cast<std::size_t>(length));
        std::uint32_t state = 7;
        // The buffer is filled again for each signal while the generator runs on, so the three
        // signals differ from one another.
        for (std::size_t s = 0; s < 3; ++s)
        {
            for (auto& sample : samples)
                sample = static_cast<float>(noise(state) >> 8) * 0x1p-23f - 1.0f;
            data.write(s, samples.data(), static_cast<std::int32_t>(length));
        }
        std::vector<semhost::PlotSignal> signals(3);
        signals[0] = {"noise.Output", {length / 2}, {}};
        // A label with broken bytes must still be drawn, and identically for each thread count.
        signals[1].label = "bytes that are not UTF-8: \xFF\xFE";
        const auto one = semhost::drawPlot(data.view(), signals, 1);
        // drawPlot can report a failure in its result, so the error text is checked before the
        // bytes are used. Decoding the reference afterwards makes sure that the later comparisons
        // are made with a valid image.
        ASSERT_EQ(one.error, "");
        Decoded decoded;
        ASSERT_TRUE(decodePng(one.bytes, decoded));
        for (const unsigned threads : {2u, 4u, 16u})
            EXPECT_EQ(semhost::drawPlot(data.view(), signals, threads).bytes, one.bytes) << threads;
    }
}

TEST(Plot, refuses_a_view_it_cannot_draw)
{
    // The three views are one without lanes, one that promises columns but whose lane holds none,
    // and one whose length is 0.
    semhost::PlotView empty{48000.0f, 100, true, {}};
    EXPECT_THROW(semhost::drawPlot(empty, {}), semhost::Error);
    semhost::PlotView columnsMissing{48000.0f, 100000, false, {semhost::PlotLaneView{}}};
    EXPECT_THROW(semhost::drawPlot(columnsMissing, {}), semhost::Error);
    semhost::PlotView noLength{48000.0f, 0, true, {semhost::PlotLaneView{}}};
    EXPECT_THROW(semhost::drawPlot(noLength, {}), semhost::Error);
}

} // namespace
