// Counting of heap and lock calls, to prove that the audio path allocates, frees and locks nothing.
//
// The counters live here; the replacement operator new/delete (all forms) and, natively, the
// replacement malloc/free/calloc/realloc and mutex locks live in the small library
// semhost_alloc_guard, which a program links to have them counted. Without it nothing is counted and
// installed() is false, so a test that asserts zero allocations should assert installed() too.
// Counting is per thread: only calls on the thread between begin() and end() are counted.
//
// What can be seen depends on the build. Natively (without the address sanitizer, which owns malloc)
// every malloc-family call and every pthread mutex or rwlock lock of the program and of the packs it
// loads is seen, operator new included, since it takes its memory from malloc. Under the sanitizer
// only operator new/delete are seen. A Windows pack links its own runtime statically, out of reach
// of the replacement operator new; its heap and lock calls are seen through its import table, whose
// malloc, free, calloc, realloc and critical-section and SRW-lock slots the host points at counting
// forwarders when it loads the pack (platform.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace semhost::alloc_counter
{

struct Counts
{
    std::uint64_t allocations = 0; // blocks handed out (new, malloc, calloc, realloc of null, ...)
    std::uint64_t releases = 0;    // blocks taken back (delete, free, realloc to a new block, ...)
    std::uint64_t locks = 0;       // mutex and rwlock acquisitions
};

// True when the counting operator new is linked into this program.
bool installed();
// True when malloc/free/calloc/realloc are counted as well (native builds without the sanitizer, and
// Windows once a pack's imports are redirected).
bool mallocCounted();
// True when mutex and rwlock acquisitions are counted (the same builds).
bool locksCounted();

// Where a CountInto counts: what it has counted so far and, while it counts, what counted before it
// and where `counts` stood when it started (to hand that one the difference).
struct Tally
{
    Counts counts;
    Tally* outer = nullptr;
    Counts atStart;
};

namespace detail
{
// This thread's counters. Constant-initialised, since the replacements may run before any dynamic
// initialiser and on any thread; seen here so that begin() and end(), around every block a host runs,
// cost a few stores rather than two calls.
struct Counters
{
    Tally* into = nullptr; // where this thread's calls are counted now; null while nothing counts
    Tally own;             // what begin() counts into
    std::uint64_t bytes = 0;
    std::uint64_t largest = 0;
};
extern constinit thread_local Counters counters;
} // namespace detail

// Starts counting on this thread (from zero).
inline void begin()
{
    detail::Counters& c = detail::counters;
    c.own = Tally{};
    c.bytes = 0;
    c.largest = 0;
    c.into = &c.own;
}

// Stops counting on this thread and returns everything counted since begin().
inline Counts endCounts()
{
    detail::Counters& c = detail::counters;
    c.into = nullptr;
    return c.own.counts;
}

// Stops counting on this thread and returns the allocations counted since begin().
inline std::uint64_t end()
{
    return endCounts().allocations;
}

// The bytes asked for by the allocations counted since the last begin() on this thread, and the
// largest single request among them (what an instance costs, as opposed to how often it allocates).
std::uint64_t bytes();
std::uint64_t largest();

// Adds this thread's calls to `tally` for the life of the object, at the cost of a few stores: for a
// caller that counts every audio block. Whatever was counting before (begin(), or an enclosing
// CountInto) is handed the same calls at the end.
class CountInto
{
public:
    explicit CountInto(Tally& tally) : into_(detail::counters.into), tally_(tally)
    {
        tally.outer = into_;
        if (tally.outer != nullptr) [[unlikely]]
            tally.atStart = tally.counts;
        into_ = &tally;
    }
    ~CountInto()
    {
        into_ = tally_.outer;
        if (tally_.outer != nullptr) [[unlikely]]
            handOn(tally_);
    }
    CountInto(const CountInto&) = delete;
    CountInto& operator=(const CountInto&) = delete;

private:
    static void handOn(Tally& tally);

    Tally*& into_; // this thread's, looked up once
    Tally& tally_;
};

// While a Pause lives, calls on this thread are not counted as the module's (the host's own
// bookkeeping inside a module's call, such as recording a report): the innermost CountInto does not
// see them, whatever counted before it still does, and begin() alone counts nothing.
class Pause
{
public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

private:
    Tally* paused_;
};

// Called by the replacements (with the size asked for); the mark functions by their static
// initialisers.
void noteAllocation(std::size_t size);
void noteRelease();
void noteLock();
void markInstalled();
void markMallocCounted();
void markLocksCounted();

} // namespace semhost::alloc_counter
