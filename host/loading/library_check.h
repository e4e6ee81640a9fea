// A library file is read and checked before the system loader maps it: a loader trusts the offsets
// and addresses in the headers and in the tables they point at, and a file cut short (a failed copy, a
// partial download) or damaged then faults or hangs while being mapped, relocated or initialised
// instead of failing to load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace semhost
{

// The bytes of a library as the check reads them: only the headers and the parts they point at are
// asked for, so that a large file that is no library is refused without being read whole.
class LibraryBytes
{
public:
    virtual ~LibraryBytes() = default;
    virtual std::uint64_t size() const = 0;
    // Copies [offset, offset + length) to `out`; the caller has checked that the range is inside the
    // file. Throws Error when the file cannot be read.
    virtual void copy(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) const = 0;
};

// Why the bytes of an ELF (native) or PE (Windows) library do not hold together, or nothing when they
// do. The headers must fit in the file and everything the loader reads through them must lie inside
// the file and the image it maps: for ELF the dynamic section and its tables (strings, symbols, hash
// tables, versions, relocations, initialisers and finalisers), for PE the exports, imports, base
// relocations, TLS callbacks and entry point. Whether the loader accepts the library is still the
// loader's to say.
std::optional<std::string> elfLibraryProblem(const LibraryBytes& file);
std::optional<std::string> peLibraryProblem(const LibraryBytes& file);
std::optional<std::string> elfLibraryProblem(std::span<const std::uint8_t> file);
std::optional<std::string> peLibraryProblem(std::span<const std::uint8_t> file);

// Applies the check of the platform's own library format to the file at `path`, reading only what
// the check needs; throws Error ("... is not a valid library: ...") when the file is not one.
void checkLibraryFile(const std::filesystem::path& path);

} // namespace semhost
