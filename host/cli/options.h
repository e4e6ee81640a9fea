// What the subcommands share in reading their options. The whole-number parsing is all in this header,
// so that the battery's front end, which has no CLI11 and builds for Windows, shares it too.
#pragma once

#include "semhost/error.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace CLI
{
class App;
}

namespace semhost::cli
{

// Throws Error for an option of `command` given with an empty value: given but empty is not the same
// as not given, in every command alike.
void refuseEmptyValues(const CLI::App& command);

// A whole number given to `option`, from `least` to `most`; throws Error naming the option and the
// range otherwise.
template <class Number>
Number parseWhole(const std::string& text, const std::string& option, Number least, Number most,
                  const std::string& unit = "")
{
    Number value{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        value < least || value > most)
        throw Error("bad " + option + " '" + text + "' (a whole number from " + std::to_string(least) +
                    " to " + std::to_string(most) + (unit.empty() ? "" : " " + unit) + ")");
    return value;
}

// The counts most options take: samples, inputs, pixels.
inline std::int64_t parseCount(const std::string& text, const std::string& option, std::int64_t least,
                               std::int64_t most, const std::string& unit = "")
{
    return parseWhole<std::int64_t>(text, option, least, most, unit);
}

// A number as a float pin takes it; false when `text` is not one.
bool parseNumber(const std::string& text, float& value);

// "PIN=..." split at the first '='; both sides non-empty.
std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option);

// Whether two paths name one file (the same path written two ways, a link, a hard link), so that two
// outputs never write one file.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace semhost::cli
