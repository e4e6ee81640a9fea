// NoiseGen, driven through the loaded OrvexDSPModules pack: the exact sequences from a seed, type and
// enable switching, sleep, and the spectra of white and pink noise.
#include "dsp_render.h"
#include "pack_fixture.h"

#include "noise_gen.h"

#include "semhost/audio_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <optional>

using packtest::dspPack;
using packtest::expectSamples;
using packtest::sameBits;
using semhost::ControlSet;
using semhost::RenderRequest;
using semhost::RenderResult;

namespace
{

namespace noise = orvex::noise_gen;

// Zero is the one NoiseType value that selects white. Pink is 1 here, but the switching and
// sequence tests rely on 3 and 7 giving pink as well.
constexpr std::int32_t white = 0;
constexpr std::int32_t pink = 1;

// The generator and the Voss-McCartney sum as the module is meant to compute them, to follow a sequence
// across switches.
struct NoiseModel
{
    // One state feeds both white() and pink(), so a switch between them continues the same
    // sequence. Zero maps to itself in step(), which makes seed 0 a constant output.
    std::uint32_t state;
    // Each row keeps the 24-bit value it was last given. A nonzero 16-bit counter has at most 15
    // trailing zeros, so the row index stays within 0 to 15.
    std::array<std::int32_t, 16> rows{};
    // Invariant: equals the total of rows after every pink() call. Sixteen 24-bit rows plus a
    // 24-bit term stay below 17 * 2^24 = 285212672, so the integer sum cannot overflow.
    std::int32_t sum = 0;
    std::int32_t counter = 0;

    explicit NoiseModel(std::int32_t seed) : state(static_cast<std::uint32_t>(seed)) {}

