// Samples per second through one audio module, and set-and-notify round trips through one GUI module,
// including the host's share (event lists, recording), as a real host would pay it.
#include "dc_blocker_derivator.h"
#include "switches.h"

#include "semhost/audio_host.h"
#include "semhost/gui_host.h"
#include "semhost/pack.h"
#include "semhost/utf.h"
#include "semhost/value.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace
{

// Times repeated calls into modules from two packs, which are held in function-local statics: the
// first call constructs both, whichever is asked for, and later calls reuse them. The audio
// benchmarks share one routine that prepares a session and then times only block processing, while
// the GUI benchmark alternates a pin between two values. A name other than "dsp" selects the GUI
// pack.
semhost::Pack& pack(const char* file)
{
    static semhost::Pack dsp(std::string(SEMHOST_BENCH_BIN_DIR) + "/OrvexDSPModules.sem");
    static semhost::Pack gui(std::string(SEMHOST_BENCH_BIN_DIR) + "/WQ-GUI.sem");
    return std::string(file) == "dsp" ? dsp : gui;
}

// A streaming input that never settles, so every block is computed.
void streamingFilter(benchmark::State& state, const char16_t* identifier, std::int32_t inputPin,
                     std::int32_t outputPin)
{
    const auto block = static_cast<std::int32_t>(state.range(0));
    semhost::AudioSettings settings;
    settings.blockSize = block;
    semhost::AudioSession session(pack("dsp"), semhost::toUtf8(identifier), settings);
    session.scheduleStreaming(inputPin, 0, true);
    // Filled once, outside the timed loop, so each block replays the same stretch of sine and its
    // generation costs nothing in the figures.
    float* in = session.buffer(inputPin);
    for (std::int32_t i = 0; i < block; ++i)
        in[i] = std::sin(0.01f * static_cast<float>(i));
    for (auto _ : state)
    {
        session.processBlock(block);
        benchmark::DoNotOptimize(session.buffer(outputPin)[0]);
    }
    // Counting samples rather than blocks makes the block sizes comparable: 1000 iterations of 64
    // count as 64000 items.
    state.SetItemsProcessed(state.iterations() * block);
}

void DcBlockerStreaming(benchmark::State& state)
{
    streamingFilter(state, orvex::dc_blocker::identifier, orvex::dc_blocker::Input,
                    orvex::dc_blocker::Output);
}
void DerivatorStreaming(benchmark::State& state)
{
    streamingFilter(state, orvex::derivator::identifier, orvex::derivator::Input, orvex::derivator::Output);
}
// Each Arg becomes state.range(0), the block size, so small blocks show the per-block overhead
// more strongly.
BENCHMARK(DcBlockerStreaming)->Arg(16)->Arg(64)->Arg(512);
BENCHMARK(DerivatorStreaming)->Arg(16)->Arg(64)->Arg(512);

void SwitchFloatSetAndNotify(benchmark::State& state)
{
    semhost::GuiSession session(pack("gui"), semhost::toUtf8(wq::switches::floatIdentifier));
    const semhost::Bytes values[] = {semhost::floatBytes(1.0f), semhost::floatBytes(2.0f)};
    std::size_t n = 0;
    for (auto _ : state)
    {
        // The low bit of n alternates 1.0 and 2.0, so each set differs from the one before.
        session.setPin(wq::switches::inputA, values[n++ & 1]);
        session.notifyPin(wq::switches::inputA);
        // Keeps the recorded list from growing with the iteration count; the check and the
        // occasional emptying are part of the timed work.
        if (session.transmissions().size() > 4096)
            session.takeTransmissions();
    }
}
BENCHMARK(SwitchFloatSetAndNotify);

} // namespace

BENCHMARK_MAIN();
