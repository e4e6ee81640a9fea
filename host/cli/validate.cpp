// semhost validate and semhost-validate: the battery's options read, its results printed.
#include "commands.h"
#include "options.h"
#include "progress.h"

#include "semhost/error.h"
#include "semhost/pack.h"
#include "semhost/utf.h"
#include "semhost/validate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace semhost::cli
{

namespace
{

struct ValidateOptions
{
    validate::Options battery;
    bool child = false;
    std::string timeLimit; // as given, for the reproduce lines; empty when not given
};

ValidateOptions parseOptions(const std::vector<std::string>& args)
{
    ValidateOptions parsed;
    auto& options = parsed.battery;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto value = [&]() -> const std::string&
        {
            if (i + 1 >= args.size())
                throw Error(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--module")
            options.module = value();
        else if (arg == "--subtype")
            options.subtype = parseWhole<std::int32_t>(value(), "--subtype", 0, 2);
        else if (arg == "--seed")
            options.seed = parseWhole<std::uint64_t>(value(), "--seed", 0, UINT64_MAX);
        else if (arg == "--repeat")
            options.repeat = parseWhole<int>(value(), "--repeat", 1, 1000);
        else if (arg == "--time-limit")
        {
            options.timeLimit = parseWhole<int>(value(), "--time-limit", 1, 86400);
            parsed.timeLimit = args[i];
        }
        else if (arg == "--check")
        {
            const int number =
                parseWhole<int>(value(), "--check", 1, static_cast<int>(validate::checks().size()));
            if (std::find(options.only.begin(), options.only.end(), number) == options.only.end())
                options.only.push_back(number);
        }
        else if (arg == "--child")
            parsed.child = true;
        else if (!arg.empty() && arg[0] == '-')
            throw Error(
                "unknown option " + arg +
                " (validate PACK.sem [--module ID] [--seed N] [--repeat K] [--time-limit S] [--check N])");
        else if (options.pack.empty())
            options.pack = arg;
        else
            throw Error("one pack at a time ('" + options.pack + "' and '" + arg + "')");
    }
    if (options.pack.empty())
        throw Error("validate needs a pack (validate PACK.sem [--module ID] [--seed N] [--repeat K])");
    std::sort(options.only.begin(), options.only.end());
    return parsed;
}

// `text` as one word of a command line that a user can paste into the shell the program runs under:
// as it is when nothing in it is special, else quoted (a POSIX shell's single quotes; on Windows the
// double quotes the C runtime reads). A word with bytes a terminal would act on or hide (control
// characters, invisible code points, bytes that are not UTF-8) never shows them: a POSIX shell gets
// it in $'...' with every byte outside printable ASCII as \NNN, which bash, zsh and ksh read back
// as the same bytes; the Windows console cannot be given such bytes to paste, so there they are
// escaped as in messages.
std::string pasteable(const std::string& text)
{
#ifdef _WIN32
    if (printableMessage(text) != text)
        return "\"" + printableMessage(text) + "\"";
    if (!text.empty() && text.find_first_of(" \t\"&|<>^%()") == std::string::npos)
        return text;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : text)
    {
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
#else
    const auto plain = [](char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_-+=.,/:@%").find(c) != std::string_view::npos;
    };
    if (!text.empty() && std::all_of(text.begin(), text.end(), plain))
        return text;
    if (printableMessage(text) != text)
    {
        std::string escaped = "$'";
        for (const char c : text)
        {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '\\' || c == '\'')
                escaped += {'\\', c};
            else if (byte < 0x20 || byte >= 0x7F)
                escaped += {'\\', static_cast<char>('0' + (byte >> 6)),
                            static_cast<char>('0' + ((byte >> 3) & 7)), static_cast<char>('0' + (byte & 7))};
            else
                escaped += c;
        }
        return escaped + "'";
    }
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

std::string counted(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// One line per result as it comes, and at the end the command that repeats each failed check. On a
// terminal, a status line on standard error says which module and check is running while a module
// takes its time; it is wiped before every line that follows, and never drawn into a file or a pipe.
// Both outputs must be the terminal: results piped through `tee` onto it would land behind the line.
class Printer final : public validate::Reporter
{
public:
    // `command`: the words that ran the battery (the program as it was called, and "validate" for
    // semhost), which start every reproduce line; `extra`: options to repeat on them.
    Printer(std::ostream& out, std::string command, std::string extra)
        : out_(out), command_(std::move(command)), extra_(std::move(extra)),
          status_(isTerminal(stdout) && isTerminal(stderr))
    {
    }
    ~Printer() override { wipeStatus(); }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    void begin(const std::string& pack, std::size_t modules, std::uint64_t seed, int repeats) override
    {
        wipeStatus();
        pack_ = pack;
        out_ << "semhost validate " << printableMessage(pack) << ": " << counted(modules, "module", "modules")
             << ", seed " << seed
             << (repeats > 1 ? ", " + std::to_string(repeats) + " repeats" : std::string()) << std::endl;
    }

    void result(const validate::Result& result) override
    {
        wipeStatus();
        if (!result.check)
        {
            out_ << printableMessage(result.module) << ": child process: FAIL (seed " << result.seed
                 << "): " << printableMessage(result.reason) << std::endl;
            return;
        }
        out_ << printableMessage(result.module) << ": check " << result.check->number << ' '
             << result.check->name << ": " << (result.passed ? "pass" : "FAIL") << " (seed " << result.seed
             << ")" << (result.reason.empty() ? "" : ": " + printableMessage(result.reason)) << std::endl;
        if (!result.passed)
            reproduce_.push_back(command_ + " " + pasteable(pack_) + " --module " + pasteable(result.module) +
                                 " --seed " + std::to_string(result.seed) + " --check " +
                                 std::to_string(result.check->number) + extra_);
    }

    void running(const std::string& module, const validate::Check& check, double seconds) override
    {
        if (!status_)
            return;
        std::string line = "validating " + printableMessage(module) + ": check " +
                           std::to_string(check.number) + " " + check.name;
        if (seconds >= 1.0)
            line += " (" + std::to_string(static_cast<long long>(seconds)) + " s)";
        // One row of a narrow terminal: a wrapped line could not be wiped.
        constexpr std::size_t widest = 79;
        if (line.size() > widest)
        {
            std::size_t cut = widest - 3;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                --cut;
            line = line.substr(0, cut) + "...";
        }
        if (line == shown_)
            return;
        std::string drawn = "\r" + line;
        if (line.size() < shown_.size())
            drawn.append(shown_.size() - line.size(), ' ');
        std::fputs(drawn.c_str(), stderr);
        std::fflush(stderr);
        shown_ = line;
    }

    void end(const validate::Summary& summary)
    {
        wipeStatus();
        out_ << "semhost validate: "
             << counted(static_cast<std::size_t>(summary.passed + summary.failed), "check", "checks")
             << " of " << counted(summary.modules, "module", "modules") << ": " << summary.passed
             << " passed, " << summary.failed << " failed" << std::endl;
        for (const auto& line : reproduce_)
            out_ << "reproduce: " << line << std::endl;
    }

private:
    void wipeStatus()
    {
        if (shown_.empty())
            return;
        std::fputs(("\r" + std::string(shown_.size(), ' ') + "\r").c_str(), stderr);
        std::fflush(stderr);
        shown_.clear();
    }

    std::ostream& out_;
    std::string command_;
    std::string extra_;
    bool status_;
    std::string shown_; // the status line on the terminal, empty when none is
    std::string pack_;
    std::vector<std::string> reproduce_;
};

int validateOrFail(const std::vector<std::string>& args, const std::vector<std::string>& subcommand,
                   const std::string& program)
{
    ValidateOptions options;
    try
    {
        options = parseOptions(args);
        if (options.child)
        {
            validate::serveChild(options.battery, std::cout);
            return 0;
        }
    }
    catch (const std::exception& error)
    {
        std::cout.flush();
        std::cerr << "semhost: " << error.what() << "\n";
        return 2;
    }

    const auto running = runningProgram();
    if (running.empty())
    {
        std::cerr << "semhost: cannot find the running program's file, which runs each module\n";
        return 2;
    }
    auto self = subcommand;
    self.insert(self.begin(), toUtf8(running.u16string()));
    std::string command = pasteable(program);
    for (const auto& word : subcommand)
        command += " " + pasteable(word);
    Printer printer(std::cout, command,
                    options.timeLimit.empty() ? "" : " --time-limit " + options.timeLimit);
    validate::Summary summary;
    try
    {
        // The children and the lines that reproduce a finding get the file, wherever they run.
        options.battery.pack = locatePack(options.battery.pack).string();
        summary = validate::run(options.battery, self, printer);
    }
    catch (const std::exception& error)
    {
        std::cerr << "semhost: " << error.what() << "\n";
        return 1;
    }
    printer.end(summary);
    return summary.failed == 0 ? 0 : 1;
}

} // namespace

int validateCommand(const std::vector<std::string>& args, const std::vector<std::string>& subcommand,
                    const std::string& program)
{
    try
    {
        return validateOrFail(args, subcommand, program);
    }
    catch (const std::exception& error)
    {
        std::cerr << "semhost: " << printableMessage(error.what()) << "\n";
        return 2;
    }
}

} // namespace semhost::cli
