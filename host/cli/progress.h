// A progress bar for long renders, on standard error. It shows only when standard error is a
// terminal and the render looks like it will take more than about a second; otherwise it prints
// nothing, so that logs and pipes stay clean.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace semhost_cli
{

class Progress
{
public:
    explicit Progress(std::string label);
    ~Progress(); // clears the bar
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Cheap enough to call after every block: it looks at the clock and redraws at most 10 times a second.
    void update(std::int64_t done, std::int64_t total);

private:
    using Clock = std::chrono::steady_clock;
    std::string label_;
    bool terminal_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point drawn_;
};

} // namespace semhost_cli
