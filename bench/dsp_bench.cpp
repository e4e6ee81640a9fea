/*
 * Supplies what the benchmarks share: the module packs, the signals and control changes that drive
 * a run, and the check of a bare loop against its module. Feed builds each input signal once, then
 * copies a stretch of it into the session's buffers before a block. Control changes take two
 * routes that must agree: scheduleControls sends them to the session, while applyChanges puts the
 * same values into Pins for a loop. Registration wraps each run so that an exception becomes a
 * benchmark error, and Faust peers are matched to a module by pin name and order.
 */
#include "dsp_bench.h"

#include "semhost/value.h"

#include <algorithm>

namespace bench
{

// A local static is built on the first call, so this also works for callers that run during static
// initialisation, as the benchmark registrations do.
const std::string& binaryDir()
{
    static const std::string dir = SEMHOST_BENCH_BIN_DIR;
    return dir;
}

// One pack for the whole program, loaded on the first call; a failure to load surfaces there and
// not at start-up.
semhost::Pack& dspPack()
{
    static semhost::Pack pack(binaryDir() + "/OrvexDSPModules.sem");
    return pack;
}

semhost::Pack& guiPack()
{
    static semhost::Pack pack(binaryDir() + "/WQ-GUI.sem");
    return pack;
}

// DC_Blocker becomes DCBlocker. Slashes have to go because Google Benchmark uses them to separate
// a name from its arguments.
std::string benchmarkName(std::u16string_view identifier)
{
    std::string name = semhost::toUtf8(identifier);
    std::erase_if(name, [](char c) { return c == ' ' || c == '/' || c == '_'; });
    return name;
}

// Reorders the caller's values. For 4, 1, 3, 2 the element at index 2 is 3, the largest of those
// before it is 2, and the result is 2.5. An empty vector gives 0.
double median(std::vector<double>& values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    const double upper = *middle;
    const double lower = *std::max_element(values.begin(), middle);
    return (lower + upper) / 2.0;
}

// kind is the index of the alternative held by the ControlValue, as stored by applyChanges, so
// these cases must follow the order of alternatives in that variant. The pin index is not range
// checked.
float Pins::asFloat(int32_t pin) const
{
    const auto& control = controls_[static_cast<std::size_t>(pin)];
    switch (control.kind)
    {
    case 1:
        return static_cast<float>(control.i);
    case 2:
        return control.b ? 1.0f : 0.0f;
    default:
        return control.f;
    }
}

namespace
{

// Long enough that no branch predictor learns the input, short enough to stay in the second-level
// cache next to the module.
constexpr int64_t kNoisePeriod = 65536;

// A xorshift generator, so a seed gives the same samples on each run. The top 24 bits, which a
// float holds exactly, are scaled to -1 up to just below 1. The seed must not be 0, as the
// generator would then stay at 0 and give a constant -1.
std::vector<float> whiteNoise(int64_t count, std::uint32_t seed)
{
    std::vector<float> samples(static_cast<std::size_t>(count));
    std::uint32_t s = seed;
    for (auto& sample : samples)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        sample = static_cast<float>(s >> 8) * 0x1p-23f - 1.0f;
    }
    return samples;
}

// Encodes by the type the variant holds; whatever is neither float nor bool goes through intBytes.
semhost::Bytes bytesOf(const ControlValue& value)
{
    return std::visit(
        [](auto v)
        {
            using T = decltype(v);
            if constexpr (std::is_same_v<T, float>)
                return semhost::floatBytes(v);
            else if constexpr (std::is_same_v<T, bool>)
                return semhost::boolBytes(v);
            else
                return semhost::intBytes(v);
        },
        value);
}

} // namespace

