// A progress bar on standard error for work that takes a while (a long render, say).
//
// Nothing is drawn unless standard error is a terminal and the work has already run for about a
// second, so that short runs, pipes and logs see no bar at all. The bar is one line, redrawn in place
// a few times a second, and wiped when the work ends, so that whatever follows on standard error
// starts on a clean line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace semhost::cli
{

// Whether `file` (stdout, stderr) is a terminal, where a line redrawn in place is seen as one line; in
// a file or a pipe it would be noise.
bool isTerminal(std::FILE* file);

class Progress
{
public:
    // `total` units of work (samples, cases, ...), named `unit` in the bar.
    Progress(std::string label, std::uint64_t total, std::string unit);
    ~Progress(); // wipes the bar if it was drawn
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` units are finished. Cheap enough to call for every block: the clock is read only every
    // so many calls.
    void update(std::uint64_t done);

    // Wipes the bar (if drawn); later updates draw nothing.
    void finish();

private:
    void draw(std::uint64_t done);

    std::string label_;
    std::uint64_t total_;
    std::string unit_;
    bool terminal_;
    bool drawn_ = false;
    bool finished_ = false;
    std::uint32_t calls_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    std::size_t width_ = 0; // characters of the line last drawn
};

} // namespace semhost::cli
