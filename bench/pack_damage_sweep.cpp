// Every single-byte damage of a pack, each loaded by a semhost child process: how many the library
// check refuses, how many the system loader refuses, how many still load, and how many end in a crash
// (reported by semhost's crash line, or a bare signal) or a hang. Slow (one process per byte of the
// pack), so it is a tool and not a test:
//
//   bin/pack_damage_sweep --semhost bin/semhost --pack bin/OrvexDSPModules.sem [--jobs 4]
//                         [--timeout 10] [--change xor:255|add:1] [--from N] [--to N] [--stride N]
//                         [--list FILE] [--command list|run]
//
// The damaged copy is written beside a copy of the pack's description in a scratch folder of its own
// per job; `--list FILE` writes one line per damaged byte that crashed or hung, to look at afterwards.
// With `--command run` each child renders the pack's first audio module for a second instead of
// listing the pack, so that damage in the code the modules run is reached too.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

namespace fs = std::filesystem;

enum class Outcome
{
    Loaded,         // exit 0
    RefusedByCheck, // "is not a valid library"
    RefusedByLoader,
    OtherError,    // exit 1 with another semhost: line (a factory that hands out nothing, ...)
    CrashReported, // semhost's own crash line, exit 1
    BareSignal,
    Hung,
    LoaderAssertion, // the system loader's own consistency check gave up (exit 127)
    UnexpectedExit,  // any other exit code
};

constexpr std::array<const char*, 9> outcomeNames = {
    "loaded",
    "refused by the library check",
    "refused by the system loader",
    "other error",
    "crash, reported",
    "crash, bare signal",
    "hang (timed out)",
    "loader assertion",
    "unexpected exit code",
};

struct Options
{
    fs::path semhost;
    fs::path pack;
    int jobs = 4;
    double timeout = 10.0;
    std::string change = "xor:255";
    std::size_t from = 0;
    std::optional<std::size_t> to;
    std::size_t stride = 1;
    std::optional<fs::path> list;
    std::string command = "list";
};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::uint8_t damaged(std::uint8_t byte, const std::string& change)
{
    const auto colon = change.find(':');
    const std::string kind = change.substr(0, colon);
    const auto amount = static_cast<std::uint8_t>(std::stoul(change.substr(colon + 1), nullptr, 0));
    if (kind == "xor")
        return static_cast<std::uint8_t>(byte ^ amount);
    if (kind == "add")
        return static_cast<std::uint8_t>(byte + amount);
    throw std::runtime_error("bad --change " + change + " (xor:N or add:N)");
}

struct Job
{
    pid_t pid = -1;
    std::size_t offset = 0;
    fs::path folder;
    std::chrono::steady_clock::time_point started;
    bool killed = false;
};

Outcome classify(int status, bool killed, const std::string& errors)
{
    if (killed)
        return Outcome::Hung;
    if (WIFSIGNALED(status))
        return Outcome::BareSignal;
    if (!WIFEXITED(status))
        return Outcome::UnexpectedExit;
    const int code = WEXITSTATUS(status);
    if (code == 0)
        return Outcome::Loaded;
    if (code == 127 && errors.find("Inconsistency detected by ld.so") != std::string::npos)
        return Outcome::LoaderAssertion;
    if (code != 1)
        return Outcome::UnexpectedExit;
    if (errors.find(" crashed ") != std::string::npos)
        return Outcome::CrashReported;
    if (errors.find("is not a valid library") != std::string::npos)
        return Outcome::RefusedByCheck;
    if (errors.find("as a library:") != std::string::npos)
        return Outcome::RefusedByLoader;
    return Outcome::OtherError;
}

