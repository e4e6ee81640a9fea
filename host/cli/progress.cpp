/*
 * Draws a progress bar on standard error, on one terminal line that a carriage return rewrites in
 * place. Callers report through update, which thins the calls by count and then by time before
 * draw prints. finish blanks the line, using the widest length draw has recorded, and the
 * destructor calls it too, so an exception also clears the bar.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#ifdef _WIN32
#include <io.h>
#define SEMHOST_ISATTY(fd) _isatty(fd)
#define SEMHOST_FILENO(file) _fileno(file)
#else
#include <unistd.h>
#define SEMHOST_ISATTY(fd) isatty(fd)
#define SEMHOST_FILENO(file) fileno(file)
#endif

namespace semhost::cli
{

namespace
{

constexpr auto firstDrawAfter = std::chrono::seconds(1);
constexpr auto redrawEvery = std::chrono::milliseconds(200);
// Spares most calls the clock read; a caller that reports only a few times may therefore never see
// a bar.
constexpr std::uint32_t callsPerClockRead = 256;
constexpr int barWidth = 30;

} // namespace

bool isTerminal(std::FILE* file)
{
    return SEMHOST_ISATTY(SEMHOST_FILENO(file)) != 0;
}

Progress::Progress(std::string label, std::uint64_t total, std::string unit)
    : label_(std::move(label)), total_(total), unit_(std::move(unit)), terminal_(isTerminal(stderr)),
      start_(std::chrono::steady_clock::now())
{
}

Progress::~Progress()
{
    finish();
}

void Progress::update(std::uint64_t done)
{
    if (!terminal_ || finished_ || ++calls_ % callsPerClockRead != 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < firstDrawAfter || (drawn_ && now - lastDraw_ < redrawEvery))
        return;
    lastDraw_ = now;
    draw(done);
}

void Progress::draw(std::uint64_t done)
{
    // Keeps filled within barWidth; beyond it the count of dots would go negative and turn into a
    // huge size.
    done = std::min(done, total_);
    const double fraction = total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
    // Rounds down: 50 of 200 gives 7 marks (0.25 * 30 = 7.5), 23 dots and 25%.
    const int filled = static_cast<int>(fraction * barWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(barWidth - filled), '.');
    char line[256];
    const int length =
        std::snprintf(line, sizeof line, "\r%s [%s] %3d%%  %llu/%llu %s", label_.c_str(), bar.c_str(),
                      static_cast<int>(fraction * 100.0), static_cast<unsigned long long>(done),
                      static_cast<unsigned long long>(total_), unit_.c_str());
    if (length <= 0)
        return;
    // snprintf returns the length it wanted, which for a long label can exceed the buffer.
    const auto shown = std::min(static_cast<std::size_t>(length), sizeof line - 1);
    std::fwrite(line, 1, shown, stderr);
    // A shorter line than the last one must not leave the end of the last one standing.
    for (std::size_t i = shown; i < width_; ++i)
        std::fputc(' ', stderr);
    std::fflush(stderr);
    width_ = std::max(width_, shown);
    drawn_ = true;
}

void Progress::finish()
{
    if (finished_)
        return;
    // Makes later calls to update or finish do nothing, including the destructor's.
    finished_ = true;
    if (!drawn_)
        return;
    std::fputc('\r', stderr);
    // width_ counts the leading carriage return, which takes no column, so the blanks start from
    // 1.
    for (std::size_t i = 1; i < width_; ++i)
        std::fputc(' ', stderr);
    std::fputc('\r', stderr);
    std::fflush(stderr);
}

} // namespace semhost::cli
