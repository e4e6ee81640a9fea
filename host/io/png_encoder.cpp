#include "semhost/png_encoder.h"

#include "semhost/error.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace semhost
{

namespace
{

constexpr std::uint32_t colourMask = 0x00FFFFFFu;
constexpr std::uint32_t adlerModulus = 65521;
constexpr std::size_t window = 32768; // the farthest back a copy may reach
constexpr std::uint32_t longestCopy = 258;
constexpr std::uint32_t shortestCopy = 3;
constexpr std::size_t largestStored = 65535;

// ------------------------------------------------------------------------------------------------
// The alphabets of deflate.

constexpr int literalSymbols = 286; // 0..255 bytes, 256 the end of a block, 257..285 copy lengths
constexpr int distanceSymbols = 30;
constexpr int lengthSymbols = 19; // the alphabet the two codes' lengths are written in
constexpr int endOfBlock = 256;

constexpr std::array<std::uint16_t, 29> lengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                   15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                   67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> lengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distanceBase{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distanceExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the lengths of the length alphabet's own code are written.
constexpr std::array<std::uint8_t, lengthSymbols> lengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length code of each copy length 3..258 (indexed by length - 3).
constexpr auto lengthCodes = []
{
    std::array<std::uint8_t, 256> codes{};
    for (std::uint32_t length = 3; length <= 258; ++length)
    {
        std::uint8_t code = 0;
        while (code + 1 < 29 && lengthBase[code + 1] <= length)
            ++code;
        codes[length - 3] = code;
    }
    return codes;
}();

// A token of a band: a byte, or a copy (bit 31) of `length` bytes from `distance` back, held as the
// length less 3 (bits 21..28), the distance code (16..20) and the distance's extra bits (0..12).
using Token = std::uint32_t;
constexpr Token copyFlag = 0x80000000u;

struct Distance
{
    std::uint32_t distance = 0;
    Token bits = 0; // code and extra bits, as a token holds them
};

Distance distanceOf(std::uint32_t distance)
{
    std::uint32_t code = 0;
    while (code + 1 < distanceBase.size() && distanceBase[code + 1] <= distance)
        ++code;
    return {distance, (code << 16) | (distance - distanceBase[code])};
}

// ------------------------------------------------------------------------------------------------
// Huffman codes.

// Lengths of an optimal prefix code for `counts`, none longer than `limit`. At least two symbols get a
// code (a code of one would be incomplete, which decoders refuse for some alphabets), so a symbol with
// no count may be given one. Where the optimal code is too long, the counts are halved until it fits:
// the code loses little, and the same counts always give the same lengths.
template <std::size_t N>
std::array<std::uint8_t, N> codeLengths(const std::array<std::uint32_t, N>& counts, int limit)
{
    std::array<std::uint32_t, N> weights = counts;
    int used = 0;
    for (const auto weight : weights)
        used += weight != 0;
    for (std::size_t s = 0; s < N && used < 2; ++s)
        if (weights[s] == 0)
        {
            weights[s] = 1;
            ++used;
        }

    std::array<std::uint8_t, N> lengths{};
    for (;;)
    {
        // Leaves in order of weight (ties by symbol), then internal nodes as they are made, which come
        // in order of weight too: the two lightest are always at one of the two queues' heads.
        std::array<std::uint16_t, N> leaves{};
        std::size_t leafCount = 0;
        for (std::size_t s = 0; s < N; ++s)
            if (weights[s] != 0)
                leaves[leafCount++] = static_cast<std::uint16_t>(s);
        std::stable_sort(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(leafCount),
                         [&](std::uint16_t a, std::uint16_t b) { return weights[a] < weights[b]; });
        // Nodes 0..leafCount-1 are the leaves in that order, the rest internal.
        std::array<std::uint64_t, 2 * N> weight{};
        std::array<std::uint16_t, 2 * N> parent{};
        for (std::size_t l = 0; l < leafCount; ++l)
            weight[l] = weights[leaves[l]];
        std::size_t nextLeaf = 0, nextInner = leafCount, made = leafCount;
        const auto lightest = [&]
        {
            if (nextLeaf < leafCount && (nextInner == made || weight[nextLeaf] <= weight[nextInner]))
                return nextLeaf++;
            return nextInner++;
        };
        while (made < 2 * leafCount - 1)
        {
            const auto a = lightest();
            const auto b = lightest();
            weight[made] = weight[a] + weight[b];
            parent[a] = parent[b] = static_cast<std::uint16_t>(made);
            ++made;
        }
        // Depths from the root (the last node made) down: a parent is always made after its children.
        std::array<std::uint8_t, 2 * N> depth{};
        int longest = 0;
        for (std::size_t node = made - 1; node-- > 0;)
        {
            depth[node] = static_cast<std::uint8_t>(depth[parent[node]] + 1);
            if (node < leafCount)
                longest = std::max<int>(longest, depth[node]);
        }
        if (longest <= limit)
        {
            lengths.fill(0);
            for (std::size_t l = 0; l < leafCount; ++l)
                lengths[leaves[l]] = depth[l];
            return lengths;
        }
        for (auto& w : weights)
            if (w != 0)
                w = (w + 1) / 2;
    }
}

// The canonical codes of `lengths`, bit-reversed as deflate writes them (first bit lowest).
template <std::size_t N>
std::array<std::uint16_t, N> canonicalCodes(const std::array<std::uint8_t, N>& lengths)
{
    std::array<std::uint16_t, 16> perLength{};
    for (const auto length : lengths)
        ++perLength[length];
    perLength[0] = 0;
    std::array<std::uint16_t, 16> next{};
    std::uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits)
    {
        code = (code + perLength[static_cast<std::size_t>(bits - 1)]) << 1;
        next[static_cast<std::size_t>(bits)] = static_cast<std::uint16_t>(code);
    }
    std::array<std::uint16_t, N> codes{};
    for (std::size_t s = 0; s < N; ++s)
    {
        const int bits = lengths[s];
        if (bits == 0)
            continue;
        const std::uint32_t value = next[static_cast<std::size_t>(bits)]++;
        std::uint32_t reversed = 0;
        for (int b = 0; b < bits; ++b)
            reversed |= ((value >> b) & 1u) << (bits - 1 - b);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
    return codes;
}

// The fixed code's lengths.
constexpr auto fixedLiteralLengths = []
{
    std::array<std::uint8_t, 288> lengths{};
    for (std::size_t s = 0; s < lengths.size(); ++s)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return lengths;
}();

// ------------------------------------------------------------------------------------------------
// Bits, lowest first.

class BitWriter
{
public:
    // Appends to `bytes`, with room made at once for `room` bytes: the caller knows the size of what
    // it writes, so the writing is stores and no growing (which still happens, should it not know).
    BitWriter(std::vector<std::uint8_t>& bytes, std::size_t room) : bytes_(&bytes), at_(bytes.size())
    {
        bytes_->resize(at_ + room + 8);
    }

    [[gnu::always_inline]] void put(std::uint64_t bits, int count) // count 0..56
    {
        if (filled_ + count > 64)
            store();
        pending_ |= bits << filled_;
        filled_ += count;
    }

    // Up to the next whole byte with zero bits.
    void align()
    {
        store();
        if (filled_ > 0)
            ++at_; // the part of a byte store() wrote, its other bits zero
        pending_ = 0;
        filled_ = 0;
    }

    // Bytes as they are, from the next whole byte.
    void raw(const std::uint8_t* data, std::size_t size)
    {
        align();
        if (at_ + size + 8 > bytes_->size())
            bytes_->resize(at_ + size + 8);
        std::memcpy(bytes_->data() + at_, data, size);
        at_ += size;
    }

    // Ends on a whole byte; the bytes written are then all the vector holds after what it held.
    void finish()
    {
        align();
        bytes_->resize(at_);
    }

private:
    // The pending bits' whole bytes written out (eight bytes are stored, the room kept ahead).
    [[gnu::always_inline]] void store()
    {
        if (at_ + 8 > bytes_->size()) [[unlikely]]
            grow(*bytes_);
        auto* to = bytes_->data() + at_;
        for (int b = 0; b < 8; ++b)
            to[b] = static_cast<std::uint8_t>(pending_ >> (8 * b));
        const int whole = filled_ / 8;
        at_ += static_cast<std::size_t>(whole);
        pending_ = whole == 8 ? 0 : pending_ >> (8 * whole);
        filled_ -= 8 * whole;
    }

    [[gnu::noinline]] static void grow(std::vector<std::uint8_t>& bytes)
    {
        bytes.resize(2 * bytes.size() + 8);
    }

    // A pointer, not a reference, so that a writer can be copied into a loop's locals and back.
    std::vector<std::uint8_t>* bytes_;
    std::size_t at_;
    std::uint64_t pending_ = 0;
    int filled_ = 0;
};

// ------------------------------------------------------------------------------------------------
// One band of rows.

// A band's rows, and the row before them (none for an image's first band): the rows read as the
// bytes PNG compresses, each a filter byte (0: none) and RGB.
struct Rows
{
    const std::uint32_t* first;
    std::size_t stride;
    std::int32_t count;
    std::int32_t width;
    const std::uint32_t* before;

    std::size_t rowBytes() const { return 1 + 3 * static_cast<std::size_t>(width); }
    const std::uint32_t* row(std::int32_t y) const { return first + static_cast<std::size_t>(y) * stride; }
    // The row above row `y`, or null.
    const std::uint32_t* above(std::int32_t y) const { return y > 0 ? row(y - 1) : before; }
};

#if defined(__SSE2__)
// From `i`, sixteen pixels at a time while all of them match under `mask` (`differences(at)` gives
// four pixels xored with what they must equal), the sixteen tested at once; where the first
// sixteen with a difference start.
template <typename Differences>
[[gnu::always_inline]] inline std::int32_t whileSixteenMatch(std::int32_t i, std::int32_t end, __m128i mask,
                                                             const Differences& differences)
{
    for (; i + 16 <= end; i += 16)
    {
        const auto any = _mm_and_si128(_mm_or_si128(_mm_or_si128(differences(i), differences(i + 4)),
                                                    _mm_or_si128(differences(i + 8), differences(i + 12))),
                                       mask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xFFFF)
            break;
    }
    return i;
}
#endif

// Pixels from `x` on, up to `count`, equal to those of `other` at the same places.
[[gnu::always_inline]] inline std::int32_t sameRun(const std::uint32_t* pixels, const std::uint32_t* other,
                                                   std::int32_t x, std::int32_t count)
{
    std::int32_t i = x;
    const std::int32_t end = x + count;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(static_cast<int>(colourMask));
    // Sixteen at a time while all match (most rows of a drawing are the one above), the differences
    // gathered into one test; then four at a time to find where a run ends.
    const auto differences = [&](std::int32_t at)
    {
        const auto a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + at));
        const auto b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + at));
        return _mm_xor_si128(a, b);
    };
    i = whileSixteenMatch(i, end, mask, differences);
    for (; i + 4 <= end; i += 4)
    {
        const auto a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        const auto b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i));
        const auto same = _mm_cmpeq_epi32(_mm_and_si128(_mm_xor_si128(a, b), mask), _mm_setzero_si128());
        const auto matched = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(same)));
        if (matched != 0xFu)
            return i - x + std::countr_one(matched);
    }
