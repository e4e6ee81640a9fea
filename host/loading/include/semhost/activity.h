// What the host is doing with a pack at this moment, for a crash handler to name: a pack's own code
// (its initialisers, its factory, a module) can crash in ways no check beforehand can see, and the
// front end then says which pack did it and while doing what.
//
// An Activity is formatted once, outside any audio path; marking it under way is two stores to a
// thread-local slot, so it may be done around every call into a module. A signal handler reads the
// crashing thread's slot with currentActivity() and the texts with plain loads: no allocation, no lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace semhost
{

class Activity
{
public:
    // `doing` reads after "while", e.g. "loading the pack" or "processing module 'Glider'".
    Activity(const std::filesystem::path& pack, std::string_view doing);

    const char* pack() const noexcept { return pack_.c_str(); }
    const char* doing() const noexcept { return doing_.c_str(); }

private:
    std::string pack_;
    std::string doing_;
};

// Marks an activity under way on this thread for the scope's life; scopes nest, and the outer one is
// under way again when the inner one ends. The activity must outlive the scope.
class ActivityScope
{
public:
    explicit ActivityScope(const Activity& activity) noexcept;
    ~ActivityScope();
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;

private:
    const Activity* previous_;
};

// The innermost activity under way on this thread, or null. Safe to call from a signal handler.
const Activity* currentActivity() noexcept;

} // namespace semhost
