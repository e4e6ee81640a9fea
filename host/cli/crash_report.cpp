#include "crash_report.h"

#include "semhost/activity.h"
#include "semhost/output_files.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <streambuf>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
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

// Standard output's buffer, written out with write(2) when full, when flushed and, from a handler,
// before the handler's own line: plain memory and a system call, async-signal-safe.
class HeldOutput final : public std::streambuf
{
public:
    HeldOutput() { setp(buffer_, buffer_ + sizeof buffer_); }

    // From a handler: what is held, unless the interrupted thread was in the middle of changing it.
    void writeOutFromHandler() noexcept
    {
        if (!busy_)
            writeOut();
    }

protected:
    int_type overflow(int_type c) override
    {
        const Busy busy(busy_);
        if (!writeOut())
            return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        const Busy busy(busy_);
        std::streamsize done = 0;
        while (done < count)
        {
            if (pptr() == epptr() && !writeOut())
                return done;
            const auto room = static_cast<std::streamsize>(epptr() - pptr());
            const auto piece = count - done < room ? count - done : room;
            std::memcpy(pptr(), text + done, static_cast<std::size_t>(piece));
            pbump(static_cast<int>(piece));
            done += piece;
        }
        return done;
    }
    int sync() override
    {
        const Busy busy(busy_);
        return writeOut() ? 0 : -1;
    }

private:
    struct Busy
    {
        explicit Busy(volatile sig_atomic_t& flag) noexcept : flag_(flag) { flag_ = 1; }
        ~Busy() { flag_ = 0; }
        volatile sig_atomic_t& flag_;
    };

    // Whether everything held was written; what could not be is dropped, as a stream's error.
    bool writeOut() noexcept
    {
        const char* next = pbase();
        const char* const end = pptr();
        bool written = true;
        while (next < end)
        {
            const ssize_t wrote = ::write(STDOUT_FILENO, next, static_cast<std::size_t>(end - next));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
            {
                written = false;
                break;
            }
            next += wrote;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return written;
    }

    char buffer_[64 * 1024];
    volatile sig_atomic_t busy_ = 0;
};

// Constructed in place on first use and never destroyed: std::cout may be flushed by the runtime's
// own finalisers after every static object of ours is gone.
alignas(HeldOutput) unsigned char heldOutputStorage[sizeof(HeldOutput)];
HeldOutput* heldOutput = nullptr;
std::streambuf* ownBuffer = nullptr;

volatile sig_atomic_t programEnding = 0;
volatile sig_atomic_t reporting = 0; // a handler is writing its line
long pageSize = 4096;
int probe[2] = {-1, -1}; // a pipe, to read memory that may be gone without faulting

// Copies `length` bytes at `from` to `to`, and says whether the process could read them all: they go
// through a pipe, so that an address with nothing behind it fails write(2) with EFAULT instead of
// faulting the handler. Async-signal-safe.
bool readSafely(void* to, const void* from, std::size_t length) noexcept
{
    if (probe[1] < 0 || length > 4096) // a pipe takes a page in one piece
        return false;
    const ssize_t wrote = ::write(probe[1], from, length);
    auto* out = static_cast<char*>(to);
    for (ssize_t left = wrote; left > 0;)
    {
        const ssize_t got = ::read(probe[0], out, static_cast<std::size_t>(left));
        if (got <= 0)
            return false;
        out += got;
        left -= got;
    }
    return wrote == static_cast<ssize_t>(length);
}

// The texts of `activity`, copied into `text` ("PACK\0DOING\0"), when its record can be read and
// still matches its seal; false when the crash damaged it (or the pointer to it) first.
bool readActivity(const Activity* activity, char (&text)[Activity::packBytes + Activity::doingBytes + 2],
                  std::size_t& doingAt) noexcept
{
    Activity::Record record{};
    if (!readSafely(&record, &activity->record(), sizeof record) || record.packLength > Activity::packBytes ||
        record.doingLength > Activity::doingBytes)
        return false;
    const std::size_t length = record.packLength + 1 + record.doingLength + 1;
    if (!readSafely(text, record.text, length) || text[record.packLength] != '\0' ||
        text[length - 1] != '\0' || Activity::sealOf(text, length) != record.seal)
        return false;
    doingAt = record.packLength + 1;
    return true;
}

// Writes out standard output before a handler's line. SIGPIPE stays blocked from here on: a reader
// that has gone must not turn the line into a bare SIGPIPE. The handler then ends the process, or
// raises its own signal again, which is delivered before a pending SIGPIPE (the lower number first).
void writeOutHeldOutput() noexcept
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    if (heldOutput)
        heldOutput->writeOutFromHandler();
}

std::uintptr_t instructionAddress(const void* context) noexcept
{
    if (!context)
        return 0;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.pc);
#else
    return 0;
#endif
}

// Whether nothing is mapped at `address` now (a pack's image that is gone and nothing took its place).
bool unmapped(std::uintptr_t address) noexcept
{
    const auto page = address & ~static_cast<std::uintptr_t>(pageSize - 1);
    return ::msync(reinterpret_cast<void*>(page), static_cast<std::size_t>(pageSize), MS_ASYNC) != 0 &&
           errno == ENOMEM;
}

// The pack whose image holds `address`: loaded, or unloaded with nothing else there since.
packimages::Found packAt(std::uintptr_t address) noexcept
{
    if (address == 0)
        return {};
    const auto found = packimages::at(address);
    if (found.pack && !found.loaded && !unmapped(address))
        return {};
    return found;
}

void endWithLine(Line& line) noexcept
{
    // Whatever the command was writing stays as it was, as after an interrupt.
    removePendingOutputs();
    writeOutHeldOutput();
    line.write();
    _exit(1);
}

