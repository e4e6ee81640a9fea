/*
 * Checks and splits option text for the subcommands, and compares the paths they are given. Bad
 * text is reported by throwing Error, except in parseNumber, which turns the Error into false.
 */
#include "options.h"

#include "semhost/error.h"
#include "semhost/value.h"

#include <CLI/CLI.hpp>

#include <cstring>

namespace semhost::cli
{

void refuseEmptyValues(const CLI::App& command)
{
    for (const auto* option : command.get_options())
    {
        const auto& name = option->get_name();
        if (name.empty() || name[0] != '-')
            continue; // positionals are checked as the files they name
        for (const auto& value : option->results())
            if (value.empty())
                throw Error("bad " + name + " '' (an empty value; leave " + name + " out for its default)");
    }
}

bool parseNumber(const std::string& text, float& value)
{
    try
    {
        // Throws before the copy when the text is no float, so a false return leaves value
        // untouched.
        const auto bytes = semhost::parseValue(semhost::PinType::Float, text);
        std::memcpy(&value, bytes.data(), sizeof value);
        return true;
    }
    catch (const Error&)
    {
        return false;
    }
}

std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option)
{
    const auto equals = text.find('=');
    // Refuses "x", "=1" and "x="; "a=b=c" passes and splits into "a" and "b=c".
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw Error(std::string(option) + " " + quoteValue(text) + " must have the form PIN=...");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code error;
    // Works only on files that exist; outputs not yet made are compared by their normalised paths
    // below.
    if (std::filesystem::equivalent(a, b, error))
        return true;
    const auto canonicalA = std::filesystem::weakly_canonical(std::filesystem::absolute(a, error), error);
    const auto canonicalB = std::filesystem::weakly_canonical(std::filesystem::absolute(b, error), error);
    // A path that could not be resolved comes back empty, and two such failures must not count as
    // one file.
    return !canonicalA.empty() && canonicalA == canonicalB;
}

} // namespace semhost::cli