#endif
    while (i < end && ((pixels[i] ^ other[i]) & colourMask) == 0)
        ++i;
    return i - x;
}

// Pixels from `x` on, up to `count`, of the colour of the pixel before `x`.
[[gnu::always_inline]] inline std::int32_t repeatRun(const std::uint32_t* pixels, std::int32_t x,
                                                     std::int32_t count)
{
    const std::uint32_t colour = pixels[x - 1] & colourMask;
    std::int32_t i = x;
    const std::int32_t end = x + count;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(static_cast<int>(colourMask));
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(colour));
    // As sameRun: sixteen at a time while all match, then four.
    const auto differences = [&](std::int32_t at)
    { return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + at)), wanted); };
    i = whileSixteenMatch(i, end, mask, differences);
    for (; i + 4 <= end; i += 4)
    {
        const auto a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        const auto same = _mm_cmpeq_epi32(_mm_and_si128(a, mask), wanted);
        const auto matched = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(same)));
        if (matched != 0xFu)
            return i - x + std::countr_one(matched);
    }
#endif
    while (i < end && (pixels[i] & colourMask) == colour)
        ++i;
    return i - x;
}

// A row's part of the checksum, over some of its pixels: the sum of their bytes (`total`), and the
// sum over them of 3 x (R + G + B) + R + 2G + 3B (`combined`), x a pixel's place from the first of
// them.
struct Sums
{
    std::uint64_t total = 0;
    std::uint64_t combined = 0;
};

