// A patch of 100 audio modules against the same 100 modules run alone, one after the other, for the
// same number of samples. The engine hands buffers from output to input instead of copying them, so
// the patch should cost what its modules cost; what is left over is the engine's per-block work.
// Each module alone is fed exactly what it is fed in the patch. Denormals are flushed in both,
// except in PatchChain100/0: down the chain the signal decays into denormal numbers, which slows the
// modules themselves, not the engine. PatchThreads renders the chain, a 10 x 10 grid and the demo on
// at most 1, 2, 4 and 8 threads against one thread in the same run; PipelineArithmetic and PatchCopies
// show what the machine gives perfectly divided work at the same moment. Run bin/patch_bench (under
// taskset on idle cores for the thread figures); the figures go into docs/patch-performance.md by hand.
#include "semhost/audio_host.h"
#include "semhost/block_pipeline.h"
#include "semhost/pack.h"
#include "semhost/patch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr std::int32_t kBlock = 64;
constexpr std::int64_t kLength = 1 << 16;
constexpr int kModules = 100;

// The chain repeats these five; each sets its audio controls to constants, as a user would.
struct Kind
{
    const char* identifier;
    std::vector<std::pair<std::int32_t, float>> constants; // audio control inputs
    std::int32_t input;
    std::int32_t output;
    const char* settings; // the patch's "set"
};

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> list{
        {"DC_Blocker", {}, 0, 2, R"({ "Coefficient": 0.995 })"},
        {"Derivator", {}, 0, 1, "{}"},
        {"Glider", {{1, 0.001f}, {3, 0.0f}}, 0, 4, R"({ "Glide Time": 0.001, "Bypass": 0 })"},
        {"Integrator", {{1, 0.5f}}, 0, 2, R"({ "Feedback": 0.5 })"},
        {"Special Delay",
         {{1, 25.0f}, {2, 0.3f}, {3, 0.2f}},
         0,
         8,
         R"({ "Delay": 25, "Feedback": 0.3, "Damping": 0.2 })"},
    };
    return list;
}

std::vector<float> noise(std::int64_t length)
{
    std::vector<float> samples(static_cast<std::size_t>(length));
    std::uint32_t s = 1;
    for (auto& sample : samples)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        sample = static_cast<float>(s >> 8) * 0x1p-23f - 1.0f;
    }
    return samples;
}

class MemoryIo final : public semhost::PatchIo
{
public:
    explicit MemoryIo(const std::vector<float>& input) : input_(input) {}
    std::unique_ptr<semhost::PatchAudioReader> openReader(const std::filesystem::path&) override
    {
        return std::make_unique<Reader>(input_);
    }
    std::unique_ptr<semhost::PatchAudioWriter> openWriter(const std::filesystem::path& file, float) override
    {
        return std::make_unique<Writer>(written[file.string()]);
    }
    std::map<std::string, std::vector<float>> written;
    std::unique_ptr<semhost::PatchPlotWriter> openPlot(const std::filesystem::path&, float, std::int64_t,
                                                       std::size_t) override
    {
        return nullptr;
    }

private:
    struct Reader final : semhost::PatchAudioReader
    {
        explicit Reader(const std::vector<float>& samples) : samples_(samples) {}
        std::int64_t length() const override { return static_cast<std::int64_t>(samples_.size()); }
        void read(float* out, std::int32_t count) override
        {
            std::memcpy(out, samples_.data() + position_, sizeof(float) * static_cast<std::size_t>(count));
            position_ += static_cast<std::size_t>(count);
        }
        const std::vector<float>& samples_;
        std::size_t position_ = 0;
    };
    struct Writer final : semhost::PatchAudioWriter
    {
        explicit Writer(std::vector<float>& target) : target_(target) {}
        void write(const float* samples, std::int32_t count) override
        {
            target_.insert(target_.end(), samples, samples + count);
        }
        void commit() override {}
        std::vector<float>& target_;
    };
    const std::vector<float>& input_;
};

