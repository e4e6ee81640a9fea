// libFuzzer target: random event lists and block sizes against every audio module of the DSP pack.
// The first byte picks the module, the rest drive one run (semhost::validate::runAudioBytes), which
// holds the module to every per-block promise of the validation battery; a broken promise aborts,
// which the fuzzer reports with the input that caused it.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::loadPack(argc, argv, "OrvexDSPModules.sem", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto& module = fuzzsupport::module(data[0]);
    fuzzsupport::guard(
        module, [&]
        { semhost::validate::runAudioBytes(fuzzsupport::pack(), module, std::span(data + 1, size - 1)); });
    return 0;
}