// `part`, the sums of pixels from `offset` on, added to the sums of the pixels from 0: each of them is
// `offset` places further on.
void addPart(Sums& sums, const Sums& part, std::uint64_t offset)
{
    sums.total += part.total;
    sums.combined += part.combined + 3 * offset * part.total;
}

Sums onePixelAtATime(const std::uint32_t* pixels, std::int32_t count)
{
    Sums sums;
    for (std::int32_t i = 0; i < count; ++i)
    {
        const std::uint32_t pixel = pixels[i];
        const std::uint32_t red = (pixel >> 16) & 0xFFu, green = (pixel >> 8) & 0xFFu, blue = pixel & 0xFFu;
        const std::uint64_t t = red + green + blue;
        sums.total += t;
        sums.combined += 3 * static_cast<std::uint64_t>(i) * t + red + 2 * green + 3 * blue;
    }
    return sums;
}

// In groups of n pixels from x = nk, the combined sum is 3n k (R + G + B) over the group, and then
// each channel of the group's pixel j times 3j + 1 (red), 3j + 2 (green) or 3j + 3 (blue): one
// multiply-add of 16-bit values. The sum of k times the groups' totals comes from running sums, as
// each group's total counts (groups - 1) times, less once for each group after it. Each lane stays
// within 32 bits for up to 1024 pixels.
Sums fromGroups(std::uint64_t groups, std::uint64_t groupTotal, std::uint64_t countedAfter,
                std::uint64_t weighted, std::uint64_t pixelsPerGroup)
{
    return {groupTotal, 3 * pixelsPerGroup * ((groups - 1) * groupTotal - countedAfter) + weighted};
}

