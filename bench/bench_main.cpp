// The benchmark program: Google Benchmark's main, with the machine and the build added to the context
// that its JSON output carries (scripts/bench turns that into docs/performance.md).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace bench
{
void registerInstanceSizes();
}

namespace
{

std::string cpuModel()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0)
        {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                return line.substr(line.find_first_not_of(' ', colon + 1));
        }
    return "unknown";
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("cpu_model", cpuModel());
    benchmark::AddCustomContext("compiler", SEMHOST_BENCH_COMPILER);
    benchmark::AddCustomContext("flags", SEMHOST_BENCH_FLAGS);
    bench::registerInstanceSizes();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
