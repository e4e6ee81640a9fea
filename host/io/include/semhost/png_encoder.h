// A PNG encoder for the pictures the host draws (semhost_plot): 8-bit RGB from 32-bit pixels, with a
// deflate of its own made for drawn pictures rather than photographs.
//
// A drawing is mostly runs of one colour and rows like the one above. Each pixel is therefore compared
// with its left and upper neighbours only, and a run of either kind becomes one copy of the bytes 3
// (one pixel) or one row back; what matches neither is written as it is. The rows are left unfiltered,
// as the copies do a filter's work; each band of rows then gets the cheapest of a Huffman code made for
// it, the fixed code and plain storage. The checksum comes from the pixels, never from a copy of the
// rows.
//
// The image is encoded in bands of pngBandRows rows, each on its own given the row above it, so that a
// picture can be drawn and encoded a band at a time in a small buffer, or its bands on several
// threads: the bytes are the same whichever way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace semhost
{

// Pixels as cairo's RGB24 lays them out: a native 32-bit word each, red in bits 16..23, green in 8..15,
// blue in 0..7, the top byte ignored.
struct RgbImage
{
    const std::uint32_t* pixels = nullptr; // the first row
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t stride = 0; // pixels from the start of one row to the next, at least `width`
};

// The rows of one band (every band but the last has pngBandRows).
inline constexpr std::int32_t pngBandRows = 64;

// A band, encoded: whole deflate blocks ending on a byte, and its part of the checksum.
struct PngBand
{
    std::vector<std::uint8_t> bytes;
    std::uint32_t sum = 0;      // of the band's bytes, modulo 65521
    std::uint32_t weighted = 0; // of each byte times its place from the band's end (1 for the last)
    std::size_t length = 0;     // the band's bytes before compression
};

class PngBandEncoder
{
public:
    PngBandEncoder();
    ~PngBandEncoder();

    // `band`'s rows into `out`; `above` is the row before them (null for the image's first band) and
    // `last` says the band ends the image. Throws Error for a band of no pixels or a stride shorter
    // than a row.
    void encode(const RgbImage& band, const std::uint32_t* above, bool last, PngBand& out);

private:
    std::vector<std::uint32_t> tokens_; // kept from band to band
};

// Calls `work(share)` for each share in [0, shares): share 0 on this thread, the others on threads of
// their own (on this one where no thread can be had). Once all are done, the first share's exception
// that any threw (out of memory) is thrown again here.
void runShares(std::size_t shares, const std::function<void(std::size_t)>& work);

// The PNG file of an image `width` x `height` whose bands, in order, are `bands`.
std::vector<std::uint8_t> assemblePng(std::int32_t width, std::int32_t height,
                                      const std::vector<PngBand>& bands);

// The image as the bytes of a PNG file (8-bit RGB, no interlace). At most `threads` threads (the
// calling one among them) encode its bands; the bytes are the same for every count. Throws Error for
// a width or height under 1, or a stride shorter than a row.
std::vector<std::uint8_t> encodePng(const RgbImage& image, unsigned threads = 1);

} // namespace semhost