#if defined(__SSE2__)
// Four pixels at a time, `groups` (1..256) groups of them.
Sums fourPixelsAtATime(const std::uint32_t* pixels, std::int32_t groups)
{
    const auto zero = _mm_setzero_si128();
    // Per 16-bit lane of a pixel's blue, green, red and unused byte.
    const auto ones = _mm_setr_epi16(1, 1, 1, 0, 1, 1, 1, 0);
    const auto firstPair = _mm_setr_epi16(3, 2, 1, 0, 6, 5, 4, 0);
    const auto secondPair = _mm_setr_epi16(9, 8, 7, 0, 12, 11, 10, 0);
    __m128i weighted = zero, running = zero, runningSums = zero;
    for (std::int32_t g = 0; g < groups; ++g)
    {
        const auto four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * g));
        const auto low = _mm_unpacklo_epi8(four, zero);
        const auto high = _mm_unpackhi_epi8(four, zero);
        const auto group = _mm_add_epi32(_mm_madd_epi16(low, ones), _mm_madd_epi16(high, ones));
        weighted = _mm_add_epi32(
            weighted, _mm_add_epi32(_mm_madd_epi16(low, firstPair), _mm_madd_epi16(high, secondPair)));
        runningSums = _mm_add_epi32(runningSums, running);
        running = _mm_add_epi32(running, group);
    }
    alignas(16) std::uint32_t lanes[3][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), running);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), runningSums);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), weighted);
    std::uint64_t sums[3] = {};
    for (int k = 0; k < 3; ++k)
        for (const auto lane : lanes[k])
            sums[k] += lane;
    return fromGroups(static_cast<std::uint64_t>(groups), sums[0], sums[1], sums[2], 4);
}
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SEMHOST_PNG_WIDE 1
// Eight pixels at a time where the processor has AVX2 (asked once, at run time), `groups` (1..128)
// groups of them. A load's two halves unpack apart: the low bytes of pixels 0, 1 and 4, 5, the high
// of 2, 3 and 6, 7.
[[gnu::target("avx2")]] Sums eightPixelsAtATime(const std::uint32_t* pixels, std::int32_t groups)
{
    const auto zero = _mm256_setzero_si256();
    const auto ones = _mm256_setr_epi16(1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0);
    const auto lowPixels = _mm256_setr_epi16(3, 2, 1, 0, 6, 5, 4, 0, 15, 14, 13, 0, 18, 17, 16, 0);
    const auto highPixels = _mm256_setr_epi16(9, 8, 7, 0, 12, 11, 10, 0, 21, 20, 19, 0, 24, 23, 22, 0);
    __m256i weighted = zero, running = zero, runningSums = zero;
    for (std::int32_t g = 0; g < groups; ++g)
    {
        const auto eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 8 * g));
        const auto low = _mm256_unpacklo_epi8(eight, zero);
        const auto high = _mm256_unpackhi_epi8(eight, zero);
        const auto group = _mm256_add_epi32(_mm256_madd_epi16(low, ones), _mm256_madd_epi16(high, ones));
        weighted = _mm256_add_epi32(weighted, _mm256_add_epi32(_mm256_madd_epi16(low, lowPixels),
                                                               _mm256_madd_epi16(high, highPixels)));
        runningSums = _mm256_add_epi32(runningSums, running);
        running = _mm256_add_epi32(running, group);
    }
    alignas(32) std::uint32_t lanes[3][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), running);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), runningSums);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), weighted);
    std::uint64_t sums[3] = {};
    for (int k = 0; k < 3; ++k)
        for (const auto lane : lanes[k])
            sums[k] += lane;
    return fromGroups(static_cast<std::uint64_t>(groups), sums[0], sums[1], sums[2], 8);
}

// Asked of the processor directly rather than through __builtin_cpu_supports, whose library part
// surveys every feature the processor has when the module is loaded: a dozen CPUID instructions, each a
// trip to the hypervisor on a virtual machine, for the one answer wanted here.
bool hasAvx2()
{
    static const bool has = []
    {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // The system saves the AVX registers (OSXSAVE, and XCR0's SSE and AVX state), and AVX2 is there.
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0)
            return false;
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        if ((low & 0x6u) != 0x6u)
            return false;
        return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX2) != 0;
    }();
    return has;
}
#endif

Sums rowSums(const std::uint32_t* row, std::int32_t width)
{
    Sums sums;
    std::int32_t x = 0;
#if defined(SEMHOST_PNG_WIDE)
    if (hasAvx2())
        for (std::int32_t groups; (groups = std::min((width - x) / 8, 128)) > 0; x += 8 * groups)
            addPart(sums, eightPixelsAtATime(row + x, groups), static_cast<std::uint64_t>(x));
#endif
#if defined(__SSE2__)
    for (std::int32_t groups; (groups = std::min((width - x) / 4, 256)) > 0; x += 4 * groups)
        addPart(sums, fourPixelsAtATime(row + x, groups), static_cast<std::uint64_t>(x));
#endif
    addPart(sums, onePixelAtATime(row + x, width - x), static_cast<std::uint64_t>(x));
    return sums;
}

class BandEncoder
{
public:
    BandEncoder(const Rows& rows, bool last, std::vector<Token>& tokens)
        : rows_(rows), end_(rows.count), last_(last), width_(rows.width),
          upward_(rows.rowBytes() <= window ? distanceOf(static_cast<std::uint32_t>(rows.rowBytes()))
                                            : Distance{}),
          leftward_(distanceOf(3)), tokens_(tokens)
    {
    }

