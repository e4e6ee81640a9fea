// Samples per second through one audio module, and set-and-notify round trips through one GUI module,
// including the host's share (event lists, recording), as a real host would pay it.
#include "dc_blocker_derivator.h"
#include "semhost/audio_host.h"
#include "semhost/gui_host.h"
#include "semhost/pack.h"
#include "semhost/value.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace
{

semhost::Pack& pack(const char* file)
{
    static semhost::Pack dsp(std::string(SEMHOST_BENCH_BIN_DIR) + "/OrvexDSPModules.sem");
    static semhost::Pack gui(std::string(SEMHOST_BENCH_BIN_DIR) + "/WQ-GUI.sem");
    return std::string(file) == "dsp" ? dsp : gui;
}

// A streaming input that never settles, so every block is computed.
void streamingFilter(benchmark::State& state, const char* identifier, std::int32_t outputPin)
{
    const auto block = static_cast<std::int32_t>(state.range(0));
    semhost::AudioSettings settings;
    settings.blockSize = block;
    semhost::AudioSession session(pack("dsp"), identifier, settings);
    session.scheduleStreaming(0, 0, true);
    float* in = session.buffer(0);
    for (std::int32_t i = 0; i < block; ++i)
        in[i] = std::sin(0.01f * static_cast<float>(i));
    for (auto _ : state)
    {
        session.processBlock(block);
        benchmark::DoNotOptimize(session.buffer(outputPin)[0]);
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void DcBlockerStreaming(benchmark::State& state)
{
    streamingFilter(state, "DC_Blocker", orvex::dc_blocker::Output);
}
void DerivatorStreaming(benchmark::State& state)
{
    streamingFilter(state, "Derivator", orvex::derivator::Output);
}
BENCHMARK(DcBlockerStreaming)->Arg(16)->Arg(64)->Arg(512);
BENCHMARK(DerivatorStreaming)->Arg(16)->Arg(64)->Arg(512);

void SwitchFloatSetAndNotify(benchmark::State& state)
{
    semhost::GuiSession session(pack("gui"), "WQ-Switch-Float");
    const semhost::Bytes values[] = {semhost::floatBytes(1.0f), semhost::floatBytes(2.0f)};
    std::size_t n = 0;
    for (auto _ : state)
    {
        session.setPin(0, values[n++ & 1]);
        session.notifyPin(0);
        if (session.transmissions().size() > 4096)
            session.takeTransmissions();
    }
}
BENCHMARK(SwitchFloatSetAndNotify);

} // namespace

BENCHMARK_MAIN();
