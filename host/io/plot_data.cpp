#include "semhost/plot_data.h"

#include "semhost/error.h"
#include "semhost/patch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace semhost
{

namespace
{

bool finite(float value)
{
    return (std::bit_cast<std::uint32_t>(value) & 0x7F800000u) != 0x7F800000u;
}

// The lowest and highest of `n` values into `low` and `high`, and whether all were finite (if not, the
// two are of no use). Four at a time where the machine has the instructions: the compiler does not
// vectorise a minimum of floats by itself, as reordering it could change the sign of a zero.
bool extremes(const float* values, std::size_t n, float& low, float& high)
{
    std::size_t i = 0;
    bool allFinite = true;
#if defined(__SSE2__)
    if (n >= 8)
    {
        __m128 lows = _mm_set1_ps(low), highs = _mm_set1_ps(high);
        const __m128i exponent = _mm_set1_epi32(0x7F800000);
        __m128i notFinite = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4)
        {
            const __m128 v = _mm_loadu_ps(values + i);
            lows = _mm_min_ps(v, lows);
            highs = _mm_max_ps(v, highs);
            notFinite = _mm_or_si128(notFinite,
                                     _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent));
        }
        // Across the four lanes: each pair, then the two pairs.
        lows = _mm_min_ps(lows, _mm_movehl_ps(lows, lows));
        highs = _mm_max_ps(highs, _mm_movehl_ps(highs, highs));
        low = _mm_cvtss_f32(_mm_min_ss(lows, _mm_shuffle_ps(lows, lows, 1)));
        high = _mm_cvtss_f32(_mm_max_ss(highs, _mm_shuffle_ps(highs, highs, 1)));
        allFinite = _mm_movemask_epi8(notFinite) == 0;
    }
#endif
    for (; i < n; ++i)
    {
        low = std::min(low, values[i]);
        high = std::max(high, values[i]);
        allFinite &= finite(values[i]);
    }
    return allFinite;
}

} // namespace

PlotData::PlotData(float sampleRate, std::int64_t length, std::size_t signals)
    : sampleRate_(sampleRate), length_(length), raw_(length <= plotRawSamples), lanes_(signals)
{
    if (length <= 0)
        throw Error("cannot plot a render of no samples");
    if (signals == 0)
        throw Error("a plot needs at least one signal");
    if (signals > maximumPlotSignals)
        throw Error("cannot plot " + std::to_string(signals) + " signals in one image (at most " +
                    std::to_string(maximumPlotSignals) + ")");
    for (auto& lane : lanes_)
    {
        if (raw_)
            lane.samples.reserve(static_cast<std::size_t>(length_));
        else
        {
            lane.low.assign(plotColumns, std::numeric_limits<float>::infinity());
            lane.high.assign(plotColumns, -std::numeric_limits<float>::infinity());
        }
    }
}

void PlotData::write(std::size_t signal, const float* samples, std::int32_t count)
{
    if (signal >= lanes_.size())
        throw Error("the plot has no signal " + std::to_string(signal));
    auto& lane = lanes_[signal];
    const std::int64_t first = lane.position;
    const std::int64_t end = std::min(length_, first + std::max<std::int32_t>(count, 0));
    if (end <= first)
        return;
    lane.position = end;
    if (raw_)
    {
        lane.samples.insert(lane.samples.end(), samples, samples + (end - first));
        return;
    }
    // Column by column: the samples of one column are those from the first whose position times
    // the width reaches the column's start. Samples come in order, so the column and where it ends
    // are kept from one write to the next.
    for (std::int64_t position = first; position < end;)
    {
        if (position >= lane.columnEnd)
        {
            lane.column = static_cast<std::size_t>(position * plotColumns / length_);
            lane.columnEnd =
                (static_cast<std::int64_t>(lane.column + 1) * length_ + plotColumns - 1) / plotColumns;
        }
        const auto column = lane.column;
        const auto stop = std::min(end, lane.columnEnd);
        const float* from = samples + (position - first);
        const auto n = static_cast<std::size_t>(stop - position);
        position = stop;
        // The whole run at once; again one by one, leaving out what is not finite, in the rare run
        // that holds such a value.
        float low = lane.low[column], high = lane.high[column];
        if (!extremes(from, n, low, high))
        {
            lane.nonFinite = true;
            low = lane.low[column];
            high = lane.high[column];
            for (std::size_t i = 0; i < n; ++i)
                if (finite(from[i]))
                {
                    low = std::min(low, from[i]);
                    high = std::max(high, from[i]);
                }
        }
        lane.low[column] = low;
        lane.high[column] = high;
    }
}

PlotView PlotData::view() const
{
    PlotView view{sampleRate_, length_, raw_, {}};
    for (const auto& lane : lanes_)
        view.lanes.push_back({lane.samples.data(), lane.samples.size(), raw_ ? nullptr : lane.low.data(),
                              raw_ ? nullptr : lane.high.data(), lane.nonFinite});
    return view;
}

} // namespace semhost