    void encode(PngBand& out)
    {
        checksum(out);
        tokenize();
        write(out);
    }

private:
    // The band's part of the Adler-32 checksum, from the pixels. Over a row of L bytes, the sum adds
    // every byte and the second sum adds each byte times its place from the row's end (L for the first):
    // a pixel's red, green and blue at bytes 1 + 3x, 2 + 3x and 3 + 3x count L - 1 - 3x, L - 2 - 3x
    // and L - 3 - 3x times, which sums per row to L * T - (3 * sum(x * T) + sum(U)), T = R + G + B
    // and U = R + 2G + 3B (rowSums).
    void checksum(PngBand& out) const
    {
        const std::uint64_t rowBytes = rows_.rowBytes();
        std::uint64_t sum = 0, weighted = 0;
        for (std::int32_t y = 0; y < end_; ++y)
        {
            const auto [total, combined] = rowSums(rows_.row(y), width_);
            const std::uint64_t rowWeighted = rowBytes * total - combined;
            // The band so far, then this row after it: every earlier byte counts L times more.
            weighted =
                (weighted + (rowBytes % adlerModulus) * sum + rowWeighted % adlerModulus) % adlerModulus;
            sum = (sum + total) % adlerModulus;
        }
        out.sum = static_cast<std::uint32_t>(sum);
        out.weighted = static_cast<std::uint32_t>(weighted);
        out.length = rowBytes * static_cast<std::size_t>(end_);
    }

    void literal(std::uint32_t byte) { tokens_.push_back(byte); }

    void pixelLiterals(std::uint32_t pixel)
    {
        tokens_.push_back((pixel >> 16) & 0xFFu);
        tokens_.push_back((pixel >> 8) & 0xFFu);
        tokens_.push_back(pixel & 0xFFu);
    }

    void copy(std::uint32_t length, const Distance& from)
    {
        tokens_.push_back(copyFlag | ((length - shortestCopy) << 21) | from.bits);
    }

    // A run of `bytes` (3 or more) equal to those `from` back, as copies of at most 258 bytes, none
    // shorter than 3.
    void copies(std::uint64_t bytes, const Distance& from)
    {
        while (bytes > longestCopy)
        {
            // Keep 3 or more for the last copy.
            const auto take = bytes - longestCopy >= shortestCopy
                                  ? longestCopy
                                  : static_cast<std::uint32_t>(bytes - shortestCopy);
            copy(take, from);
            bytes -= take;
        }
        copy(static_cast<std::uint32_t>(bytes), from);
    }

    // Row by row, each pixel copied from above or from the left where either matches it, the longer
    // run of the two taken; a copy from above goes on through the rows' ends (each filter byte
    // matches the one above it) as long as whole rows match.
    void tokenize()
    {
        tokens_.clear();
        const bool upward = upward_.distance != 0;
        std::uint64_t pending = 0; // bytes of a copy from above still going on
        const auto flush = [&]
        {
            if (pending >= shortestCopy)
                copies(pending, upward_);
            else if (pending == 1)
                literal(0); // a filter byte alone
            pending = 0;
        };
        for (std::int32_t y = 0; y < end_; ++y)
        {
            const auto* row = rows_.row(y);
            const auto* above = upward ? rows_.above(y) : nullptr;
            if (above)
                ++pending;
            else
                literal(0);
            std::int32_t x = 0;
            bool differsAbove = false; // the pixel at x is known to differ from the one above
            while (x < width_)
            {
                if (pending > 0)
                {
                    const auto run = sameRun(row, above, x, width_ - x);
                    pending += 3 * static_cast<std::uint64_t>(run);
                    x += run;
                    if (x < width_)
                    {
                        flush();
                        differsAbove = true;
                    }
                    continue;
                }
                const auto up = above && !differsAbove ? sameRun(row, above, x, width_ - x) : 0;
                differsAbove = false;
                // The run from the left matters only where it is at least as long as the one from above
                // (and that one ends within the row).
                std::int32_t left = 0;
                if (x > 0 && x + up < width_)
                {
                    left = repeatRun(row, x, up + 1);
                    if (left > up)
                        left += repeatRun(row, x + left, width_ - x - left);
                }
                if (up == 0 && left == 0)
                {
                    pixelLiterals(row[x]);
                    ++x;
                }
                // On a tie the copy from above when it reaches the row's end, as it may go on into the
                // next rows; else the one from the left, whose distance costs no extra bits.
                else if (left > up || (left == up && x + up < width_))
                {
                    copies(3 * static_cast<std::uint64_t>(left), leftward_);
                    x += left;
                }
                else
                {
                    pending = 3 * static_cast<std::uint64_t>(up);
                    x += up;
                    if (x < width_)
                    {
                        flush();
                        differsAbove = true;
                    }
                }
            }
        }
        flush();
    }

