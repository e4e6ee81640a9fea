#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace semhost_cli
{

namespace
{

constexpr auto firstLook = std::chrono::milliseconds(250);
constexpr auto redraw = std::chrono::milliseconds(100);
constexpr double worthShowing = 1.0; // seconds the whole render is expected to take

} // namespace

Progress::Progress(std::string label)
    : label_(std::move(label)), terminal_(isatty(STDERR_FILENO) == 1), start_(Clock::now())
{
}

Progress::~Progress()
{
    if (shown_)
    {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

void Progress::update(std::int64_t done, std::int64_t total)
{
    if (!terminal_ || total <= 0)
        return;
    const auto now = Clock::now();
    if (now - start_ < firstLook || (shown_ && now - drawn_ < redraw))
        return;
    const double fraction = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (!shown_)
    {
        if (fraction <= 0.0 || elapsed / fraction < worthShowing)
            return;
        shown_ = true;
    }
    drawn_ = now;
    constexpr int width = 40;
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(width, '.');
    const double left = fraction > 0.0 ? elapsed / fraction - elapsed : 0.0;
    std::fprintf(stderr, "\r%s [%s] %3d%%  %.0f s left\033[K", label_.c_str(), bar.c_str(),
                 static_cast<int>(fraction * 100.0), left);
    std::fflush(stderr);
}

} // namespace semhost_cli