    std::uint32_t step()
    {
        // The order of the three shifts defines the sequence. From 1 the first gives 8193, the
        // second shifts that down to 0 and changes nothing, and the third adds 262176, giving
        // 270369. The state is unsigned, so bits shifted out at the top are simply dropped.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Computed in double because a 32-bit state does not fit a float's 24-bit significand; only
    // the final cast rounds. States close to 2^32 therefore round up to exactly 0.5f.
    float white() { return static_cast<float>(static_cast<double>(step()) * 0x1p-32 - 0.5); }
    float pink()
    {
        // Incremented before use, so the first sample sees 1 and renews row 0, the second sees 2
        // and renews row 1, the third row 0 again and the fourth row 2. Row r is thus renewed
        // every 2^(r+1) samples, apart from row 15, which comes once per cycle of 65536.
        counter = (counter + 1) & 0xFFFF;
        // At 0 there is no lowest set bit: countr_zero would return 32, past the end of rows. That
        // sample draws one state instead of two.
        if (counter != 0)
        {
            const int row = std::countr_zero(static_cast<std::uint32_t>(counter));
            const auto renewed = static_cast<std::int32_t>(step() >> 8);
            // Swaps the old row value for the new one without adding up all sixteen. It has to run
            // before the row is overwritten, or the difference would be zero.
            sum += renewed - rows[row];
            rows[row] = renewed;
        }
        // Drawn after the renewal, so a sample with a renewal uses its first state for the row and
        // its second for this term. Swapping the two draws would change every later row value.
        const auto term = static_cast<std::int32_t>(step() >> 8);
        // The addition is done in integers and rounded once on conversion to float. Giving the
        // factor as a bit pattern fixes it to one exact float, which the bitwise comparisons need.
        return static_cast<float>(term + sum) * std::bit_cast<float>(0x32969697u) - 2.5f;
    }
};

RenderResult renderNoise(std::int32_t type, std::int32_t seed, std::int64_t length,
                         std::vector<ControlSet> later = {}, std::int32_t block = 64)
{
    RenderRequest request;
    request.settings.blockSize = block;
    request.length = length;
    request.sets = {{noise::NoiseType, 0, semhost::intBytes(type)},
                    {noise::Enable, 0, semhost::boolBytes(true)},
                    {noise::Seed, 0, semhost::intBytes(seed)}};
    // Later changes go behind the three start values, each with its own sample position, so a test
    // lists only what differs from a plain render.
    request.sets.insert(request.sets.end(), later.begin(), later.end());
    request.outputs = {noise::Output};
    return semhost::render(dspPack(), "NoiseGen", request);
}

// The expected list may be shorter than the render: the pink cases from seed 1 pin down a single
// sample, while the seed 0 cases cover all 300.
struct SequenceCase
{
    const char* name;
    std::int32_t type;
    std::int32_t seed;
    std::vector<float> first; // the first output samples, written out from the generator's states
};

// Generator states from seed 1: 270369, 67634689, 2647435461; from seed -1 (0xFFFFFFFF): 253983,
// 4228382207. The first pink sample renews row 0 from the first state and adds the second as its
// white term.
const SequenceCase sequenceCases[] = {
    {"white_from_seed_1",
     white,
     1,
     {static_cast<float>(270369.0 * 0x1p-32 - 0.5), static_cast<float>(67634689.0 * 0x1p-32 - 0.5),
      static_cast<float>(2647435461.0 * 0x1p-32 - 0.5)}},
    {"white_from_seed_minus_1_as_unsigned_bits",
     white,
     -1,
     {static_cast<float>(253983.0 * 0x1p-32 - 0.5), static_cast<float>(4228382207.0 * 0x1p-32 - 0.5)}},
    {"pink_from_seed_1",
     pink,
     1,
     {static_cast<float>((270369 >> 8) + (67634689 >> 8)) * std::bit_cast<float>(0x32969697u) - 2.5f}},
    {"white_from_seed_0_is_constant", white, 0, std::vector<float>(300, -0.5f)},
    {"pink_from_seed_0_is_constant", pink, 0, std::vector<float>(300, -2.5f)},
    {"any_type_but_0_is_pink",
     7,
     1,
     {static_cast<float>((270369 >> 8) + (67634689 >> 8)) * std::bit_cast<float>(0x32969697u) - 2.5f}},
};

TEST(NoiseGen, first_samples_follow_from_the_seed)
{
    for (const auto& c : sequenceCases)
    {
        SCOPED_TRACE(c.name);
        // With blocks of 64, 300 samples reach into a fifth block, so the constant cases also
        // check that nothing changes at block boundaries.
        const RenderResult result = renderNoise(c.type, c.seed, 300);
        expectSamples(result.outputs.at(noise::Output), c.first);
        EXPECT_EQ(result.allocations, 0u);
    }
}

TEST(NoiseGen, pink_sum_renews_one_row_per_sample_and_none_where_the_counter_wraps)
{
    // Past the first wrap of the counter (at its 65536th sample) and into the next cycle.
    constexpr std::int64_t length = 70000;
    const RenderResult result = renderNoise(pink, 12345, length, {}, 512);
    NoiseModel model(12345);
    std::vector<float> expected;
    for (std::int64_t n = 0; n < length; ++n)
        expected.push_back(model.pink());
    expectSamples(result.outputs.at(noise::Output), expected);

    // At the wrap the white term is the very next state after the previous sample's, with no renewal.
    NoiseModel beforeWrap(12345);
    // After 65535 calls the counter stands at 0xFFFF, so the next sample is the one that wraps to
    // 0.
    for (int n = 0; n < 65535; ++n)
        beforeWrap.pink();
    const std::int32_t sum = beforeWrap.sum;
    // Steps the generator directly rather than calling pink(), so this check does not depend on
    // the model's own branch for a zero counter. Index 65535 below is the 65536th sample.
    const auto term = static_cast<std::int32_t>(beforeWrap.step() >> 8);
    EXPECT_TRUE(sameBits(result.outputs.at(noise::Output)[65535],
                         static_cast<float>(term + sum) * std::bit_cast<float>(0x32969697u) - 2.5f));
    EXPECT_EQ(result.allocations, 0u);
}

TEST(NoiseGen, equal_seeds_give_equal_streams_and_other_seeds_do_not)
{
    for (const std::int32_t type : {white, pink})
    {
        SCOPED_TRACE(type);
        const auto first = renderNoise(type, 42, 4096).outputs.at(noise::Output);
        const auto again = renderNoise(type, 42, 4096).outputs.at(noise::Output);
        const auto other = renderNoise(type, 43, 4096).outputs.at(noise::Output);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), again.begin(), sameBits));
        // One differing sample is enough here; the test does not claim that the streams differ
        // everywhere.
        EXPECT_FALSE(std::equal(first.begin(), first.end(), other.begin(), sameBits));
    }
}