// The pack is loaded as the shelf is made, so that it is destroyed at exit before the pack's factory
// (a static made inside the library when first asked for) is.
struct LoadedShelf
{
    semhost::PackShelf packs{{SEMHOST_BENCH_BIN_DIR}};
    LoadedShelf() { packs.pack("OrvexDSPModules"); }
};

semhost::PackShelf& shelf()
{
    static LoadedShelf loaded;
    return loaded.packs;
}

// `recorded`: every module's output also written to a file named by its number.
std::string chainPatch(bool recorded = false)
{
    std::string modules, connections, outputs;
    std::string previous = "noise";
    for (int m = 0; m < kModules; ++m)
    {
        const auto& kind = kinds()[static_cast<std::size_t>(m) % kinds().size()];
        const auto name = "m" + std::to_string(m);
        modules += (m ? ", \"" : "\"") + name + "\": { \"module\": \"" + kind.identifier +
                   "\", \"set\": " + kind.settings + " }";
        const auto& description = shelf().pack("OrvexDSPModules").module(kind.identifier);
        std::string in, out;
        for (const auto& pin : description.pins)
        {
            if (pin.index == kind.input)
                in = pin.name;
            if (pin.index == kind.output)
                out = pin.name;
        }
        connections += (m ? ", " : "") + std::string("{ \"from\": \"") + previous + "\", \"to\": \"" + name +
                       "." + in + "\" }";
        previous = name + "." + out;
        outputs += (m ? ", " : "") + std::string("{ \"file\": \"") + std::to_string(m) + "\", \"from\": \"" +
                   previous + "\" }";
    }
    return R"({ "pack": "OrvexDSPModules", "block": 64, "length": )" + std::to_string(kLength) +
           R"(, "sources": { "noise": { "file": "noise.wav" } }, "modules": { )" + modules +
           " }, \"connections\": [ " + connections + " ]" +
           (recorded ? ", \"outputs\": [ " + outputs + " ]" : "") + " }";
}

