/*
 * Counts the heap and lock calls that one thread makes between begin() and end() or endCounts().
 * The switch and the counters are per thread, so calls noted on other threads do not show up in a
 * measurement; the three flags about what is counted are process-wide and only go from false to
 * true. Totals stay readable after counting stops, until the next begin() on that thread.
 */
#include "semhost/alloc_counter.h"

namespace semhost::alloc_counter
{

namespace
{

// Plain thread-locals with constant initialisation: the replacements may run before any dynamic
// initialiser, and on any thread.
thread_local bool counting = false;
thread_local Counts counted;
thread_local std::uint64_t countedBytes = 0;
thread_local std::uint64_t largestRequest = 0;
bool guardInstalled = false;
bool mallocSeen = false;
bool locksSeen = false;

} // namespace

bool installed()
{
    return guardInstalled;
}

bool mallocCounted()
{
    return mallocSeen;
}

bool locksCounted()
{
    return locksSeen;
}

void begin()
{
    counted = Counts{};
    countedBytes = 0;
    largestRequest = 0;
    counting = true;
}

std::uint64_t end()
{
    return endCounts().allocations;
}

Counts endCounts()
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

// Saves the switch instead of assuming it was on, so pauses nest and one outside a measurement
// leaves counting off.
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
    ++counted.allocations;
    countedBytes += size;
    if (size > largestRequest)
        largestRequest = size;
}

void noteRelease()
{
    if (counting)
        ++counted.releases;
}

void noteLock()
{
    if (counting)
        ++counted.locks;
}

void markInstalled()
{
    guardInstalled = true;
}

void markMallocCounted()
{
    mallocSeen = true;
}

void markLocksCounted()
{
    locksSeen = true;
}

} // namespace semhost::alloc_counter