TEST(NoiseGen, a_later_seed_leaves_the_running_sequence_alone)
{
    // Seed 9 arrives in the middle of the second block. The result has to match a render that
    // never received it, over all 512 samples and not just up to position 100.
    const RenderResult result = renderNoise(white, 5, 512, {{noise::Seed, 100, semhost::intBytes(9)}});
    expectSamples(result.outputs.at(noise::Output), renderNoise(white, 5, 512).outputs.at(noise::Output));
}

TEST(NoiseGen, switching_type_continues_the_one_generator_and_keeps_the_pink_rows)
{
    // Positions must ascend without repeats, since the loop below takes at most one entry per
    // sample. 100 and 163 fall inside blocks of 64, 3 at 300 must carry on as pink, and white at
    // 301 lasts a single sample.
    const std::vector<std::pair<std::int64_t, std::int32_t>> switches = {
        {0, pink}, {100, white}, {163, pink}, {300, 3}, {301, white}, {302, pink}};
    std::vector<ControlSet> sets;
    // The entry at 0 is left out because renderNoise already sets the starting type there.
    for (const auto& [sample, type] : switches)
        if (sample > 0)
            sets.push_back({noise::NoiseType, sample, semhost::intBytes(type)});
    const RenderResult result = renderNoise(pink, 1, 600, sets, 64);

    NoiseModel model(1);
    std::vector<float> expected;
    std::size_t next = 0;
    std::int32_t type = pink;
    for (std::int64_t n = 0; n < 600; ++n)
    {
        // The switch is applied before the sample is computed, so a change counts from its own
        // position. While white runs, the model's counter, rows and sum stand still and only the
        // state advances.
        if (next < switches.size() && switches[next].first == n)
            type = switches[next++].second;
        expected.push_back(type != white ? model.pink() : model.white());
    }
    expectSamples(result.outputs.at(noise::Output), expected);
    EXPECT_EQ(result.allocations, 0u);
}

