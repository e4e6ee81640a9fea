// Shared by the SDK's bases: what a module throws must not cross the interface.
#pragma once

#include "gmpi/mp_api.h"

#include <cstdint>

namespace gmpi
{

// Runs `call` and answers what it answers, or MP_FAIL when it throws.
template <class Call>
int32_t guarded(Call&& call)
{
    try
    {
        return call();
    }
    catch (...)
    {
        return MP_FAIL;
    }
}

} // namespace gmpi
