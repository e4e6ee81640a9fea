// Counting of global operator new calls, to prove that the audio path allocates nothing.
//
// The counter lives here; the replacement operator new (all forms) lives in the small library
// semhost_alloc_guard, which a program links to have allocations counted. Without it nothing is
// counted and installed() is false, so a test that asserts zero allocations should assert installed()
// too. Counting is per thread: only calls on the thread between begin() and end() are counted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace semhost::alloc_counter
{

// True when the counting operator new is linked into this program.
bool installed();

// Starts counting on this thread (from zero).
void begin();

// Stops counting on this thread and returns the calls counted since begin().
std::uint64_t end();

// The bytes asked for by the calls counted since the last begin() on this thread, and the largest
// single request among them (what an instance costs, as opposed to how often it allocates).
std::uint64_t bytes();
std::uint64_t largest();

// While a Pause lives, calls on this thread are not counted (the host's own bookkeeping inside a
// module's call, such as recording a report).
class Pause
{
public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

private:
    bool wasCounting_;
};

// Called by the replacement operator new with the size asked for; markInstalled() by its static
// initialiser.
void noteAllocation(std::size_t size);
void markInstalled();

} // namespace semhost::alloc_counter