TEST(NoiseGen, disabled_it_writes_zeros_marks_static_sleeps_and_resumes_where_it_stopped)
{
    constexpr std::int32_t block = 64;
    semhost::AudioSettings settings;
    settings.blockSize = block;
    semhost::AudioSession session(dspPack(), "NoiseGen", settings);
    session.scheduleValue(noise::NoiseType, 0, semhost::intBytes(white));
    session.scheduleValue(noise::Seed, 0, semhost::intBytes(1));
    session.scheduleValue(noise::Enable, 0, semhost::boolBytes(true));
    session.scheduleValue(noise::Enable, 100, semhost::boolBytes(false));
    session.scheduleValue(noise::Enable, 1000, semhost::boolBytes(true));
    std::fill_n(session.buffer(noise::Output), block, 7.0f); // what an unwritten sample would show

    std::vector<float> out;
    std::vector<std::int64_t> skipped;
    while (session.position() < 1200)
    {
        // Read before processBlock, which moves the position on; the skipped list must hold block
        // starts.
        const std::int64_t start = session.position();
        if (!session.processBlock(block))
            skipped.push_back(start);
        // The buffer is copied for skipped blocks too, so the zeros written before the module went
        // to sleep must still be in it.
        const float* o = session.buffer(noise::Output);
        out.insert(out.end(), o, o + block);
    }

    // The same model serves both noisy stretches. It is not stepped for the silent samples, so
    // sample 1000 is expected to use the 101st state.
    NoiseModel model(1);
    std::vector<float> expected;
    for (int n = 0; n < 100; ++n)
        expected.push_back(model.white());
    expectSamples(out, expected);
    for (std::size_t n = 100; n < 1000; ++n)
        ASSERT_TRUE(sameBits(out[n], 0.0f)) << "sample " << n;
    expected.clear();
    for (int n = 1000; n < 1200; ++n)
        expected.push_back(model.white());
    expectSamples(out, expected, 1000);

    std::vector<std::tuple<std::int64_t, bool>> reports;
    for (const auto& report : session.streamingReports())
        if (report.pin == noise::Output)
            reports.emplace_back(report.sample, report.streaming);
    // Compared in order and with repeats: streaming is reported twice at sample 0, then once for
    // each change of Enable, at its exact sample.
    const std::vector<std::tuple<std::int64_t, bool>> expectedReports = {
        {0, true}, {0, true}, {100, false}, {1000, true}};
    EXPECT_EQ(reports, expectedReports);
    EXPECT_FALSE(session.sleepRequests().empty());
    // Needed because all_of is true for an empty list. The block starting at 64 contains the
    // disable at 100 and has to run, so 128 is the earliest start that may be skipped.
    EXPECT_FALSE(skipped.empty());
    EXPECT_TRUE(
        std::all_of(skipped.begin(), skipped.end(), [](std::int64_t s) { return s > 100 && s < 1000; }));
    EXPECT_EQ(session.allocations(), 0u);
}

TEST(NoiseGen, without_an_enable_value_in_its_first_batch_it_makes_noise)
{
    semhost::AudioSession session(dspPack(), "NoiseGen");
    session.scheduleValue(noise::Seed, 0, semhost::intBytes(1));
    session.processBlock(session.settings().blockSize);
    // NoiseType is not set either, so this also pins white as the type used without a value.
    EXPECT_TRUE(sameBits(session.buffer(noise::Output)[0], static_cast<float>(270369.0 * 0x1p-32 - 0.5)));
}

TEST(NoiseGen, disabled_in_its_first_batch_it_still_writes_its_silence)
{
    semhost::AudioSession session(dspPack(), "NoiseGen");
    session.scheduleValue(noise::Seed, 0, semhost::intBytes(1));
    session.scheduleValue(noise::Enable, 0, semhost::boolBytes(false));
    const std::int32_t block = session.settings().blockSize;
    // The 7.0 would survive in any sample the module left unwritten, so silence has to be written
    // even when noise never started.
    std::fill_n(session.buffer(noise::Output), block, 7.0f);
    session.processBlock(block);
    EXPECT_TRUE(std::all_of(session.buffer(noise::Output), session.buffer(noise::Output) + block,
                            [](float v) { return sameBits(v, 0.0f); }));
}

TEST(NoiseGen, output_and_reports_do_not_depend_on_the_block_size)
{
    // Enable is off for the single sample 63, the last of a 64-sample block, and back on at the
    // first of the next. The type change at 350 falls in the silent stretch from 300 to 510 and
    // must show once output resumes at 511.
    const std::vector<ControlSet> changes = {
        {noise::NoiseType, 1, semhost::intBytes(pink)},  {noise::Enable, 63, semhost::boolBytes(false)},
        {noise::Enable, 64, semhost::boolBytes(true)},   {noise::NoiseType, 200, semhost::intBytes(white)},
        {noise::Enable, 300, semhost::boolBytes(false)}, {noise::NoiseType, 350, semhost::intBytes(pink)},
        {noise::Enable, 511, semhost::boolBytes(true)}};
    const RenderResult reference = renderNoise(white, 77, 1500, changes, 64);
    for (const std::int32_t block : {1, 2, 7, 63, 65, 256, 1024})
    {
        SCOPED_TRACE("block size " + std::to_string(block));
        const RenderResult result = renderNoise(white, 77, 1500, changes, block);
        expectSamples(result.outputs.at(noise::Output), reference.outputs.at(noise::Output));
        // Fatal on a mismatch, because the loop below indexes both lists by the length of one.
        ASSERT_EQ(result.streaming.size(), reference.streaming.size());
        for (std::size_t n = 0; n < result.streaming.size(); ++n)
        {
            EXPECT_EQ(result.streaming[n].sample, reference.streaming[n].sample);
            EXPECT_EQ(result.streaming[n].streaming, reference.streaming[n].streaming);
        }
        EXPECT_EQ(result.allocations, 0u);
    }
}

