#include "semhost/alloc_counter.h"

namespace semhost::alloc_counter
{

namespace
{

// Plain thread-locals with constant initialisation: the replacement operator new may run before any
// dynamic initialiser, and on any thread.
thread_local bool counting = false;
thread_local std::uint64_t counted = 0;
bool guardInstalled = false;

} // namespace

bool installed()
{
    return guardInstalled;
}

void begin()
{
    counted = 0;
    counting = true;
}

std::uint64_t end()
{
    counting = false;
    return counted;
}

Pause::Pause() : wasCounting_(counting)
{
    counting = false;
}

Pause::~Pause()
{
    counting = wasCounting_;
}

void noteAllocation()
{
    if (counting)
        ++counted;
}

void markInstalled()
{
    guardInstalled = true;
}

} // namespace semhost::alloc_counter
