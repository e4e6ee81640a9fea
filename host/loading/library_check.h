// A library file is read and checked before the system loader maps it: a loader trusts the offsets
// in the headers, and a file cut short (a failed copy, a partial download) then faults while being
// mapped instead of failing to load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace semhost
{

// Why the bytes of an ELF (native) or PE (Windows) library do not hold together, or nothing when they
// do. Only the structure is checked: the headers fit in the file and every part they point to lies
// inside it. Whether the loader accepts the library is still the loader's to say.
std::optional<std::string> elfLibraryProblem(std::span<const std::uint8_t> file);
std::optional<std::string> peLibraryProblem(std::span<const std::uint8_t> file);

// Reads `path` and applies the check of the platform's own library format; throws Error ("... is not
// a valid library: ...") when the file is not one.
void checkLibraryFile(const std::filesystem::path& path);

} // namespace semhost
