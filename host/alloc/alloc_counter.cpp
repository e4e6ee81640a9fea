/*
 * Keeps each thread's counters and decides which Tally a heap or lock call lands in. The
 * replacements report through the note functions, which write to the tally that `into` points at
 * and drop the call while it is null. Pause and CountInto redirect that pointer and later put it
 * back, so they must nest on one thread.
 */
#include "semhost/alloc_counter.h"

namespace semhost::alloc_counter
{

namespace detail
{
constinit thread_local Counters counters;
} // namespace detail

namespace
{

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

std::uint64_t bytes()
{
    return detail::counters.bytes;
}

std::uint64_t largest()
{
    return detail::counters.largest;
}

Pause::Pause() : paused_(detail::counters.into)
{
    // Calls made now go straight to the outer tally and not into the paused one, so handOn() does
    // not add them twice.
    detail::counters.into = paused_ != nullptr ? paused_->outer : nullptr;
}

Pause::~Pause()
{
    detail::counters.into = paused_;
}

// Hands on only the difference, because a tally can be reused over many blocks: with 10
// allocations at the start and 13 now, the outer one gets 3.
void CountInto::handOn(Tally& tally)
{
    Counts& outer = tally.outer->counts;
    outer.allocations += tally.counts.allocations - tally.atStart.allocations;
    outer.releases += tally.counts.releases - tally.atStart.releases;
    outer.locks += tally.counts.locks - tally.atStart.locks;
}

void noteAllocation(std::size_t size)
{
    detail::Counters& c = detail::counters;
    if (c.into == nullptr)
        return;
    ++c.into->counts.allocations;
    c.bytes += size;
    if (size > c.largest)
        c.largest = size;
}

void noteRelease()
{
    detail::Counters& c = detail::counters;
    if (c.into != nullptr)
        ++c.into->counts.releases;
}

void noteLock()
{
    detail::Counters& c = detail::counters;
    if (c.into != nullptr)
        ++c.into->counts.locks;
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
