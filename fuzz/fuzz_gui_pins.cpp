// libFuzzer target: sequences of sets (of any size, on any index), notifications and initialisations
// against every GUI module of the GUI pack, with every sent value reported back as the validation
// battery's host does (semhost::validate::runGuiBytes). A broken promise aborts.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::loadPack(argc, argv, "WQ-GUI.sem", 2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto& module = fuzzsupport::module(data[0]);
    fuzzsupport::guard(
        module,
        [&] { semhost::validate::runGuiBytes(fuzzsupport::pack(), module, std::span(data + 1, size - 1)); });
    return 0;
}
