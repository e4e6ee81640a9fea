// A PNG encoder for the pictures the host draws (semhost_plot): 8-bit RGB from 32-bit pixels, with a
// deflate of its own made for drawn pictures rather than photographs.
//
// A drawing is mostly runs of one colour and rows like the one above. Each pixel is therefore compared
// with its left and upper neighbours only, and a run of either kind becomes one copy of the bytes 3
// (one pixel) or one row back; what matches neither is written as it is. The rows are left unfiltered,
// as the copies do a filter's work; each band of rows then gets the cheapest of a Huffman code made for
// it, the fixed code and plain storage. The checksum comes from the pixels, never from a copy of the
// rows. A band is encoded on its own, so bands can be encoded in parallel: the bytes never depend on
// how many threads did the work.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The image as the bytes of a PNG file (8-bit RGB, no interlace). At most `threads` threads (the
// calling one among them) encode its bands; the bytes are the same for every count. Throws Error for
// a width or height outside 1..2^31-1, or a stride shorter than a row.
std::vector<std::uint8_t> encodePng(const RgbImage& image, unsigned threads = 1);

} // namespace semhost
