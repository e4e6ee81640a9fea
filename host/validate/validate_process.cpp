/*
 * Runs a command as a child process under a time limit and reports how it ended and what it wrote.
 * Each platform has its own runChild, and both take the same path: name two scratch files, start
 * the child with its output going there, poll until it ends or the deadline passes, then classify
 * the ending and read and delete the files. Files rather than pipes mean that a child cannot stall
 * on a full pipe while the parent waits. While the child runs, a watch, if given, is handed all
 * the standard output so far.
 */
#include "validate_process.h"

#include "semhost/error.h"
#include "semhost/validate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace semhost::validate
{

namespace
{

// Atomic, so that calls on different threads get different file names.
std::atomic<unsigned> childNumber{0};

std::filesystem::path scratchFile(const char* what)
{
#ifdef _WIN32
    const auto process = static_cast<unsigned long>(GetCurrentProcessId());
#else
    const auto process = static_cast<unsigned long>(getpid());
#endif
    // Only makes a name and creates nothing. The count goes up at each call, so one child's files
    // might end in -0.out and -1.err.
    return std::filesystem::temp_directory_path() /
           ("semhost-validate-" + std::to_string(process) + "-" + std::to_string(childNumber++) + "." + what);
}

std::string readAndRemove(const std::filesystem::path& path)
{
    std::string text;
    {
        // The inner block closes the file first, since Windows does not delete one that is open
        // this way. A missing file reads as empty text.
        std::ifstream stream(path, std::ios::binary);
        std::ostringstream contents;
        contents << stream.rdbuf();
        text = contents.str();
    }
    // With an error code to fill, remove does not throw, so a file that cannot be deleted does not
    // cost the caller its text.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return text;
}

// How often a running child's output is looked at for its watch.
constexpr auto watchEvery = std::chrono::milliseconds(200);

// A child's standard output, read as it grows: the file is reopened each time, so that it may not even
// exist yet on the first look.
class GrowingOutput
{
public:
    explicit GrowingOutput(std::filesystem::path path) : path_(std::move(path)) {}

    const std::string& read()
    {
        std::ifstream stream(path_, std::ios::binary);
        if (!stream)
            return text_;
        // What is already held marks where to resume, so a look reads only new bytes but returns
        // the whole text.
        stream.seekg(static_cast<std::streamoff>(text_.size()));
        char piece[4096];
        // The last, short read fails yet delivers bytes: 5000 new ones come as 4096, then 904, and
        // a count of 0 ends the loop.
        while (stream.read(piece, sizeof piece) || stream.gcount() > 0)
            text_.append(piece, static_cast<std::size_t>(stream.gcount()));
        return text_;
    }

private:
    std::filesystem::path path_;
    std::string text_;
};

} // namespace

#ifdef _WIN32

namespace
{

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

// One argument as CommandLineToArgvW (and the C runtime) will read it back.
std::wstring quoted(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: one before a quote becomes three, one
        // before a letter stays one.
        if (c == L'"')
            text.append(2 * backslashes + 1, L'\\');
        else
            text.append(backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    // The closing quote needs the same care: a trailing backslash is doubled, or it would escape
    // that quote.
    text.append(2 * backslashes, L'\\');
    text += L'"';
    return text;
}

HANDLE inheritableFile(const std::filesystem::path& path)
{
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    // Shared for reading and writing so that the parent can read while the child writes. The
    // caller must close the handle.
    return CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ChildOutcome runChild(const std::vector<std::string>& command, double seconds, const ChildWatch& watch)
{
    const auto outPath = scratchFile("out");
    const auto errPath = scratchFile("err");
    HANDLE out = inheritableFile(outPath);
    HANDLE err = inheritableFile(errPath);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
        throw Error("cannot create the files that take a child's output in " +
                    std::filesystem::temp_directory_path().string());

    std::wstring line;
    for (const auto& argument : command)
        line += (line.empty() ? L"" : L" ") + quoted(wide(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // Under Wine a start can fail for a moment when the machine is busy (seen as one check of a
    // release's validation failing with no reason given); a missing or unrunnable program fails
    // for good and is reported at once.
    bool started = false;
    DWORD failure = 0;
    for (int attempt = 0;; ++attempt)
    {
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                 &process) != FALSE;
        if (started)
            break;
        // Saved at once, since the clean-up below may overwrite the thread's last error.
        failure = GetLastError();
        const bool lasting = failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND ||
                             failure == ERROR_ACCESS_DENIED || failure == ERROR_BAD_EXE_FORMAT ||
                             failure == ERROR_INVALID_PARAMETER;
        if (lasting || attempt == 4)
            break;
        // Waits 25, 50, 100 and 200 ms between the five attempts.
        Sleep(static_cast<DWORD>(25 << attempt));
    }
    // A started child has its own copies. These must go before the files can be deleted, on
    // failure as on success.
    CloseHandle(out);
    CloseHandle(err);
    if (!started)
    {
        readAndRemove(outPath);
        readAndRemove(errPath);
        throw Error("cannot start " + command.front() + ": " + windowsErrorText(failure));
    }

    ChildOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    GrowingOutput growing(outPath);
    for (;;)
    {
        const auto left =
            std::chrono::duration<double, std::milli>(deadline - std::chrono::steady_clock::now());
        // Never negative, and capped at 4.0e9 to fit a DWORD below INFINITE. A limit of 0.35 s
        // with a watch waits 200 ms, then about 150.
        const double wait =
            std::max(0.0, std::min(left.count(), watch ? static_cast<double>(watchEvery.count()) : 4.0e9));
        if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(wait)) != WAIT_TIMEOUT)
            break;
        // Tested only after the wait, so a child that ended just in time is not called late.
        if (std::chrono::steady_clock::now() >= deadline)
        {
            TerminateProcess(process.hProcess, 3);
            // Termination is only requested above; the exit code and the files are final once the
            // process is gone.
            WaitForSingleObject(process.hProcess, INFINITE);
            outcome.timedOut = true;
            break;
        }
        if (watch)
            watch(growing.read());
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    outcome.exitCode = static_cast<int>(code);
    // Exception codes (access violation 0xC0000005, ...) have the two top bits set.
    outcome.cleanExit = !outcome.timedOut && (code & 0xC0000000u) != 0xC0000000u;
    if (outcome.cleanExit)
        outcome.ending = "exited with code " + std::to_string(code);
    else
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
        outcome.ending = std::string("ended by the exception ") + text;
    }
    outcome.output = readAndRemove(outPath);
    outcome.errors = readAndRemove(errPath);
    return outcome;
}

#else

ChildOutcome runChild(const std::vector<std::string>& command, double seconds, const ChildWatch& watch)
{
    const auto outPath = scratchFile("out");
    const auto errPath = scratchFile("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child as its descriptors 1 and 2, readable by the owner alone; the parent has
    // nothing to close.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> arguments;
    for (const auto& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t child = 0;
    // Returns the error instead of setting errno, and takes the program as a path without
    // searching PATH.
    const int failed =
        posix_spawn(&child, command.front().c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
    {
        readAndRemove(outPath);
        readAndRemove(errPath);
        throw Error("cannot start " + command.front() + ": " + std::strerror(failed));
    }

    ChildOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    GrowingOutput growing(outPath);
    auto nextWatch = std::chrono::steady_clock::now() + watchEvery;
    int status = 0;
    for (;;)
    {
        // Returns 0 at once while the child runs; once it has ended, this also reaps it.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            throw Error("lost the child process " + std::to_string(child));
        if (std::chrono::steady_clock::now() >= deadline)
        {
            kill(child, SIGKILL);
            // Reaps the killed child and fills status, so a timeout normally reports signal 9 and
            // exit code 137.
            waitpid(child, &status, 0);
            outcome.timedOut = true;
            break;
        }
        if (watch && std::chrono::steady_clock::now() >= nextWatch)
        {
            watch(growing.read());
            // Counted from the watch's return, so a slow one does not bring on a burst of calls.
            nextWatch = std::chrono::steady_clock::now() + watchEvery;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!outcome.timedOut && WIFEXITED(status))
    {
        outcome.cleanExit = true;
        outcome.exitCode = WEXITSTATUS(status);
        outcome.ending = "exited with code " + std::to_string(outcome.exitCode);
    }
    else if (WIFSIGNALED(status))
    {
        const int signal = WTERMSIG(status);
        const char* name = strsignal(signal);
        // The shells' convention: signal 11 gives 139.
        outcome.exitCode = 128 + signal;
        outcome.ending =
            "killed by signal " + std::to_string(signal) + (name ? " (" + std::string(name) + ")" : "");
    }
    outcome.output = readAndRemove(outPath);
    outcome.errors = readAndRemove(errPath);
    return outcome;
}

#endif

} // namespace semhost::validate
