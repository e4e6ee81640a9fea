#include "crash_report.h"

#include "semhost/activity.h"
#include "semhost/output_files.h"

#include <csignal>
#include <cstddef>
#include <cstring>

#include <signal.h>
#include <unistd.h>

namespace semhost::cli
{

namespace
{

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// Room for the handler on a stack of its own; static, so that nothing is allocated when it is needed.
alignas(16) char alternateStack[64 * 1024];

const char* signalName(int signal)
{
    switch (signal)
    {
    case SIGSEGV:
        return "SIGSEGV, an invalid memory access";
    case SIGBUS:
        return "SIGBUS, a bus error";
    case SIGILL:
        return "SIGILL, an illegal instruction";
    case SIGFPE:
        return "SIGFPE, an arithmetic fault";
    case SIGABRT:
        return "SIGABRT, aborted";
    case SIGTRAP:
        return "SIGTRAP, a trap";
    case SIGSYS:
        return "SIGSYS, a bad system call";
    default:
        return "a signal";
    }
}

// A line assembled in a fixed buffer with write(2) at the end: async-signal-safe throughout.
class Line
{
public:
    void text(const char* text)
    {
        for (; *text != '\0'; ++text)
            put(*text);
    }
    // As text(), with control bytes escaped as \xNN, as every other message of semhost does.
    void escaped(const char* text)
    {
        static const char digits[] = "0123456789abcdef";
        for (; *text != '\0'; ++text)
        {
            const auto c = static_cast<unsigned char>(*text);
            if (c < 0x20 || c == 0x7f)
            {
                put('\\');
                put('x');
                put(digits[c >> 4]);
                put(digits[c & 15]);
            }
            else
                put(static_cast<char>(c));
        }
    }
    void write()
    {
        if (length_ == 0 || buffer_[length_ - 1] != '\n')
            buffer_[length_++] = '\n'; // the byte put() keeps free
        std::size_t done = 0;
        while (done < length_)
        {
            const ssize_t written = ::write(STDERR_FILENO, buffer_ + done, length_ - done);
            if (written <= 0)
                return;
            done += static_cast<std::size_t>(written);
        }
    }

private:
    void put(char c)
    {
        // The end of a very long line is cut; one byte stays free for its newline.
        if (length_ < sizeof buffer_ - 1)
            buffer_[length_++] = c;
    }
    char buffer_[4096];
    std::size_t length_ = 0;
};

void onCrash(int signal)
{
    const Activity* activity = currentActivity();
    if (!activity)
    {
        // Not in a pack's code: the host's own fault, left to the default action (and a core file).
        std::signal(signal, SIG_DFL);
        raise(signal); // delivered once the handler returns
        return;
    }
    // Whatever the command was writing stays as it was, as after an interrupt.
    removePendingOutputs();
    Line line;
    line.text("semhost: the pack ");
    line.escaped(activity->pack());
    line.text(" crashed while ");
    line.escaped(activity->doing());
    line.text(" (");
    line.text(signalName(signal));
    line.text(")\n");
    line.write();
    _exit(1);
}

} // namespace

void installCrashReport()
{
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_handler = onCrash;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : crashSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace semhost::cli