// ---------------------------------------------------------------------------------------------------
// Spectra

void fft(std::vector<std::complex<double>>& data)
{
    // Must be a power of two: the reordering halves n bit by bit and the passes double the length
    // up to n.
    const std::size_t n = data.size();
    // j follows i with its bits reversed, by adding 1 at the top bit and carrying downwards. For n
    // = 8, i = 1, 2, 3 gives j = 4, 2, 6.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swaps each pair only once; without the test the second visit would undo the first.
        if (i < j)
            std::swap(data[i], data[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
        const std::complex<double> unit(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += length)
        {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < length / 2; ++k)
            {
                // Both inputs are read before either slot is written, since the pass works in
                // place.
                const auto even = data[i + k];
                const auto odd = data[i + k + length / 2] * w;
                data[i + k] = even + odd;
                data[i + k + length / 2] = even - odd;
                w *= unit;
            }
        }
    }
}

// Welch estimate (Hann windows, half overlap) of the power density per bin.
std::vector<double> powerSpectrum(const std::vector<float>& signal, std::size_t segment)
{
    std::vector<double> window(segment);
    // Divides by segment rather than segment - 1, so windows shifted by half a segment add up to
    // exactly 1 and samples away from the ends weigh the same in total.
    for (std::size_t n = 0; n < segment; ++n)
        window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                         static_cast<double>(segment));
    // For real input the upper half of the transform mirrors the lower, so bins 0 to segment / 2
    // are enough.
    std::vector<double> power(segment / 2 + 1, 0.0);
    std::size_t segments = 0;
    std::vector<std::complex<double>> data(segment);
    // A tail shorter than a segment is dropped. 2^20 samples in segments of 4096 give 511
    // overlapping segments. The signal must hold at least one, or the average below divides zero
    // by zero.
    for (std::size_t start = 0; start + segment <= signal.size(); start += segment / 2)
    {
        for (std::size_t n = 0; n < segment; ++n)
            data[n] = static_cast<double>(signal[start + n]) * window[n];
        fft(data);
        for (std::size_t k = 0; k < power.size(); ++k)
            power[k] += std::norm(data[k]);
        ++segments;
    }
    for (auto& p : power)
        p /= static_cast<double>(segments);
    return power;
}

// The spectrum is not normalised for window or sample rate, which shifts all levels by the same
// number of dB. Slope and residual are unaffected, so compare those and not the absolute levels.
struct Bands
{
    std::vector<double> octaves; // log2 of each band's centre frequency
    std::vector<double> levels;  // mean density in the band, dB
    double slope = 0.0;          // least-squares dB per octave
    double worstResidual = 0.0;  // largest distance of a band from the fitted line, dB
};