Feed::Feed(semhost::AudioSession& session, const Mix& mix) : session_(session), controls_(mix.controls)
{
    int32_t highest = 0;
    for (const auto& pin : session.pins())
        highest = std::max(highest, pin.index);
    // Both tables are indexed by pin index, so they reach to the highest one. Pins that are not
    // audio keep a null buffer.
    pins_.buffers_.assign(static_cast<std::size_t>(highest) + 1, nullptr);
    pins_.controls_.assign(static_cast<std::size_t>(highest) + 1, {});
    for (const auto& pin : session.pins())
    {
        if (pin.type != semhost::PinType::Audio)
            continue;
        pins_.buffers_[static_cast<std::size_t>(pin.index)] = session.buffer(pin.index);
        if (pin.direction == semhost::PinDirection::Out)
            outputs_.push_back(pin.index);
    }
    // Fixes the order of outputs(), by which largestDifference pairs its expected channels with
    // pins.
    std::sort(outputs_.begin(), outputs_.end());
    // refill can read at most kMaxBlock samples past the end of a period, which is all the
    // repeated head covers.
    if (session.settings().blockSize > kMaxBlock)
        throw semhost::Error("blocks of more than " + std::to_string(kMaxBlock) + " samples are not fed");

    for (const auto& feed : mix.audio)
    {
        float* buffer = session.buffer(feed.pin);
        // A held input is filled once here and gets no stream, so refill leaves its buffer alone.
        if (const auto* held = std::get_if<Held>(&feed.source))
        {
            // Reported static at sample 0, as a host reports an input it holds.
            std::fill_n(buffer, session.settings().blockSize, held->value);
            session.scheduleStreaming(feed.pin, 0, false);
            continue;
        }
        Stream stream;
        stream.buffer = buffer;
        if (const auto* square = std::get_if<Square>(&feed.source))
        {
            const int64_t cycle = 2 * static_cast<int64_t>(square->every);
            // Rounded up to whole cycles so that the wave repeats without a short half. For 1000
            // samples per level the cycle is 2000, and 65536 becomes 33 cycles, or 66000 samples.
            stream.period = cycle * ((kNoisePeriod + cycle - 1) / cycle);
            stream.samples.resize(static_cast<std::size_t>(stream.period));
            for (int64_t i = 0; i < stream.period; ++i)
                stream.samples[static_cast<std::size_t>(i)] =
                    (i / square->every) % 2 == 0 ? square->low : square->high;
        }
        else
        {
            stream.period = kNoisePeriod;
            // Seeded from the pin so that two noise inputs differ; the + 1 keeps pin 0 from
            // getting the seed 0.
            stream.samples = whiteNoise(kNoisePeriod, 0x9E3779B9u * static_cast<std::uint32_t>(feed.pin + 1));
        }
        // The head again after the end, so that a block starting anywhere in the period reads on.
        stream.samples.insert(stream.samples.end(), stream.samples.begin(),
                              stream.samples.begin() + kMaxBlock);
        streams_.push_back(std::move(stream));
        session.scheduleStreaming(feed.pin, 0, true);
    }
    // Both are divisors later on: the period in finding the changes, the number of values in
    // choosing one.
    for (const auto& control : controls_)
        if (control.values.empty() || control.every < 1)
            throw semhost::Error("a control feed needs values and a period of at least one sample");
}

// Needs a position of at least 0 and a count of at most kMaxBlock. The repeated head lets one copy
// suffice even when the block crosses the end of the period.
void Feed::refill(int64_t position, int32_t count)
{
    for (const auto& stream : streams_)
        std::memcpy(stream.buffer, stream.samples.data() + position % stream.period,
                    sizeof(float) * static_cast<std::size_t>(count));
}

// Covers from up to but not including to, so consecutive ranges neither miss nor repeat a change.
void Feed::scheduleControls(int64_t from, int64_t to)
{
    for (const auto& control : controls_)
    {
        const int64_t every = control.every;
        // Starts at the first multiple of the period at or after from: with a period of 4096, 0
        // stays 0 and 100 becomes 4096.
        for (int64_t t = (from + every - 1) / every * every; t < to; t += every)
        {
            const auto n = static_cast<int64_t>(control.values.size());
            session_.scheduleValue(control.pin, t,
                                   bytesOf(control.values[static_cast<std::size_t>((t / every) % n)]));
        }
    }
}

// Strictly after the sample given: with a period of 4096, both 0 and 4095 give 4096, and 4096
// gives 8192. Without controls it returns the largest int64_t.
int64_t Feed::nextChange(int64_t sample) const
{
    int64_t next = std::numeric_limits<int64_t>::max();
    for (const auto& control : controls_)
        next = std::min(next, (sample / control.every + 1) * control.every);
    return next;
}

