// What a plot costs: the demo patch's six signals (examples/demo.json, rendered once at start-up)
// drawn and encoded as semhost patch does, and a 10-minute render's two signals (noise into a DC
// blocker's slow drift), each from an empty picture to the PNG's bytes, on 1 to 4 threads (wall
// time). Run bin/plot_bench (under taskset on idle cores); the figures go into bench/growth.md by hand.
#include "semhost/pack.h"
#include "semhost/patch.h"
#include "semhost/patch_files.h"
#include "semhost/plot.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// The samples a render hands its plots, kept as they come.
struct Captured
{
    float sampleRate = 48000.0f;
    std::int64_t length = 0;
    std::vector<std::vector<float>> signals;
    std::vector<semhost::PlotSignal> labels;
};

class CapturingIo final : public semhost::PatchIo
{
public:
    explicit CapturingIo(Captured& into) : into_(into) {}

    std::unique_ptr<semhost::PatchAudioReader> openReader(const std::filesystem::path& file) override
    {
        throw std::runtime_error("the benchmark reads no audio file: " + file.string());
    }
    std::unique_ptr<semhost::PatchAudioWriter> openWriter(const std::filesystem::path&, float) override
    {
        struct Discard final : semhost::PatchAudioWriter
        {
            void write(const float*, std::int32_t) override {}
            void commit() override {}
        };
        return std::make_unique<Discard>();
    }
    std::unique_ptr<semhost::PatchPlotWriter> openPlot(const std::filesystem::path&, float sampleRate,
                                                       std::int64_t length, std::size_t signals) override
    {
        struct Keep final : semhost::PatchPlotWriter
        {
            explicit Keep(Captured& captured) : into(captured) {}
            void write(std::size_t signal, const float* samples, std::int32_t count) override
            {
                into.signals[signal].insert(into.signals[signal].end(), samples, samples + count);
            }
            void commit(const std::vector<semhost::PlotSignal>& signals) override { into.labels = signals; }
            Captured& into;
        };
        into_.sampleRate = sampleRate;
        into_.length = length;
        into_.signals.assign(signals, {});
        return std::make_unique<Keep>(into_);
    }

private:
    Captured& into_;
};

const Captured& demoSignals()
{
    static const Captured captured = []
    {
        Captured made;
        semhost::PackShelf shelf({SEMHOST_BENCH_BIN_DIR});
        const std::filesystem::path file = std::string(SEMHOST_EXAMPLES_DIR) + "/demo.json";
        const auto patch =
            semhost::loadPatch(semhost::readPatchFile(file), "demo.json", shelf, file.parent_path());
        CapturingIo io(made);
        semhost::renderPatch(patch, io);
        return made;
    }();
    return captured;
}

// 10 minutes at 48 kHz: white noise, and the same noise's running mean (what a DC blocker removes).
const Captured& longSignals()
{
    static const Captured captured = []
    {
        Captured made;
        made.length = 48000LL * 600;
        made.signals.assign(2, std::vector<float>(static_cast<std::size_t>(made.length)));
        std::uint32_t s = 1;
        float mean = 0.0f;
        for (std::size_t i = 0; i < made.signals[0].size(); ++i)
        {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            const float sample = static_cast<float>(s >> 8) * 0x1p-23f - 1.0f;
            mean += (sample - mean) * 0.0001f;
            made.signals[0][i] = sample;
            made.signals[1][i] = mean;
        }
        made.labels = {{"noise.Output", {}, {}}, {"mean.Output", {}, {}}};
        return made;
    }();
    return captured;
}

// The picture written block by block (as a render hands it over), drawn and encoded on the number of
// threads the benchmark's argument says.
void drawAndEncode(benchmark::State& state, const Captured& captured)
{
    const auto threads = static_cast<unsigned>(state.range(0));
    constexpr std::int32_t block = 64;
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        semhost::PlotPicture picture(captured.sampleRate, captured.length, captured.signals.size());
        for (std::int64_t at = 0; at < captured.length; at += block)
        {
            const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(block, captured.length - at));
            for (std::size_t s = 0; s < captured.signals.size(); ++s)
                picture.write(s, captured.signals[s].data() + at, count);
        }
        const auto png = picture.png(captured.labels, threads);
        if (!png.error.empty())
        {
            state.SkipWithError(png.error.c_str());
            return;
        }
        bytes = png.bytes.size();
        benchmark::DoNotOptimize(png.bytes.data());
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}

void PlotDemo(benchmark::State& state)
{
    drawAndEncode(state, demoSignals());
}
BENCHMARK(PlotDemo)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlotTenMinutes(benchmark::State& state)
{
    drawAndEncode(state, longSignals());
}
BENCHMARK(PlotTenMinutes)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
