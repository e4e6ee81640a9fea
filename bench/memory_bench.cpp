// Memory: what one instance of each module costs, measured where the factory creates it, and the peak
// resident memory of a 10-second `semhost run`, of long renders with reports and of a long GUI log.
#include "dsp_bench.h"

#include "semhost/alloc_counter.h"
#include "semhost/audio_file.h"
#include "semhost/utf.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench
{

namespace
{

// Each iteration creates one instance through the pack's factory and releases it. The allocations
// counted are those of the creation request: the instance object (the largest of them), the pins'
// table its constructor fills, and the factory's own look-up.
void Instance(benchmark::State& state, semhost::Pack& pack, std::u16string identifier, int32_t subtype)
{
    if (!semhost::alloc_counter::installed())
    {
        state.SkipWithError("the counting operator new is not linked");
        return;
    }
    std::uint64_t allocations = 0, bytes = 0, largest = 0;
    for (auto _ : state)
    {
        void* instance = nullptr;
        semhost::alloc_counter::begin();
        const auto created = pack.factory2()->createInstance2(identifier.c_str(), subtype, &instance);
        allocations = semhost::alloc_counter::end();
        bytes = semhost::alloc_counter::bytes();
        largest = semhost::alloc_counter::largest();
        if (created != gmpi::MP_OK || instance == nullptr)
        {
            state.SkipWithError("the factory did not create the module");
            return;
        }
        static_cast<gmpi::IMpUnknown*>(instance)->release();
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["instance_bytes"] = static_cast<double>(largest);
}

// Peak resident memory of `semhost run` rendering DC_Blocker for 10 s at 48 kHz from a white-noise
// file, writing its output: the whole host process as a user runs it.
void SemhostRun(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / ("semhost-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    constexpr int kRate = 48000;
    std::vector<float> noise(10 * kRate);
    std::uint32_t s = 1;
    for (auto& sample : noise)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        sample = static_cast<float>(s >> 8) * 0x1p-23f - 1.0f;
    }
    semhost::writeWavFile(scratch / "noise.wav", noise, kRate);

    const std::vector<std::string> arguments = {binaryDir() + "/semhost",
                                                "run",
                                                binaryDir() + "/OrvexDSPModules.sem",
                                                "DC_Blocker",
                                                "--in",
                                                "Input=" + (scratch / "noise.wav").string(),
                                                "--out",
                                                "Output=" + (scratch / "out.wav").string()};
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    long peakKib = 0;
    for (auto _ : state)
    {
        pid_t child = 0;
        if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        {
            state.SkipWithError("semhost could not be started");
            break;
        }
        int status = 0;
        rusage usage{};
        if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("semhost run failed");
            break;
        }
        peakKib = usage.ru_maxrss;
    }
    fs::remove_all(scratch);
    state.counters["peak_rss_kib"] = static_cast<double>(peakKib);
}

// Peak resident memory of one semhost command, in KiB; 0 when it could not run or failed.
long peakOf(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return 0;
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    return usage.ru_maxrss;
}

// Runs the command once per iteration as `peak_rss_kib`, skipping with `failure` when it fails, and
// removes the scratch folder its files went to.
void measurePeak(benchmark::State& state, const std::vector<std::string>& arguments,
                 const std::filesystem::path& scratch, const char* failure)
{
    long peakKib = 0;
    for (auto _ : state)
        if ((peakKib = peakOf(arguments)) == 0)
            state.SkipWithError(failure);
    std::filesystem::remove_all(scratch);
    state.counters["peak_rss_kib"] = static_cast<double>(peakKib);
}

// A long render with a report: the probe module echoes each of 25000 scheduled values as a control
// output, so the report holds 25000 entries, written as they are made.
void SemhostRunReport(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path scratch =
        fs::temp_directory_path() / ("semhost-bench-report-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    std::vector<std::string> arguments = {binaryDir() + "/semhost",
                                          "run",
                                          binaryDir() + "/host_probe.sem",
                                          "Probe",
                                          "--length",
                                          "480000",
                                          "--report",
                                          (scratch / "report.json").string()};
    for (int n = 0; n < 25000; ++n)
        arguments.insert(arguments.end(),
                         {"--set", "Level=" + std::to_string(n % 7) + "@" + std::to_string(n * 8)});
    measurePeak(state, arguments, scratch, "semhost run failed (is the probe pack built?)");
}

// A long GUI log: 20000 actions through a chain of 100 modules, two million log lines (81 MB) written
// to --log as they happen.
void SemhostPatchGuiLog(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / ("semhost-bench-log-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    std::string patch = R"({ "pack": "WQ-GUI", "modules": {)";
    for (int n = 0; n < 100; ++n)
        patch +=
            (n ? ", " : " ") + ("\"r" + std::to_string(n)) +
            R"(": { "module": "WQ-Rescale2", "set": { "inStart": 0, "inEnd": 1, "outStart": 0, "outEnd": 1 } })";
    patch += R"( }, "connections": [)";
    for (int n = 0; n < 99; ++n)
        patch += (n ? ", " : " ") + ("{ \"from\": \"r" + std::to_string(n) + ".valueOut\", \"to\": \"r" +
                                     std::to_string(n + 1) + ".valueIn\" }");
    patch += R"( ], "actions": [)";
    for (int n = 0; n < 20000; ++n)
        patch +=
            (n ? ", " : " ") +
            ("{ \"set\": \"r0.valueIn\", \"value\": " + std::to_string((n % 1000) / 1000.0 + 0.0005) + " }");
    patch += " ] }";
    {
        std::ofstream file(scratch / "log.json", std::ios::binary);
        file << patch;
    }
    const std::vector<std::string> arguments = {binaryDir() + "/semhost",
                                                "patch",
                                                (scratch / "log.json").string(),
                                                "--packs",
                                                binaryDir(),
                                                "--log",
                                                (scratch / "gui.log").string()};
    measurePeak(state, arguments, scratch, "semhost patch failed");
}

// A long render of a module that reports every block: an OFF Delay gated by the slope of white
// noise switches its output between the streaming and the static input about four times a block, for
// ten minutes at 48 kHz (1.7 million reports), on one thread and on the default threads. Nothing is
// kept or written: what grows with the render is only what the host holds of the reports.
void SemhostPatchReports(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path scratch =
        fs::temp_directory_path() / ("semhost-bench-reports-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    {
        std::ofstream file(scratch / "reports.json", std::ios::binary);
        file << R"({ "pack": "OrvexDSPModules", "block": 64, "length": 28800000,
  "modules": { "noise": { "module": "NoiseGen" }, "slope": { "module": "Derivator" },
               "gate": { "module": "OFF Delay", "set": { "Delay Time": 0.2 } } },
  "connections": [ { "from": "noise.Output", "to": "slope.Input" }, { "from": "slope.Output", "to": "gate.Gate" },
                   { "from": "noise.Output", "to": "gate.Input B" } ] })";
    }
    std::vector<std::string> arguments = {binaryDir() + "/semhost", "patch",
                                          (scratch / "reports.json").string(), "--packs", binaryDir()};
    if (state.range(0) == 1)
        arguments.insert(arguments.end(), {"--jobs", "1"});
    measurePeak(state, arguments, scratch, "semhost patch failed");
}

} // namespace

// Called from main: the modules are listed by the loaded packs.
void registerInstanceSizes()
{
    for (semhost::Pack* pack : {&dspPack(), &guiPack()})
        for (const auto& module : pack->modules())
        {
            const std::u16string identifier = semhost::toUtf16(module.identifier);
            const auto name = "Instance/" + benchmarkName(identifier);
            benchmark::RegisterBenchmark(name.c_str(),
                                         [pack, identifier, subtype = module.subtype](benchmark::State& state)
                                         { Instance(state, *pack, identifier, subtype); });
        }
    benchmark::RegisterBenchmark("SemhostRun/10s", SemhostRun)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("SemhostRunReport/25000", SemhostRunReport)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("SemhostPatchGuiLog/2M-lines", SemhostPatchGuiLog)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("SemhostPatchReports/10min", SemhostPatchReports)
        ->Arg(1)
        ->Arg(0)
        ->ArgName("one_thread")
        ->Iterations(1)
        ->UseRealTime();
}

} // namespace bench