    // The band's tokens as one block in whichever form is smallest: a code of its own, the fixed code,
    // or stored.
    void write(PngBand& out)
    {
        // Counted in four tables taken in turn and added up after: runs of one byte (a colour written
        // out pixel after pixel) would otherwise make each count wait for the one before.
        std::array<std::array<std::uint32_t, literalSymbols>, 4> literalTables{};
        std::array<std::uint32_t, distanceSymbols> distanceCounts{};
        std::uint64_t extraBits = 0;
        for (std::size_t t = 0; t < tokens_.size(); ++t)
        {
            const auto token = tokens_[t];
            auto& counts = literalTables[t & 3];
            if (token & copyFlag)
            {
                const auto lengthCode = lengthCodes[(token >> 21) & 0xFFu];
                const auto distanceCode = (token >> 16) & 0x1Fu;
                ++counts[257u + lengthCode];
                ++distanceCounts[distanceCode];
                extraBits += lengthExtra[lengthCode] + distanceExtra[distanceCode];
            }
            else
                ++counts[token];
        }
        std::array<std::uint32_t, literalSymbols> literalCounts{};
        for (std::size_t s = 0; s < literalSymbols; ++s)
            literalCounts[s] =
                literalTables[0][s] + literalTables[1][s] + literalTables[2][s] + literalTables[3][s];
        literalCounts[endOfBlock] = 1;

        const auto literalLengths = codeLengths(literalCounts, 15);
        const auto distanceLengths = codeLengths(distanceCounts, 15);
        // Both codes' lengths in one run, as the block header writes them.
        int literalsWritten = literalSymbols, distancesWritten = distanceSymbols;
        while (literalsWritten > 257 && literalLengths[static_cast<std::size_t>(literalsWritten - 1)] == 0)
            --literalsWritten;
        while (distancesWritten > 1 && distanceLengths[static_cast<std::size_t>(distancesWritten - 1)] == 0)
            --distancesWritten;
        std::vector<std::uint8_t> sequence(literalLengths.begin(), literalLengths.begin() + literalsWritten);
        sequence.insert(sequence.end(), distanceLengths.begin(), distanceLengths.begin() + distancesWritten);
        // The run-length form: 16 repeats the last length 3..6 times, 17 and 18 write 3..10 and 11..138
        // zeros. Each entry is a symbol and its extra bits.
        std::vector<std::pair<std::uint8_t, std::uint8_t>> runs;
        for (std::size_t i = 0; i < sequence.size();)
        {
            const auto value = sequence[i];
            std::size_t same = 1;
            while (i + same < sequence.size() && sequence[i + same] == value)
                ++same;
            i += same;
            if (value == 0)
            {
                while (same >= 11)
                {
                    const auto n = std::min<std::size_t>(same, 138);
                    runs.emplace_back(18, static_cast<std::uint8_t>(n - 11));
                    same -= n;
                }
                if (same >= 3)
                {
                    runs.emplace_back(17, static_cast<std::uint8_t>(same - 3));
                    same = 0;
                }
            }
            else
            {
                runs.emplace_back(value, 0);
                --same;
                while (same >= 3)
                {
                    const auto n = std::min<std::size_t>(same, 6);
                    runs.emplace_back(16, static_cast<std::uint8_t>(n - 3));
                    same -= n;
                }
            }
            for (; same > 0; --same)
                runs.emplace_back(value, 0);
        }
        std::array<std::uint32_t, lengthSymbols> runCounts{};
        for (const auto& [symbol, extra] : runs)
            ++runCounts[symbol];
        const auto runLengths = codeLengths(runCounts, 7);
        int runLengthsWritten = lengthSymbols;
        while (runLengthsWritten > 4 &&
               runLengths[lengthOrder[static_cast<std::size_t>(runLengthsWritten - 1)]] == 0)
            --runLengthsWritten;

        // Sizes in bits of the three forms.
        std::uint64_t own = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(runLengthsWritten) + extraBits;
        for (const auto& [symbol, extra] : runs)
            own += runLengths[symbol] + (symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0);
        std::uint64_t fixed = 3 + extraBits;
        for (int s = 0; s < literalSymbols; ++s)
        {
            own += static_cast<std::uint64_t>(literalCounts[static_cast<std::size_t>(s)]) *
                   literalLengths[static_cast<std::size_t>(s)];
            fixed += static_cast<std::uint64_t>(literalCounts[static_cast<std::size_t>(s)]) *
                     fixedLiteralLengths[static_cast<std::size_t>(s)];
        }
        for (int s = 0; s < distanceSymbols; ++s)
        {
            own += static_cast<std::uint64_t>(distanceCounts[static_cast<std::size_t>(s)]) *
                   distanceLengths[static_cast<std::size_t>(s)];
            fixed += static_cast<std::uint64_t>(distanceCounts[static_cast<std::size_t>(s)]) * 5;
        }
        const std::size_t bandBytes = out.length;
        const std::uint64_t storedBlocks = (bandBytes + largestStored - 1) / largestStored;
        // Each stored block: its 3 header bits padded to a byte, and 4 bytes of length.
        const std::uint64_t stored = 8 * bandBytes + storedBlocks * 40;

        out.bytes.clear();
        // What the block takes, and the empty stored block after it.
        BitWriter bits(out.bytes, static_cast<std::size_t>(std::min({own, fixed, stored}) / 8 + 16));
        if (stored < own && stored < fixed)
            writeStored(bits);
        else if (own < fixed)
        {
            bits.put(last_ ? 1u : 0u, 1);
            bits.put(2, 2);
            bits.put(static_cast<std::uint32_t>(literalsWritten - 257), 5);
            bits.put(static_cast<std::uint32_t>(distancesWritten - 1), 5);
            bits.put(static_cast<std::uint32_t>(runLengthsWritten - 4), 4);
            for (int i = 0; i < runLengthsWritten; ++i)
                bits.put(runLengths[lengthOrder[static_cast<std::size_t>(i)]], 3);
            const auto runCodes = canonicalCodes(runLengths);
            for (const auto& [symbol, extra] : runs)
            {
                bits.put(runCodes[symbol], runLengths[symbol]);
                if (symbol >= 16)
                    bits.put(extra, symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
            }
            writeTokens(bits, literalLengths, canonicalCodes(literalLengths), distanceLengths,
                        canonicalCodes(distanceLengths));
        }
        else
        {
            bits.put(last_ ? 1u : 0u, 1);
            bits.put(1, 2);
            std::array<std::uint8_t, 30> fixedDistanceLengths{};
            fixedDistanceLengths.fill(5);
            // The codes of all 288 symbols the fixed code has, of which the last two are never
            // written: they count in the numbering of the longer codes after them.
            writeTokens(bits, fixedLiteralLengths, canonicalCodes(fixedLiteralLengths), fixedDistanceLengths,
                        canonicalCodes(fixedDistanceLengths));
        }
        if (!last_)
        {
            // An empty stored block ends the band on a byte, so that bands join as they are.
            bits.put(0, 3);
            bits.align();
            bits.put(0xFFFF0000u, 32);
        }
        bits.finish();
    }

    template <class Lengths, class Codes, class DistanceLengths, class DistanceCodes>
    void writeTokens(BitWriter& writer, const Lengths& lengths, const Codes& codes,
                     const DistanceLengths& distanceLengths, const DistanceCodes& distanceCodes) const
    {
        // The writer's state in this loop's own variables, where the compiler keeps it in registers
        // rather than going through memory for every token; written back once at the end.
        BitWriter bits = writer;
        // Each copy length's code and extra bits as one piece, and each distance code's code with room
        // for its extra bits: a copy is then one write.
        struct Piece
        {
            std::uint32_t bits;
            std::uint32_t count;
        };
        std::array<Piece, 256> lengthPieces;
        for (std::uint32_t length = shortestCopy; length <= longestCopy; ++length)
        {
            const auto code = lengthCodes[length - shortestCopy];
            const auto symbol = 257u + code;
            lengthPieces[length - shortestCopy] = {codes[symbol] |
                                                       ((length - lengthBase[code]) << lengths[symbol]),
                                                   lengths[symbol] + std::uint32_t{lengthExtra[code]}};
        }
        for (const auto token : tokens_)
        {
            if (token & copyFlag)
            {
                const auto& length = lengthPieces[(token >> 21) & 0xFFu];
                const auto distanceCode = (token >> 16) & 0x1Fu;
                const std::uint64_t distance =
                    distanceCodes[distanceCode] |
                    (std::uint64_t{token & 0x1FFFu} << distanceLengths[distanceCode]);
                bits.put(length.bits | (distance << length.count),
                         static_cast<int>(length.count + distanceLengths[distanceCode] +
                                          distanceExtra[distanceCode]));
            }
            else
                bits.put(codes[token], lengths[token]);
        }
        bits.put(codes[endOfBlock], lengths[endOfBlock]);
        writer = bits;
    }

    // The band's bytes as they are, in blocks of up to 65535.
    void writeStored(BitWriter& bits) const
    {
        std::vector<std::uint8_t> raw;
        raw.reserve(rows_.rowBytes() * static_cast<std::size_t>(end_));
        for (std::int32_t y = 0; y < end_; ++y)
        {
            raw.push_back(0);
            const auto* row = rows_.row(y);
            for (std::int32_t x = 0; x < width_; ++x)
            {
                raw.push_back(static_cast<std::uint8_t>(row[x] >> 16));
                raw.push_back(static_cast<std::uint8_t>(row[x] >> 8));
                raw.push_back(static_cast<std::uint8_t>(row[x]));
            }
        }
        for (std::size_t at = 0; at < raw.size();)
        {
            const auto size = std::min(largestStored, raw.size() - at);
            const bool final = last_ && at + size == raw.size();
            bits.put(final ? 1u : 0u, 1);
            bits.put(0, 2);
            bits.align();
            bits.put(static_cast<std::uint32_t>(size) | (static_cast<std::uint32_t>(~size & 0xFFFFu) << 16),
                     32);
            bits.raw(raw.data() + at, size);
            at += size;
        }
    }

    const Rows& rows_;
    std::int32_t end_;
    bool last_;
    std::int32_t width_;
    Distance upward_, leftward_;
    std::vector<Token>& tokens_;
};

// The CRC-32 of PNG's chunks (reflected, polynomial 0xEDB88320), eight bytes a step through eight
// tables: each entry of table k is the CRC of its byte followed by k zero bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables()
{
    CrcTables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte)
    {
        auto crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t byte = 0; byte < 256; ++byte)
            tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xFFu];
    return tables;
}