// Seven bands of equal width on a log scale from 100 Hz to 10 kHz (each just under an octave).
Bands bandLevels(const std::vector<float>& signal, double sampleRate)
{
    constexpr std::size_t segment = 4096;
    const auto power = powerSpectrum(signal, segment);
    const double binWidth = sampleRate / static_cast<double>(segment);
    Bands bands;
    constexpr int count = 7;
    for (int band = 0; band < count; ++band)
    {
        // Each band spans a factor of 100^(1/7), about 1.93. The first runs from 100 to about 193
        // Hz, which at 48 kHz and 11.72 Hz per bin holds bins 9 to 16.
        const double low = 100.0 * std::pow(100.0, band / static_cast<double>(count));
        const double high = 100.0 * std::pow(100.0, (band + 1) / static_cast<double>(count));
        double sum = 0.0;
        int bins = 0;
        for (std::size_t k = 1; k < power.size(); ++k)
        {
            const double frequency = static_cast<double>(k) * binWidth;
            // Half-open, so a bin on a shared edge is counted in one band only.
            if (frequency >= low && frequency < high)
            {
                sum += power[k];
                ++bins;
            }
        }
        bands.octaves.push_back(std::log2(std::sqrt(low * high)));
        // The mean, not the total: higher bands hold more bins, and a total would make flat noise
        // appear to rise with frequency. Every band needs at least one bin.
        bands.levels.push_back(10.0 * std::log10(sum / bins));
    }
    double meanX = 0.0, meanY = 0.0;
    for (int band = 0; band < count; ++band)
    {
        meanX += bands.octaves[band] / count;
        meanY += bands.levels[band] / count;
    }
    double sxy = 0.0, sxx = 0.0;
    for (int band = 0; band < count; ++band)
    {
        sxy += (bands.octaves[band] - meanX) * (bands.levels[band] - meanY);
        sxx += (bands.octaves[band] - meanX) * (bands.octaves[band] - meanX);
    }
    bands.slope = sxy / sxx;
    for (int band = 0; band < count; ++band)
    {
        // A least-squares line passes through the mean point, so the slope and the two means
        // describe it fully.
        const double fitted = meanY + bands.slope * (bands.octaves[band] - meanX);
        bands.worstResidual = std::max(bands.worstResidual, std::fabs(bands.levels[band] - fitted));
    }
    return bands;
}

TEST(NoiseGen, pink_falls_three_decibels_per_octave_and_white_is_flat)
{
    // Used only to turn bins into frequencies; renderNoise does not pass it to the render.
    constexpr double sampleRate = 48000.0;
    constexpr std::int64_t length = 1 << 20;
    const auto pinkOutput = renderNoise(pink, 2024, length, {}, 4096).outputs.at(noise::Output);
    const auto whiteOutput = renderNoise(white, 2024, length, {}, 4096).outputs.at(noise::Output);

    const Bands pinkBands = bandLevels(pinkOutput, sampleRate);
    const Bands whiteBands = bandLevels(whiteOutput, sampleRate);
    std::printf("pink slope %.3f dB/octave (worst band %.3f dB off the line); white slope %.3f dB/octave "
                "(worst band %.3f dB)\n",
                pinkBands.slope, pinkBands.worstResidual, whiteBands.slope, whiteBands.worstResidual);
    RecordProperty("pink_slope_db_per_octave", std::to_string(pinkBands.slope));
    RecordProperty("white_slope_db_per_octave", std::to_string(whiteBands.slope));

    // Pink density halves with each octave, and 10 * log10(0.5) is about -3.01 dB.
    EXPECT_NEAR(pinkBands.slope, -3.01, 0.3);
    EXPECT_LT(pinkBands.worstResidual, 0.75);
    EXPECT_NEAR(whiteBands.slope, 0.0, 0.1);
    EXPECT_LT(whiteBands.worstResidual, 0.25);

    // The ranges the sums allow: white in [-0.5, 0.5], pink within 2.5 of 0.
    const auto [whiteLow, whiteHigh] = std::minmax_element(whiteOutput.begin(), whiteOutput.end());
    EXPECT_GE(*whiteLow, -0.5f);
    // The bound is inclusive because the highest states round to exactly 0.5f.
    EXPECT_LE(*whiteHigh, 0.5f);
    const auto [pinkLow, pinkHigh] = std::minmax_element(pinkOutput.begin(), pinkOutput.end());
    EXPECT_GE(*pinkLow, -2.5f);
    EXPECT_LE(*pinkHigh, 2.5f);
}

} // namespace