int sweep(const Options& options)
{
    const std::string pack = readFile(options.pack);
    const fs::path description = fs::path(options.pack).replace_extension(".json");
    const std::string descriptionText = readFile(description);
    const std::size_t to = std::min(options.to.value_or(pack.size()), pack.size());

    const fs::path scratch = fs::temp_directory_path() / ("pack_damage_sweep." + std::to_string(getpid()));
    fs::create_directories(scratch);
    std::string firstAudioModule;
    if (options.command == "run")
    {
        // The first module of subtype 0 in the description, found without a JSON reader.
        const auto subtype = descriptionText.find("\"subtype\": 0");
        const auto key = descriptionText.rfind("\"identifier\"", subtype);
        const auto open = descriptionText.find('"', descriptionText.find(':', key) + 1);
        firstAudioModule = descriptionText.substr(open + 1, descriptionText.find('"', open + 1) - open - 1);
    }

    std::vector<Job> jobs(static_cast<std::size_t>(options.jobs));
    for (std::size_t n = 0; n < jobs.size(); ++n)
    {
        jobs[n].folder = scratch / std::to_string(n);
        fs::create_directories(jobs[n].folder);
        writeFile(jobs[n].folder / description.filename(), descriptionText);
    }

    std::map<Outcome, std::size_t> counts;
    std::optional<std::ofstream> list;
    if (options.list)
        list.emplace(*options.list);
    std::size_t next = options.from;
    std::size_t done = 0;
    const std::size_t total =
        (to > options.from ? to - options.from + options.stride - 1 : 0) / options.stride;
    const auto started = std::chrono::steady_clock::now();

    const auto start = [&](Job& job, std::size_t offset)
    {
        std::string copy = pack;
        copy[offset] = static_cast<char>(damaged(static_cast<std::uint8_t>(copy[offset]), options.change));
        const fs::path file = job.folder / options.pack.filename();
        writeFile(file, copy);
        const std::string errors = (job.folder / "stderr").string();

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output goes to a file of the job's own: a child is never handed a device to write.
        const std::string input = (job.folder / description.filename()).string();
        const std::string output = (job.folder / "stdout").string();
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string program = options.semhost.string();
        const std::string packArgument = file.string();
        std::vector<std::string> arguments = {program, options.command, packArgument};
        if (options.command == "run")
            arguments.insert(arguments.end(), {firstAudioModule, "--length", "48000", "--report",
                                               (job.folder / "report.json").string()});
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
        job.pid = pid;
        job.offset = offset;
        job.started = std::chrono::steady_clock::now();
        job.killed = false;
    };

    const auto finish = [&](Job& job, int status)
    {
        std::string errors;
        try
        {
            errors = readFile(job.folder / "stderr");
        }
        catch (const std::exception&)
        {
        }
        const Outcome outcome = classify(status, job.killed, errors);
        ++counts[outcome];
        if (list && (outcome == Outcome::CrashReported || outcome == Outcome::BareSignal ||
                     outcome == Outcome::Hung || outcome == Outcome::UnexpectedExit))
        {
            std::string line = errors.substr(0, errors.find('\n'));
            *list << job.offset << '\t' << outcomeNames[static_cast<std::size_t>(outcome)];
            if (WIFSIGNALED(status))
                *list << " (signal " << WTERMSIG(status) << ")";
            *list << '\t' << line << '\n';
        }
        job.pid = -1;
        ++done;
        if (done % 1000 == 0)
            std::cerr << "pack_damage_sweep: " << done << " of " << total << "\n";
    };

    for (;;)
    {
        bool running = false;
        for (auto& job : jobs)
        {
            if (job.pid < 0 && next < to)
            {
                start(job, next);
                next += options.stride;
            }
            if (job.pid < 0)
                continue;
            running = true;
            int status = 0;
            const pid_t ended = waitpid(job.pid, &status, WNOHANG);
            if (ended == job.pid)
                finish(job, status);
            else if (!job.killed &&
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count() >
                         options.timeout)
            {
                kill(job.pid, SIGKILL);
                job.killed = true;
            }
        }
        if (!running && next >= to)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "pack_damage_sweep: " << options.pack.filename().string() << " (" << pack.size()
              << " bytes), bytes " << options.from << " to " << to << " every " << options.stride
              << ", change " << options.change << ", semhost " << options.command << ": " << done
              << " runs in " << static_cast<long long>(seconds) << " s\n";
    for (std::size_t n = 0; n < outcomeNames.size(); ++n)
    {
        const auto found = counts.find(static_cast<Outcome>(n));
        std::cout << "  " << outcomeNames[n] << ": " << (found == counts.end() ? 0 : found->second) << "\n";
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    try
    {
        for (int n = 1; n < argc; ++n)
        {
            const std::string option = argv[n];
            if (n + 1 >= argc)
                throw std::runtime_error("option " + option + " needs a value");
            const std::string value = argv[++n];
            if (option == "--semhost")
                options.semhost = value;
            else if (option == "--pack")
                options.pack = value;
            else if (option == "--jobs")
                options.jobs = std::max(1, std::stoi(value));
            else if (option == "--timeout")
                options.timeout = std::stod(value);
            else if (option == "--change")
                options.change = value;
            else if (option == "--from")
                options.from = std::stoul(value);
            else if (option == "--to")
                options.to = std::stoul(value);
            else if (option == "--stride")
                options.stride = std::max<std::size_t>(1, std::stoul(value));
            else if (option == "--list")
                options.list = value;
            else if (option == "--command")
            {
                if (value != "list" && value != "run")
                    throw std::runtime_error("--command is list or run");
                options.command = value;
            }
            else
                throw std::runtime_error("unknown option " + option);
        }
        if (options.semhost.empty() || options.pack.empty())
            throw std::runtime_error("--semhost and --pack are needed");
        damaged(0, options.change); // a bad --change is found before the first child
        return sweep(options);
    }
    catch (const std::exception& error)
    {
        std::cerr << "pack_damage_sweep: " << error.what() << "\n";
        return 2;
    }
}
