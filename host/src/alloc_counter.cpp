#include "semhost/alloc_counter.h"

namespace semhost::alloc_counter
{

namespace
{

// Plain thread-locals with constant initialisation: the replacement operator new may run before any
// dynamic initialiser, and on any thread.
thread_local bool counting = false;
thread_local std::uint64_t counted = 0;
thread_local std::uint64_t countedBytes = 0;
thread_local std::uint64_t largestRequest = 0;
bool guardInstalled = false;

} // namespace

bool installed()
{
    return guardInstalled;
}

void begin()
{
    counted = 0;
    countedBytes = 0;
    largestRequest = 0;
    counting = true;
}

std::uint64_t end()
{
    counting = false;
    return counted;
}

std::uint64_t bytes()
{
    return countedBytes;
}

std::uint64_t largest()
{
    return largestRequest;
}

Pause::Pause() : wasCounting_(counting)
{
    counting = false;
}

Pause::~Pause()
{
    counting = wasCounting_;
}

void noteAllocation(std::size_t size)
{
    if (!counting)
        return;
    ++counted;
    countedBytes += size;
    if (size > largestRequest)
        largestRequest = size;
}

void markInstalled()
{
    guardInstalled = true;
}

} // namespace semhost::alloc_counter
