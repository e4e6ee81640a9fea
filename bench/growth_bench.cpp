// Costs that must grow in proportion to the work and no faster: events per render (scheduled,
// handed out block by block and handled by the module) and patch loading (read, checked, turned into
// modules and scheduled values), each at 10^2, 10^4 and 10^6. A figure per decade that stays flat
// (items per second) is a linear cost. Run bin/growth_bench; docs/performance.md shows the figures.
#include "semhost/pack.h"
#include "semhost/patch.h"
#include "semhost/render.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{

semhost::Pack& dspPack()
{
    static semhost::Pack pack(std::string(SEMHOST_BENCH_BIN_DIR) + "/OrvexDSPModules.sem");
    return pack;
}

// DC_Blocker rendered for `seconds` at 48 kHz with N changes of its coefficient spread evenly over
// the render, through render() as `semhost run --set` does.
void EventsPerRender(benchmark::State& state)
{
    const auto events = state.range(0);
    const auto length = state.range(1) * 48000;
    semhost::RenderRequest request;
    request.length = length;
    request.inputs[0].constant = 0.25f;
    const semhost::Bytes values[] = {semhost::floatBytes(0.995f), semhost::floatBytes(0.99f)};
    for (std::int64_t e = 0; e < events; ++e)
        request.sets.push_back({1, e * length / events, values[e & 1]});
    for (auto _ : state)
        benchmark::DoNotOptimize(semhost::render(dspPack(), "DC_Blocker", request));
    state.SetItemsProcessed(state.iterations() * events);
    state.counters["samples"] = static_cast<double>(length);
}
BENCHMARK(EventsPerRender)
    ->Args({0, 10})
    ->Args({100, 10})
    ->Args({10000, 10})
    ->Args({0, 100})
    ->Args({10000, 100})
    ->Args({1000000, 100})
    ->Unit(benchmark::kMillisecond);

// A patch file with one DC_Blocker and N timed events on its coefficient, read and checked.
std::string eventsPatch(std::int64_t events)
{
    std::string text = R"({"pack": "OrvexDSPModules", "length": )" + std::to_string(4 * events + 64) +
                       R"(, "modules": {"dc": {"module": "DC_Blocker", "events": [)";
    for (std::int64_t e = 0; e < events; ++e)
        text += std::string(e ? ", " : "") + R"({"at": )" + std::to_string(4 * e) +
                R"(, "pin": "Coefficient", "value": )" + (e & 1 ? "0.99" : "0.995") + "}";
    return text + "]}}}";
}

// A chain of N DC_Blockers, each feeding the next.
std::string chainPatch(std::int64_t modules)
{
    std::string text = R"({"pack": "OrvexDSPModules", "length": 64, "modules": {)";
    for (std::int64_t m = 0; m < modules; ++m)
        text += std::string(m ? ", " : "") + "\"m" + std::to_string(m) + R"(": {"module": "DC_Blocker"})";
    text += R"(}, "connections": [)";
    for (std::int64_t m = 0; m + 1 < modules; ++m)
        text += std::string(m ? ", " : "") + R"({"from": "m)" + std::to_string(m) + R"(.Output", "to": "m)" +
                std::to_string(m + 1) + R"(.Input"})";
    return text + "]}";
}

void PatchLoad(benchmark::State& state, std::string (*make)(std::int64_t))
{
    const auto count = state.range(0);
    const auto text = make(count);
    semhost::PackShelf shelf({SEMHOST_BENCH_BIN_DIR});
    for (auto _ : state)
        benchmark::DoNotOptimize(semhost::loadPatch(text, "bench.json", shelf, "."));
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK_CAPTURE(PatchLoad, events, eventsPatch)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PatchLoad, modules, chainPatch)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