// Acts only on exact multiples of a period, so it has to be called at sample 0 and at each sample
// nextChange returns; a change stepped over is lost until the next one. The value is chosen by the
// same formula as in scheduleControls, which keeps loop and module in step.
void Feed::applyChanges(int64_t sample, Pins& pins) const
{
    for (const auto& control : controls_)
    {
        if (sample % control.every != 0)
            continue;
        const auto n = static_cast<int64_t>(control.values.size());
        const auto& value = control.values[static_cast<std::size_t>((sample / control.every) % n)];
        auto& target = pins.controls_[static_cast<std::size_t>(control.pin)];
        target.kind = static_cast<int>(value.index());
        std::visit(
            [&target](auto v)
            {
                using T = decltype(v);
                if constexpr (std::is_same_v<T, float>)
                    target.f = v;
                else if constexpr (std::is_same_v<T, bool>)
                    target.b = v;
                else
                    target.i = v;
            },
            value);
    }
}

// expected holds one channel per entry of feed.outputs(), in that order, each with at least count
// samples.
double largestDifference(const Feed& feed, const Pins& pins, const std::vector<std::vector<float>>& expected,
                         int32_t count, bool& bitIdentical)
{
    double largest = 0.0;
    bitIdentical = true;
    for (std::size_t o = 0; o < feed.outputs().size(); ++o)
    {
        const float* written = pins.out(feed.outputs()[o]);
        for (int32_t i = 0; i < count; ++i)
        {
            const float a = expected[o][static_cast<std::size_t>(i)];
            const float b = written[i];
            // Compares the bytes, so 0 and -0, or two NaNs with different bits, clear the flag
            // though the difference stays 0.
            if (std::memcmp(&a, &b, sizeof a) != 0)
                bitIdentical = false;
            // A NaN on one side only counts as an infinite difference; on both sides it adds
            // nothing.
            if (std::isnan(a) != std::isnan(b))
                largest = std::numeric_limits<double>::infinity();
            else if (!std::isnan(a))
                largest = std::max(largest, std::fabs(static_cast<double>(a) - static_cast<double>(b)));
        }
    }
    return largest;
}

void registerDspFamily(const std::u16string& identifier, std::function<void(benchmark::State&)> run)
{
    auto* family = benchmark::RegisterBenchmark(benchmarkName(identifier).c_str(),
                                                [run = std::move(run)](benchmark::State& state)
                                                {
                                                    // The error is reported on this benchmark alone, and
                                                    // the others still run.
                                                    try
                                                    {
                                                        run(state);
                                                    }
                                                    catch (const std::exception& error)
                                                    {
                                                        state.SkipWithError(error.what());
                                                    }
                                                });
    family->Arg(16)->Arg(64)->Arg(1024);
}

// Appends to zones, inputs and outputs, and checks the sizes after appending, so inputs and
// outputs must come in empty.
void mapFaustPeer(const std::vector<semhost::PinDescription>& pins, const FaustZones& controls, int numInputs,
                  int numOutputs, std::vector<std::pair<int32_t, float*>>& zones,
                  std::vector<int32_t>& inputs, std::vector<int32_t>& outputs)
{
    for (const auto& [label, zone] : controls.zones)
    {
        // Matched by name among the control inputs only, so an audio pin or an output of the same
        // name is not taken. An unmatched control throws, since it would otherwise keep its
        // default unnoticed.
        const auto found = std::find_if(pins.begin(), pins.end(),
                                        [&label = label](const auto& pin)
                                        {
                                            return pin.name == label &&
                                                   pin.direction == semhost::PinDirection::In &&
                                                   pin.type != semhost::PinType::Audio;
                                        });
        if (found == pins.end())
            throw semhost::Error("the Faust peer's control '" + label +
                                 "' is no control input of the module");
        zones.emplace_back(found->index, zone);
    }
    for (const auto& pin : pins)
        if (pin.type == semhost::PinType::Audio)
            (pin.direction == semhost::PinDirection::In ? inputs : outputs).push_back(pin.index);
    // Sorted by pin index, so channel n of the peer is the nth audio pin in that direction.
    std::sort(inputs.begin(), inputs.end());
    std::sort(outputs.begin(), outputs.end());
    if (static_cast<int>(inputs.size()) != numInputs || static_cast<int>(outputs.size()) != numOutputs)
        throw semhost::Error("the Faust peer's channels do not match the module's audio pins");
}

} // namespace bench
