// What the subcommands share in reading their options.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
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
std::int64_t parseCount(const std::string& text, const std::string& option, std::int64_t least,
                        std::int64_t most, const std::string& unit = "");

// A number as a float pin takes it; false when `text` is not one.
bool parseNumber(const std::string& text, float& value);

// "PIN=..." split at the first '='; both sides non-empty.
std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option);

// Whether two paths name one file (the same path written two ways, a link, a hard link), so that two
// outputs never write one file.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace semhost::cli
