// semhost validate and semhost-validate: the battery's options read, its results printed.
#include "commands.h"
#include "options.h"

#include "semhost/error.h"
#include "semhost/pack.h"
#include "semhost/validate.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace semhost::cli
{

namespace
{

struct ValidateOptions
{
    validate::Options battery;
    bool child = false;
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
            options.timeLimit = parseWhole<int>(value(), "--time-limit", 1, 86400);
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

// One line per result as it comes, and at the end the command that repeats each failed check.
class Printer final : public validate::Reporter
{
public:
    explicit Printer(std::ostream& out) : out_(out) {}

    void begin(const std::string& pack, std::size_t modules, std::uint64_t seed, int repeats) override
    {
        pack_ = pack;
        out_ << "semhost validate " << pack << ": " << modules << " modules, seed " << seed
             << (repeats > 1 ? ", " + std::to_string(repeats) + " repeats" : std::string()) << std::endl;
    }

    void result(const validate::Result& result) override
    {
        if (!result.check)
        {
            out_ << result.module << ": child process: FAIL (seed " << result.seed << "): " << result.reason
                 << std::endl;
            return;
        }
        out_ << result.module << ": check " << result.check->number << ' ' << result.check->name << ": "
             << (result.passed ? "pass" : "FAIL") << " (seed " << result.seed << ")"
             << (result.reason.empty() ? "" : ": " + result.reason) << std::endl;
        if (!result.passed)
            reproduce_.push_back("validate " + pack_ + " --module \"" + result.module + "\" --seed " +
                                 std::to_string(result.seed) + " --check " +
                                 std::to_string(result.check->number));
    }

    void end(const validate::Summary& summary)
    {
        out_ << "semhost validate: " << summary.passed + summary.failed << " checks of " << summary.modules
             << " modules: " << summary.passed << " passed, " << summary.failed << " failed" << std::endl;
        for (const auto& line : reproduce_)
            out_ << "reproduce: " << line << std::endl;
    }

private:
    std::ostream& out_;
    std::string pack_;
    std::vector<std::string> reproduce_;
};

int validateOrFail(const std::vector<std::string>& args, const std::vector<std::string>& subcommand)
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

    auto self = subcommand;
    self.insert(self.begin(), validate::currentProgram());
    Printer printer(std::cout);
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

int validateCommand(const std::vector<std::string>& args, const std::vector<std::string>& subcommand)
{
    try
    {
        return validateOrFail(args, subcommand);
    }
    catch (const std::exception& error)
    {
        std::cerr << "semhost: " << printableMessage(error.what()) << "\n";
        return 2;
    }
}

} // namespace semhost::cli
