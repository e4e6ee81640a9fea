// NoiseGen's white and pink routines against their bare loops; white also against its Faust peer.
#include "dsp_bench.h"
#include "faust_white_noise.h"
#include "noise_gen.h"

#include <array>
#include <bit>
#include <cstdint>

namespace
{

namespace noise_gen = orvex::noise_gen;

// Two bare loops produce the noise sample by sample from the xorshift state in Generator, and each
// is registered with a control mix that fixes the noise type and the seed. controlsChanged has to
// come before the first run, because a zero state stays zero through all three shifts. Each run
// works on local copies and stores them back at the end, so the next call continues the same
// sequence.
inline uint32_t nextGeneratorState(uint32_t s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// The generator's state starts from the seed, taken once.
struct Generator
{
    uint32_t state = 0;
    bool seedPending = true;

    void controlsChanged(const bench::Pins& pins)
    {
        if (seedPending)
        {
            state = static_cast<uint32_t>(pins.intValue(noise_gen::Seed));
            seedPending = false;
        }
    }
};

// xorshift32, each state s giving s * 2^-32 - 0.5 in double, rounded to float.
struct WhiteLoop : Generator
{
    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        float* out = pins.out(noise_gen::Output) + start;
        uint32_t s = state;
        for (int32_t i = 0; i < count; ++i)
        {
            // The step comes before the output, so the seed itself is never heard: seed 1 becomes
            // 270369, giving about -0.49994.
            s = nextGeneratorState(s);
            out[i] = static_cast<float>(static_cast<double>(s) * 0x1p-32 - 0.5);
        }
        state = s;
    }
};

// Voss-McCartney over the same generator: one of sixteen rows renewed per sample (none where the
// counter wraps), plus a white value, summed and scaled.
struct PinkLoop : Generator
{
    std::array<int32_t, 16> rows{};
    // Kept equal to the total of all rows; sixteen 24-bit values plus the white one stay far below
    // the int32_t limit.
    int32_t sum = 0;
    int32_t counter = 0;

    void run(const bench::Pins& pins, int32_t start, int32_t count)
    {
        float* out = pins.out(noise_gen::Output) + start;
        const float scale = std::bit_cast<float>(uint32_t{0x32969697});
        uint32_t s = state;
        std::array<int32_t, 16> r = rows;
        int32_t total = sum;
        int32_t c = counter;
        for (int32_t i = 0; i < count; ++i)
        {
            c = (c + 1) & 0xFFFF;
            // Zero has no lowest set bit: countr_zero would return 32, past the sixteen rows.
            if (c != 0)
            {
                // Counter 1 picks row 0, 2 picks row 1, 12 picks row 2, so each row is renewed
                // half as often as the one before.
                const auto row = static_cast<std::size_t>(std::countr_zero(static_cast<uint32_t>(c)));
                s = nextGeneratorState(s);
                const auto renewed = static_cast<int32_t>(s >> 8);
                // Adding only the difference avoids summing sixteen rows; it needs the old value,
                // so it precedes the overwrite.
                total += renewed - r[row];
                r[row] = renewed;
            }
            s = nextGeneratorState(s);
            const auto white = static_cast<int32_t>(s >> 8);
            out[i] = static_cast<float>(white + total) * scale - 2.5f;
        }
        state = s;
        rows = r;
        sum = total;
        counter = c;
    }
};

// The type must match the loop registered with it: 0 for WhiteLoop, 1 for PinkLoop.
bench::Mix noiseMix(int32_t type)
{
    return {.audio = {},
            .controls = {{noise_gen::NoiseType, {type}, bench::kOnce},
                         {noise_gen::Enable, {true}, bench::kOnce},
                         {noise_gen::Seed, {int32_t{1}}, bench::kOnce}},
            .audioInputs = {}};
}

// Registration happens while this constant is initialised; its value is not read here.
[[maybe_unused]] const bool whiteRegistered =
    bench::registerDsp<WhiteLoop, bench::FaustPeer<faust_peer::FaustWhiteNoise>>(
        noise_gen::identifier, noiseMix(0),
        "dependency chain: the generator's three shifts and exclusive ors per sample; the conversion to "
        "double and back is off the chain",
        "NoiseGenWhite");

[[maybe_unused]] const bool pinkRegistered = bench::registerDsp<PinkLoop>(
    noise_gen::identifier, noiseMix(1),
    "dependency chain: two generator steps per sample, and the running sum through the row table in "
    "memory",
    "NoiseGenPink");

} // namespace