constexpr CrcTables crcTables = makeCrcTables();

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t size)
{
    const auto& t = crcTables;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (; size >= 8; bytes += 8, size -= 8)
    {
        const auto word = [&](int at)
        {
            return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
                   (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
        };
        const auto low = word(0) ^ crc, high = word(4);
        crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
              t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
    }
    for (; size > 0; ++bytes, --size)
        crc = (crc >> 8) ^ t[0][(crc ^ *bytes) & 0xFFu];
    return crc ^ 0xFFFFFFFFu;
}

void putBigEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk: its length, then its type and data under one CRC.
void chunk(std::vector<std::uint8_t>& bytes, const char* type, const std::uint8_t* data, std::size_t size)
{
    putBigEndian(bytes, static_cast<std::uint32_t>(size));
    const auto start = bytes.size();
    bytes.insert(bytes.end(), type, type + 4);
    if (size > 0)
        bytes.insert(bytes.end(), data, data + size);
    putBigEndian(bytes, static_cast<std::uint32_t>(crc32(bytes.data() + start, bytes.size() - start)));
}

void checkImage(const RgbImage& image)
{
    if (image.width < 1 || image.height < 1)
        throw Error("cannot encode a PNG of " + std::to_string(image.width) + "x" +
                    std::to_string(image.height) + " pixels (1 to 2147483647 each way)");
    if (image.stride < static_cast<std::size_t>(image.width) || !image.pixels)
        throw Error("cannot encode a PNG from rows shorter than the image is wide");
}

} // namespace

