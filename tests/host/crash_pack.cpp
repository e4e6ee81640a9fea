// A pack that crashes on purpose, to see semhost end with its crash line rather than a bare signal.
// Built twice: crash_in_initialiser.sem faults in its own initialiser, while it is being loaded;
// crash_in_process.sem loads and creates its module, which faults in its first process call.
#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_audio.h"

#include <cstdint>

namespace
{

// Not known to be null where it is written through, so the write stays a real invalid access.
volatile std::int32_t* volatile nowhere = nullptr;

#if defined(CRASH_PACK_IN_INITIALISER)
struct CrashWhenLoaded
{
    CrashWhenLoaded() { *nowhere = 1; }
};
const CrashWhenLoaded crashWhenLoaded;
#endif

class CrashesInProcess final : public gmpi::MpBase
{
    gmpi::AudioInPin Input;
    gmpi::AudioOutPin Output;

public:
    CrashesInProcess()
    {
        declarePin(0, Input);
        declarePin(1, Output);
    }

    void onSetPins() override { installRoutine(&CrashesInProcess::processSubBlock); }

private:
    void processSubBlock(int32_t, int32_t count) { *nowhere = count; }
};

} // namespace

GMPI_REGISTER_MODULE(CrashesInProcess, gmpi::MP_SUB_TYPE_AUDIO, u"CrashesInProcess")
