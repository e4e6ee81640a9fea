// The pack's one export. Compiled into each pack itself (not into the SDK archive), so that the linker
// keeps it even though nothing inside the pack refers to it.
#include "gmpi/mp_factory.h"

#if defined(_WIN32)
#define GMPI_EXPORT __declspec(dllexport)
#else
#define GMPI_EXPORT __attribute__((visibility("default")))
#endif

extern "C" GMPI_EXPORT int32_t MP_GetFactory(void** returnInterface)
{
    if (returnInterface == nullptr)
        return gmpi::MP_FAIL;
    *returnInterface = static_cast<gmpi::IMpUnknown*>(&gmpi::MpFactory::instance());
    return gmpi::MP_OK;
}