// "semhost: crashed in its own code, after running the pack A, which may ..." (or "the pack A, the
// pack B; any of them may ..."), each pack noted once; false when this process never loaded one.
bool namePacksRun(Line& line) noexcept
{
    int named = 0;
    for (int n = 0; n < packimages::imageSlots; ++n)
    {
        const char* pack = packimages::noted(n);
        if (!pack)
            continue;
        bool again = false;
        for (int m = 0; m < n && !again; ++m)
            again = packimages::noted(m) && std::strcmp(packimages::noted(m), pack) == 0;
        if (again)
            continue;
        if (named == 0)
            line.text("semhost: crashed in its own code, after running the pack ");
        else
            line.text(", the pack ");
        line.escaped(pack);
        ++named;
    }
    if (named == 0)
        return false;
    line.text(named == 1 ? ", which may have damaged the host's memory"
                         : "; any of them may have damaged the host's memory");
    return true;
}

void onCrash(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    if (reporting)
    {
        // The handler itself faulted on what the crash had damaged: a line it can write without it.
        Line line;
        line.text("semhost: a pack crashed (");
        line.text(signalName(signal));
        line.text("), and the host's record of which was damaged\n");
        line.write();
        _exit(1);
    }
    reporting = 1;
    // Where it crashed first, then what it touched: a pack's image holds either when its code ran or
    // its data was read.
    auto found = packAt(instructionAddress(context));
    if (!found.pack && info && (signal == SIGSEGV || signal == SIGBUS))
        found = packAt(reinterpret_cast<std::uintptr_t>(info->si_addr));
    if (const Activity* activity = currentActivity())
    {
        char text[Activity::packBytes + Activity::doingBytes + 2];
        std::size_t doingAt = 0;
        Line line;
        if (readActivity(activity, text, doingAt))
        {
            line.text("semhost: the pack ");
            line.escaped(text);
            line.text(" crashed while ");
            line.escaped(text + doingAt);
        }
        else if (found.pack)
        {
            line.text("semhost: the pack ");
            line.escaped(found.pack);
            line.text(" crashed, after writing over the host's record of what it was doing");
        }
        else
            line.text("semhost: a pack crashed, after writing over the host's record of which and what it "
                      "was doing");
        line.text(" (");
        line.text(signalName(signal));
        line.text(")\n");
        endWithLine(line);
    }
    // Outside every activity: a pack's code or data by its address, else the host's own fault.
    if (found.pack)
    {
        Line line;
        line.text("semhost: the pack ");
        line.escaped(found.pack);
        if (found.loaded)
            line.text(programEnding ? " crashed as the program ended, in its own code"
                                    : " crashed in its own code, outside any call from the host");
        else
            line.text(
                programEnding
                    ? " crashed as the program ended, in code or data it left behind when it was unloaded"
                    : " crashed after it was unloaded, in code or data it left behind");
        line.text(" (");
        line.text(signalName(signal));
        line.text(")\n");
        endWithLine(line);
    }
    // In the host's own code, after a pack ran: damaged pack code can write over the host's memory
    // and return as if nothing happened (a pointer of the host's half overwritten, the heap's
    // bookkeeping), and the host trips over it later, in a free or a destructor that no address ties
    // to the pack. That cannot be told from a fault of the host's own, so the line says both.
    if (Line line; namePacksRun(line))
    {
        line.text(" (");
        line.text(signalName(signal));
        line.text(")\n");
        endWithLine(line);
    }
    // No pack was ever loaded: the host's own fault, left to the default action (and a core file);
    // what it printed goes first.
    writeOutHeldOutput();
    errno = savedErrno;
    std::signal(signal, SIG_DFL);
    raise(signal); // delivered at once (the handler does not hold its own signal back)
}

} // namespace

void installCrashReport()
{
    if (const long size = ::sysconf(_SC_PAGESIZE); size > 0)
        pageSize = size;
    if (::pipe2(probe, O_CLOEXEC | O_NONBLOCK) != 0)
        probe[0] = probe[1] = -1; // then no record is trusted: crashes are named by address alone
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = onCrash;
    // Not held back while it runs: a fault in the handler itself (on memory the crash damaged) comes
    // back to it, and it ends the program with a line of its own.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : crashSignals)
        sigaction(signal, &action, nullptr);
}

void markProgramEnding()
{
    programEnding = 1;
}

void holdStandardOutput()
{
    if (heldOutput)
        return;
    heldOutput = new (heldOutputStorage) HeldOutput;
    ownBuffer = std::cout.rdbuf(heldOutput);
}

void releaseStandardOutput()
{
    if (!heldOutput)
        return;
    std::cout.flush();
    std::cout.rdbuf(ownBuffer);
    heldOutput = nullptr; // the storage stays, unused
}

void announceInterrupt(int signal) noexcept
{
    writeOutHeldOutput();
    Line line;
    line.text("semhost: interrupted (");
    line.text(signal == SIGINT    ? "SIGINT"
              : signal == SIGTERM ? "SIGTERM"
              : signal == SIGHUP  ? "SIGHUP"
                                  : "a signal");
    line.text(")");
    char text[Activity::packBytes + Activity::doingBytes + 2];
    std::size_t doingAt = 0;
    if (const Activity* activity = currentActivity(); activity && readActivity(activity, text, doingAt))
    {
        line.text(" inside the pack ");
        line.escaped(text);
        line.text(", while ");
        line.escaped(text + doingAt);
    }
    line.text("\n");
    line.write();
}

} // namespace semhost::cli