void PatchChain100(benchmark::State& state)
{
    const auto input = noise(kLength);
    const auto patch = semhost::loadPatch(chainPatch(), "chain.json", shelf(), {});
    for (auto _ : state)
    {
        MemoryIo io(input);
        semhost::PatchRenderOptions options;
        options.flushDenormals = state.range(0) != 0;
        benchmark::DoNotOptimize(semhost::renderPatch(patch, io, options));
    }
    state.counters["ns_per_module_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kLength * kModules,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What each module of the chain is fed in the patch (flushed denormals), so that the modules alone
// compute exactly what they compute in the patch.
const std::vector<std::vector<float>>& chainInputs()
{
    static const auto inputs = []
    {
        const auto input = noise(kLength);
        MemoryIo io(input);
        semhost::PatchRenderOptions options;
        options.flushDenormals = true;
        semhost::renderPatch(semhost::loadPatch(chainPatch(true), "chain.json", shelf(), {}), io, options);
        std::vector<std::vector<float>> fed{input};
        for (int m = 0; m + 1 < kModules; ++m)
            fed.push_back(io.written.at(std::to_string(m)));
        return fed;
    }();
    return inputs;
}

std::unique_ptr<semhost::AudioSession> alone(int m)
{
    auto& pack = shelf().pack("OrvexDSPModules");
    const auto& kind = kinds()[static_cast<std::size_t>(m) % kinds().size()];
    semhost::AudioSettings settings;
    settings.blockSize = kBlock;
    auto session = std::make_unique<semhost::AudioSession>(pack, kind.identifier, settings);
    for (const auto& pin : pack.module(kind.identifier).pins)
        if (pin.direction == semhost::PinDirection::In && pin.type != semhost::PinType::Audio)
            session->scheduleValue(pin.index, 0, pin.defaultValue);
    if (std::string(kind.identifier) == "DC_Blocker")
        session->scheduleValue(1, 0, semhost::floatBytes(0.995f));
    session->scheduleStreaming(kind.input, 0, true);
    for (const auto& [pin, value] : kind.constants)
    {
        float* buffer = session->buffer(pin);
        std::fill(buffer, buffer + kBlock, value);
        session->scheduleStreaming(pin, 0, false);
    }
    return session;
}

// The same modules, each created, fed its input from the chain (streaming) and rendered for the
// whole length on its own, one after the other: the sum of the modules' own costs.
void renderAlone()
{
    const auto& inputs = chainInputs();
    for (int m = 0; m < kModules; ++m)
    {
        auto session = alone(m);
        const auto& kind = kinds()[static_cast<std::size_t>(m) % kinds().size()];
        const auto& input = inputs[static_cast<std::size_t>(m)];
        float* in = session->buffer(kind.input);
        for (std::int64_t start = 0; start < kLength; start += kBlock)
        {
            std::memcpy(in, input.data() + start, sizeof(float) * kBlock);
            session->processBlock(kBlock);
        }
        benchmark::DoNotOptimize(session->buffer(kind.output)[0]);
    }
}

void ModulesAlone100(benchmark::State& state)
{
    chainInputs();
    semhost::DenormalFlush flush(true);
    for (auto _ : state)
        renderAlone();
    state.counters["ns_per_module_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kLength * kModules,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Both in turn, round by round, so that the machine's drift falls on both alike: `ratio` is the
// median over the rounds of patch time over alone time.
void PatchOverAlone100(benchmark::State& state)
{
    const auto input = noise(kLength);
    const auto patch = semhost::loadPatch(chainPatch(), "chain.json", shelf(), {});
    chainInputs();
    semhost::PatchRenderOptions options;
    options.flushDenormals = true;
    std::vector<double> ratios;
    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        MemoryIo io(input);
        benchmark::DoNotOptimize(semhost::renderPatch(patch, io, options));
        const auto between = std::chrono::steady_clock::now();
        {
            semhost::DenormalFlush flush(true);
            renderAlone();
        }
        const auto ended = std::chrono::steady_clock::now();
        ratios.push_back(std::chrono::duration<double>(between - started).count() /
                         std::chrono::duration<double>(ended - between).count());
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}

// Ten chains of ten modules side by side, each from the noise file: the 10 x 10 grid of the thread
// figures.
std::string gridPatch()
{
    std::string modules, connections;
    for (int row = 0; row < 10; ++row)
    {
        std::string previous = "noise";
        for (int column = 0; column < 10; ++column)
        {
            const auto& kind = kinds()[static_cast<std::size_t>(row + column) % kinds().size()];
            const auto name = "g" + std::to_string(row) + "_" + std::to_string(column);
            modules += (modules.empty() ? "\"" : ", \"") + name + "\": { \"module\": \"" + kind.identifier +
                       "\", \"set\": " + kind.settings + " }";
            const auto& description = shelf().pack("OrvexDSPModules").module(kind.identifier);
            connections += (connections.empty() ? "" : ", ") + std::string("{ \"from\": \"") + previous +
                           "\", \"to\": \"" + name + "." + description.pins[kind.input].name + "\" }";
            previous = name + "." + description.pins[kind.output].name;
        }
    }
    return R"({ "pack": "OrvexDSPModules", "block": 64, "length": )" + std::to_string(4 * kLength) +
           R"(, "sources": { "noise": { "file": "noise.wav" } }, "modules": { )" + modules +
           " }, \"connections\": [ " + connections + " ] }";
}

std::string readFile(const std::string& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A patch rendered on one thread and on state.range(1) threads in turn, round by round, so that the
// machine's drift falls on both alike. `speedup` is the median over the rounds of the one-thread time
// over the threads' time; `single_ms` the median one-thread time, in the same run.
void PatchThreads(benchmark::State& state)
{
    const auto which = state.range(0);
    const auto threads = static_cast<std::size_t>(state.range(1));
    auto patch = which == 0   ? semhost::loadPatch(chainPatch(), "chain.json", shelf(), {})
                 : which == 1 ? semhost::loadPatch(gridPatch(), "grid.json", shelf(), {})
                              : semhost::loadPatch(readFile(SEMHOST_EXAMPLES_DIR "/demo.json"), "demo.json",
                                                   shelf(), SEMHOST_EXAMPLES_DIR);
    // Drawing a plot is not the engine's work.
    patch.plots.clear();
    semhost::PatchRenderOptions options;
    options.length = which == 2 ? std::nullopt : std::optional<std::int64_t>(4 * kLength);
    options.flushDenormals = which != 2;
    const auto input = noise(4 * kLength);
    semhost::PatchRenderResult last;
    const auto timed = [&](std::size_t jobs)
    {
        MemoryIo io(input);
        options.jobs = jobs;
        const auto started = std::chrono::steady_clock::now();
        auto result = semhost::renderPatch(patch, io, options);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (jobs > 1)
            last = std::move(result);
        return seconds;
    };
    // As many one-thread renders side by side as threads were used, independent: what the machine
    // gives perfectly divided work in the same round (fewer cores busy run faster on this machine).
    const auto copies = [&](std::size_t count)
    {
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::thread> running;
        auto alone = options;
        alone.jobs = 1;
        for (std::size_t t = 0; t < count; ++t)
            running.emplace_back(
                [&]
                {
                    MemoryIo io(input);
                    benchmark::DoNotOptimize(semhost::renderPatch(patch, io, alone));
                });
        for (auto& thread : running)
            thread.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    std::vector<double> single, ratios, ceilings, shares;
    for (auto _ : state)
    {
        single.push_back(timed(1));
        ratios.push_back(single.back() / timed(threads));
        const auto used = last.threads.empty() ? std::size_t{1} : last.threads.size();
        ceilings.push_back(static_cast<double>(used) * single.back() / copies(used));
        shares.push_back(ratios.back() / ceilings.back());
    }
    const auto median = [](std::vector<double>& values)
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["single_ms"] = 1000.0 * median(single);
    state.counters["speedup"] = median(ratios);
    // `ceiling`: the copies' gain in the same round; `share`: the speedup as a share of it, the
    // engine's own figure, which the machine's mood moves least.
    state.counters["ceiling"] = median(ceilings);
    state.counters["share"] = median(shares);
    // How the threads of the last render (the caller's included) spent it: the share of their time
    // not spent waiting (the least and the most busy), and per 1000 blocks the runs they took (the
    // hand-overs), the times they found nothing to take, their sleeps and the wake-ups.
    state.counters["threads_used"] = last.threads.empty() ? 1.0 : static_cast<double>(last.threads.size());
    if (!last.threads.empty())
    {
        const auto blocks = static_cast<double>((last.length + 63) / 64) / 1000.0;
        double least = 1.0, most = 0.0, waits = 0.0, parks = 0.0, wakes = 0.0, claims = 0.0;
        for (const auto& activity : last.threads)
        {
            const auto busy = activity.total > 0.0 ? 1.0 - activity.waited / activity.total : 0.0;
            least = std::min(least, busy);
            most = std::max(most, busy);
            waits += static_cast<double>(activity.waits);
            parks += static_cast<double>(activity.parks);
            wakes += static_cast<double>(activity.wakes);
            claims += static_cast<double>(activity.claims);
        }
        state.counters["runs"] = static_cast<double>(last.runs.size());
        state.counters["busy_least"] = least;
        state.counters["busy_most"] = most;
        state.counters["claims_per_kblock"] = claims / blocks;
        state.counters["waits_per_kblock"] = waits / blocks;
        state.counters["parks_per_kblock"] = parks / blocks;
        state.counters["wakes_per_kblock"] = wakes / blocks;
    }
    state.SetLabel(which == 0 ? "chain of 100" : which == 1 ? "10 x 10 grid" : "demo");
}

// The scheduler alone: a chain of 100 nodes of plain arithmetic (each block of each node a recurrence
// of about the cost of a module's block, reading the node before), 7500 blocks, on state.range(0)
// threads against the same nodes in one thread's order, in turn round by round. `speedup` is the
// median of one thread's time over the threads' time; `copies` runs the same work as independent
// copies side by side instead (no hand-over), what the machine gives perfectly divided work.
void PipelineArithmetic(benchmark::State& state)
{
    constexpr std::size_t nodes = 100;
    constexpr std::int64_t blocks = 7500;
    constexpr int steps = 48; // about 170 ns of dependent multiply-adds per node and block
    const auto threads = static_cast<std::size_t>(state.range(0));
    std::vector<float> values(nodes, 0.0f);
    const auto node = [&](std::size_t n, std::int64_t block)
    {
        float x = values[n] + (n > 0 ? values[n - 1] : static_cast<float>(block & 7));
        for (int i = 0; i < steps; ++i)
            x = x * 0.999f + 0.001f;
        values[n] = x;
    };
    const auto alone = [&]
    {
        for (std::int64_t block = 0; block < blocks; ++block)
            for (std::size_t n = 0; n < nodes; ++n)
                node(n, block);
    };
    const auto seconds = [](const auto& work)
    {
        const auto started = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    const auto shared = [&]
    {
        semhost::BlockPipeline pipeline(nodes, threads);
        pipeline.setBatch(16);
        for (std::size_t n = 1; n < nodes; ++n)
            pipeline.require(n, n - 1, 0);
        pipeline.start(blocks, node);
        pipeline.waitFinished(blocks);
        pipeline.finish();
    };
    std::vector<double> ratios, copies;
    for (auto _ : state)
    {
        const auto one = seconds(alone);
        ratios.push_back(one / seconds(shared));
        // The same work as independent copies, each on its own thread.
        const auto together = seconds(
            [&]
            {
                std::vector<std::thread> running;
                for (std::size_t t = 0; t < threads; ++t)
                    running.emplace_back(
                        [&]
                        {
                            std::vector<float> own(nodes, 0.0f);
                            for (std::int64_t block = 0; block < blocks / static_cast<std::int64_t>(threads);
                                 ++block)
                                for (std::size_t n = 0; n < nodes; ++n)
                                {
                                    float x = own[n] + (n > 0 ? own[n - 1] : static_cast<float>(block & 7));
                                    for (int i = 0; i < steps; ++i)
                                        x = x * 0.999f + 0.001f;
                                    own[n] = x;
                                }
                            benchmark::DoNotOptimize(own.data());
                        });
                for (auto& thread : running)
                    thread.join();
            });
        copies.push_back(one / together);
    }
    benchmark::DoNotOptimize(values.data());
    std::sort(ratios.begin(), ratios.end());
    std::sort(copies.begin(), copies.end());
    state.counters["speedup"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.counters["copies"] = copies.empty() ? 0.0 : copies[copies.size() / 2];
}

// The machine's own ceiling for the thread figures: `threads` renders of the same patch on one thread
// each, side by side and independent (no hand-over at all), against one such render alone, in turn
// round by round. `scaling` is the median of threads x alone time over side-by-side time: what
// perfectly divided work would gain on this machine at this moment, memory, caches and the other
// work on the machine included.
void PatchCopies(benchmark::State& state)
{
    const auto which = state.range(0);
    const auto threads = static_cast<std::size_t>(state.range(1));
    const auto patch = which == 0 ? semhost::loadPatch(chainPatch(), "chain.json", shelf(), {})
                                  : semhost::loadPatch(gridPatch(), "grid.json", shelf(), {});
    semhost::PatchRenderOptions options;
    options.length = 4 * kLength;
    options.flushDenormals = true;
    const auto input = noise(4 * kLength);
    const auto render = [&]
    {
        MemoryIo io(input);
        benchmark::DoNotOptimize(semhost::renderPatch(patch, io, options));
    };
    const auto seconds = [](const auto& work)
    {
        const auto started = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    std::vector<double> ratios;
    for (auto _ : state)
    {
        const auto alone = seconds(render);
        const auto together = seconds(
            [&]
            {
                std::vector<std::thread> running;
                for (std::size_t t = 0; t < threads; ++t)
                    running.emplace_back(render);
                for (auto& thread : running)
                    thread.join();
            });
        ratios.push_back(static_cast<double>(threads) * alone / together);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["scaling"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.SetLabel(which == 0 ? "chain of 100" : "10 x 10 grid");
}

BENCHMARK(PatchChain100)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ModulesAlone100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PatchOverAlone100)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PipelineArithmetic)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(PatchCopies)
    ->ArgsProduct({{0, 1}, {2, 4, 8}})
    ->ArgNames({"patch", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(PatchThreads)
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8}})
    ->ArgNames({"patch", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