PngBandEncoder::PngBandEncoder() = default;
PngBandEncoder::~PngBandEncoder() = default;

void PngBandEncoder::encode(const RgbImage& band, const std::uint32_t* above, bool last, PngBand& out)
{
    checkImage(band);
    const Rows rows{band.pixels, band.stride, band.height, band.width, above};
    BandEncoder(rows, last, tokens_).encode(out);
}

std::vector<std::uint8_t> assemblePng(std::int32_t width, std::int32_t height,
                                      const std::vector<PngBand>& bands)
{
    if (width < 1 || height < 1)
        throw Error("cannot encode a PNG of " + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels (1 to 2147483647 each way)");
    // One image data chunk: the zlib header (deflate, a 32 KiB window, no dictionary), the bands, the
    // Adler-32 of all the rows' bytes; the file is made in place, at its size.
    std::size_t packed = 2 + 4;
    for (const auto& band : bands)
        packed += band.bytes.size();
    if (packed > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Error("the PNG's image data would pass the 2 GiB a chunk holds");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(8 + (12 + 13) + (12 + packed) + 12);
    bytes.assign({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    std::uint8_t header[13] = {};
    for (int b = 0; b < 4; ++b)
    {
        header[b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (24 - 8 * b));
        header[4 + b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (24 - 8 * b));
    }
    header[8] = 8; // bits per channel
    header[9] = 2; // RGB; compression, filter and interlace methods 0
    chunk(bytes, "IHDR", header, sizeof header);

    putBigEndian(bytes, static_cast<std::uint32_t>(packed));
    const auto data = bytes.size();
    bytes.insert(bytes.end(), {'I', 'D', 'A', 'T', 0x78, 0x01});
    std::uint64_t sum = 1, weighted = 0;
    for (const auto& band : bands)
    {
        bytes.insert(bytes.end(), band.bytes.begin(), band.bytes.end());
        weighted = (weighted + (band.length % adlerModulus) * sum + band.weighted) % adlerModulus;
        sum = (sum + band.sum) % adlerModulus;
    }
    putBigEndian(bytes, static_cast<std::uint32_t>((weighted << 16) | sum));
    putBigEndian(bytes, static_cast<std::uint32_t>(crc32(bytes.data() + data, bytes.size() - data)));
    chunk(bytes, "IEND", nullptr, 0);
    return bytes;
}

void runShares(std::size_t shares, const std::function<void(std::size_t)>& work)
{
    std::vector<std::exception_ptr> failures(shares);
    const auto guarded = [&](std::size_t share)
    {
        try
        {
            work(share);
        }
        catch (...)
        {
            failures[share] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(shares - 1);
        for (std::size_t share = 1; share < shares; ++share)
            try
            {
                helpers.emplace_back(guarded, share);
            }
            catch (const std::system_error&)
            {
                guarded(share); // no thread to be had: this one does it
            }
        guarded(0);
    }
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

std::vector<std::uint8_t> encodePng(const RgbImage& image, unsigned threads)
{
    checkImage(image);
    const auto bands = static_cast<std::size_t>((image.height + pngBandRows - 1) / pngBandRows);
    std::vector<PngBand> encoded(bands);
    // Bands dealt out in turn, the calling thread taking the first share.
    const auto shares = std::min<std::size_t>(std::max(1u, threads), bands);
    runShares(shares,
              [&](std::size_t share)
              {
                  PngBandEncoder encoder;
                  for (std::size_t band = share; band < bands; band += shares)
                  {
                      const auto first = static_cast<std::int32_t>(band) * pngBandRows;
                      RgbImage rows = image;
                      rows.pixels = image.pixels + static_cast<std::size_t>(first) * image.stride;
                      rows.height = std::min(pngBandRows, image.height - first);
                      encoder.encode(rows, first > 0 ? rows.pixels - image.stride : nullptr,
                                     band + 1 == bands, encoded[band]);
                  }
              });
    return assemblePng(image.width, image.height, encoded);
}

} // namespace semhost
