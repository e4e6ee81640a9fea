// A pack that crashes or hangs on purpose, to see semhost end with its crash line rather than a bare
// signal, and say what an interrupt stopped. Built four times: crash_in_initialiser.sem faults in its
// own initialiser, while it is being loaded; crash_in_process.sem loads and creates its module, which
// faults in its first process call; crash_at_exit.sem leaves behind, when it is unloaded, a finaliser
// for the program's exit that calls into its image, gone by then (what a damaged pack does whose
// finalisers no longer reach the system's); crash_scribbling.sem writes over the host's stack, from
// its process call up to the stack's end, where it faults; crash_in_host.sem hands the program's
// exit a pointer to free that the host never allocated, so that the host crashes in its own code,
// after the pack has done its work and returned; hang_in_initialiser.sem says so on standard error and then
// waits in its initialiser for ever.
#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_audio.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#if defined(CRASH_PACK_AT_EXIT) || defined(CRASH_PACK_IN_HOST)
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* library);
#endif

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

#if defined(CRASH_PACK_AT_EXIT)
void finaliser(void*)
{
    *nowhere = 2;
}
// Registered as the program's own (no library handle), so that unloading the pack does not run it.
struct LeaveFinaliserBehind
{
    LeaveFinaliserBehind() { __cxa_atexit(finaliser, nullptr, nullptr); }
};
const LeaveFinaliserBehind leaveFinaliserBehind;
#endif

#if defined(CRASH_PACK_IN_HOST)
// What damaged code leaves for the host to trip over: the C library's own free, called at the
// program's exit with an address that no allocation returned. Neither the code that faults nor the
// memory it touches lies in the pack.
struct LeaveBadPointerBehind
{
    LeaveBadPointerBehind()
    {
        __cxa_atexit(&std::free, reinterpret_cast<void*>(std::uintptr_t{0x10}), nullptr);
    }
};
const LeaveBadPointerBehind leaveBadPointerBehind;
#endif

#if defined(CRASH_PACK_HANG_IN_INITIALISER)
struct HangWhenLoaded
{
    HangWhenLoaded()
    {
        std::fputs("hang_in_initialiser: waiting\n", stderr);
        for (;;)
            ::pause();
    }
};
const HangWhenLoaded hangWhenLoaded;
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
#if defined(CRASH_PACK_AT_EXIT) || defined(CRASH_PACK_IN_HOST)
    // This one's fault waits for the exit: its module works.
    void processSubBlock(int32_t start, int32_t count)
    {
        const float* in = Input.getBuffer() + start;
        float* out = Output.getBuffer() + start;
        for (int32_t n = 0; n < count; ++n)
            out[n] = in[n];
    }
#elif defined(CRASH_PACK_SCRIBBLES)
    // Over everything the host keeps on its stack above this call, as damaged code writing through a
    // pointer it has lost would.
    __attribute__((no_sanitize("address"))) void processSubBlock(int32_t, int32_t)
    {
        for (auto* byte = static_cast<volatile unsigned char*>(__builtin_frame_address(0));; ++byte)
            *byte = 0x55;
    }
#else
    void processSubBlock(int32_t, int32_t count)
    {
        *nowhere = count;
    }
#endif
};

} // namespace

GMPI_REGISTER_MODULE(CrashesInProcess, gmpi::MP_SUB_TYPE_AUDIO, u"CrashesInProcess")
