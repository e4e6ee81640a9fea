#include "semhost/activity.h"

#include <atomic>

namespace semhost
{

namespace
{

// Constant-initialised and trivially destroyed: reading it needs no guard, also in a signal handler.
thread_local const Activity* current = nullptr;

} // namespace

Activity::Activity(const std::filesystem::path& pack, std::string_view doing)
    : pack_(pack.string()), doing_(doing)
{
}

ActivityScope::ActivityScope(const Activity& activity) noexcept : previous_(current)
{
    current = &activity;
    // The handler runs on this thread: what it reads must be in memory before the call it guards.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

ActivityScope::~ActivityScope()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    current = previous_;
}

const Activity* currentActivity() noexcept
{
    return current;
}

} // namespace semhost
