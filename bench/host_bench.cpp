// What the host library and the SDK cost around a module: events in a block, a module that sleeps,
// and many modules asleep against as many awake. DC_Blocker stands in for any module (Derivator for
// the fixed cost of a block).
#include "dc_blocker_derivator.h"
#include "dsp_bench.h"

#include "semhost/render.h"
#include "semhost/value.h"

#include <memory>
#include <vector>

namespace
{

namespace dc_blocker = orvex::dc_blocker;

constexpr int32_t kBlock = 64;
const std::string kDcBlocker = semhost::toUtf8(dc_blocker::identifier);

std::unique_ptr<semhost::AudioSession> dcBlocker(bool streaming)
{
    semhost::AudioSettings settings;
    settings.blockSize = kBlock;
    auto session = std::make_unique<semhost::AudioSession>(bench::dspPack(), kDcBlocker, settings);
    session->scheduleValue(dc_blocker::Coefficient, 0, semhost::floatBytes(0.995f));
    float* in = session->buffer(dc_blocker::Input);
    if (streaming)
    {
        session->scheduleStreaming(dc_blocker::Input, 0, true);
        std::uint32_t s = 1;
        for (int32_t i = 0; i < kBlock; ++i)
        {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            in[i] = static_cast<float>(s >> 8) * 0x1p-23f - 1.0f;
        }
    }
    // A static 0.0 input settles at once: the module then winds down and asks to sleep.
    for (int i = 0; i < 4; ++i)
        session->processBlock(kBlock);
    return session;
}

// The fixed cost of a block for an awake module: Derivator, one streaming sample per block, so that
// its routine is next to nothing and what is left is the host's and the SDK's share.
void HostBlock(benchmark::State& state)
{
    semhost::AudioSettings settings;
    settings.blockSize = 1;
    semhost::AudioSession session(bench::dspPack(), semhost::toUtf8(orvex::derivator::identifier), settings);
    session.scheduleStreaming(orvex::derivator::Input, 0, true);
    float* in = session.buffer(orvex::derivator::Input);
    float x = 0.0f;
    for (auto _ : state)
    {
        in[0] = x;
        x += 1.0f;
        session.processBlock(1);
    }
    if (session.sleeping())
        state.SkipWithError("Derivator went to sleep");
}
BENCHMARK(HostBlock);

// One block of 64 with N Coefficient events spread over it (scheduled and delivered by the host,
// split and handled by the SDK, each time stamp one handler call).
void HostEvents(benchmark::State& state)
{
    const auto events = static_cast<int32_t>(state.range(0));
    auto session = dcBlocker(true);
    const semhost::Bytes values[] = {semhost::floatBytes(0.995f), semhost::floatBytes(0.999f)};
    for (auto _ : state)
    {
        const auto start = session->position();
        for (int32_t e = 0; e < events; ++e)
            session->scheduleValue(dc_blocker::Coefficient, start + e * kBlock / events, values[e & 1]);
        session->processBlock(kBlock);
    }
    state.counters["events"] = events;
}
BENCHMARK(HostEvents)->Arg(0)->Arg(1)->Arg(10)->Arg(100);

// A block for a module that sleeps: the host sees no event for it and does not call it.
void HostSleeping(benchmark::State& state)
{
    auto session = dcBlocker(false);
    if (!session->sleeping())
    {
        state.SkipWithError("DC_Blocker with a static 0.0 input did not go to sleep");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(session->processBlock(kBlock));
}
BENCHMARK(HostSleeping);

// One block of 64 through 1000 modules, all asleep or all awake (streaming).
void Host1000(benchmark::State& state, bool awake)
{
    std::vector<std::unique_ptr<semhost::AudioSession>> sessions;
    for (int i = 0; i < 1000; ++i)
        sessions.push_back(dcBlocker(awake));
    for (const auto& session : sessions)
        if (session->sleeping() == awake)
        {
            state.SkipWithError("a module is not in the state this benchmark needs");
            return;
        }
    for (auto _ : state)
        for (const auto& session : sessions)
            benchmark::DoNotOptimize(session->processBlock(kBlock));
    state.counters["modules"] = 1000;
}
BENCHMARK_CAPTURE(Host1000, asleep, false);
BENCHMARK_CAPTURE(Host1000, awake, true);

// A whole render of DC_Blocker as one library call, its input read block by block from memory and
// its output kept: what the Python module's render() does beneath the interpreter, so that
// bench/python_bench.py can tell what the binding adds per call and per sample.
void RenderCall(benchmark::State& state)
{
    const auto length = static_cast<std::int64_t>(state.range(0));
    std::vector<float> input(static_cast<std::size_t>(length));
    std::uint32_t s = 1;
    for (auto& sample : input)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        sample = static_cast<float>(s >> 8) * 0x1p-23f - 1.0f;
    }
    for (auto _ : state)
    {
        semhost::RenderRequest request;
        request.settings.blockSize = kBlock;
        semhost::AudioInput feed;
        std::int64_t read = 0;
        feed.sourceLength = length;
        feed.source = [&](float* samples, std::int32_t count)
        {
            const auto given = static_cast<std::int32_t>(std::min<std::int64_t>(count, length - read));
            std::copy_n(input.data() + read, given, samples);
            read += given;
            return given;
        };
        request.inputs[dc_blocker::Input] = std::move(feed);
        request.sets.push_back({dc_blocker::Coefficient, 0, semhost::floatBytes(0.995f)});
        request.outputs.push_back(dc_blocker::Output);
        auto result = semhost::render(bench::dspPack(), kDcBlocker, request);
        benchmark::DoNotOptimize(result.outputs.begin()->second.data());
    }
    state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(RenderCall)->Arg(64)->Arg(480000);

} // namespace
