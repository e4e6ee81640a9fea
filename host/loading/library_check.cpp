#include "library_check.h"

#include "semhost/error.h"
#include "semhost/limits.h"

#include <fstream>
#include <system_error>
#include <vector>

namespace semhost
{

namespace
{

// Fields are read at offsets checked against the file's size beforehand; `bigEndian` is the ELF's
// own byte order (PE is always little-endian).
class Bytes
{
public:
    Bytes(std::span<const std::uint8_t> file, bool bigEndian = false) : file_(file), bigEndian_(bigEndian) {}

    std::uint64_t size() const { return file_.size(); }

    // Whether [offset, offset + length) lies inside the file, without overflowing.
    bool holds(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= file_.size() && length <= file_.size() - offset;
    }

    std::uint64_t read(std::uint64_t offset, int width) const
    {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i)
        {
            const int shift = bigEndian_ ? 8 * (width - 1 - i) : 8 * i;
            value |= static_cast<std::uint64_t>(file_[static_cast<std::size_t>(offset) + i]) << shift;
        }
        return value;
    }

private:
    std::span<const std::uint8_t> file_;
    bool bigEndian_;
};

// Offsets and widths of the fields the check reads, per ELF class.
struct ElfLayout
{
    int headerSize;
    int addressWidth;
    std::uint64_t programOffsetField, sectionOffsetField, programEntrySizeField;
    int programHeaderSize, sectionHeaderSize;
    std::uint64_t segmentOffsetField, segmentFileSizeField;
    std::uint64_t sectionTypeField, sectionOffsetInHeader, sectionSizeField;
};

constexpr ElfLayout elf32 = {52, 4, 28, 32, 42, 32, 40, 4, 16, 4, 16, 20};
constexpr ElfLayout elf64 = {64, 8, 32, 40, 54, 56, 64, 8, 32, 4, 24, 32};

std::string at(std::uint64_t offset)
{
    return std::to_string(offset);
}

} // namespace

std::optional<std::string> elfLibraryProblem(std::span<const std::uint8_t> file)
{
    if (file.size() < 16 || file[0] != 0x7f || file[1] != 'E' || file[2] != 'L' || file[3] != 'F')
        return "it is not an ELF file";
    const std::uint8_t elfClass = file[4];
    const std::uint8_t encoding = file[5];
    if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2))
        return "its ELF header names an unknown class or byte order";
    const ElfLayout& layout = elfClass == 2 ? elf64 : elf32;
    const Bytes bytes(file, encoding == 2);
    if (!bytes.holds(0, static_cast<std::uint64_t>(layout.headerSize)))
        return "the file ends inside its ELF header";

    const std::uint64_t programOffset = bytes.read(layout.programOffsetField, layout.addressWidth);
    const std::uint64_t sectionOffset = bytes.read(layout.sectionOffsetField, layout.addressWidth);
    const std::uint64_t programEntrySize = bytes.read(layout.programEntrySizeField, 2);
    const std::uint64_t programCount = bytes.read(layout.programEntrySizeField + 2, 2);
    const std::uint64_t sectionEntrySize = bytes.read(layout.programEntrySizeField + 4, 2);
    const std::uint64_t sectionCount = bytes.read(layout.programEntrySizeField + 6, 2);

    if (programCount == 0)
        return "it has no program headers";
    if (programEntrySize != static_cast<std::uint64_t>(layout.programHeaderSize))
        return "its program headers have an unexpected size";
    if (!bytes.holds(programOffset, programCount * programEntrySize))
        return "its program headers lie past the end of the file (" + at(bytes.size()) + " bytes)";
    bool loadable = false;
    for (std::uint64_t i = 0; i < programCount; ++i)
    {
        const std::uint64_t entry = programOffset + i * programEntrySize;
        const std::uint64_t type = bytes.read(entry, 4);
        const std::uint64_t offset = bytes.read(entry + layout.segmentOffsetField, layout.addressWidth);
        const std::uint64_t fileSize = bytes.read(entry + layout.segmentFileSizeField, layout.addressWidth);
        loadable = loadable || type == 1;
        if (type != 0 && !bytes.holds(offset, fileSize))
            return "segment " + at(i) + " (bytes " + at(offset) + " to " + at(offset + fileSize) +
                   ") lies past the end of the file (" + at(bytes.size()) + " bytes)";
    }
    if (!loadable)
        return "it has no loadable segment";

    if (sectionOffset != 0 && sectionCount != 0)
    {
        if (sectionEntrySize != static_cast<std::uint64_t>(layout.sectionHeaderSize))
            return "its section headers have an unexpected size";
        if (!bytes.holds(sectionOffset, sectionCount * sectionEntrySize))
            return "its section headers lie past the end of the file (" + at(bytes.size()) + " bytes)";
        constexpr std::uint64_t noBits = 8; // a section that occupies no bytes of the file
        for (std::uint64_t i = 0; i < sectionCount; ++i)
        {
            const std::uint64_t entry = sectionOffset + i * sectionEntrySize;
            const std::uint64_t type = bytes.read(entry + layout.sectionTypeField, 4);
            const std::uint64_t offset =
                bytes.read(entry + layout.sectionOffsetInHeader, layout.addressWidth);
            const std::uint64_t size = bytes.read(entry + layout.sectionSizeField, layout.addressWidth);
            if (type != 0 && type != noBits && !bytes.holds(offset, size))
                return "section " + at(i) + " lies past the end of the file (" + at(bytes.size()) + " bytes)";
        }
    }
    return std::nullopt;
}

std::optional<std::string> peLibraryProblem(std::span<const std::uint8_t> file)
{
    const Bytes bytes(file);
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z')
        return "it is not a PE file";
    const std::uint64_t peHeader = bytes.read(0x3c, 4);
    if (!bytes.holds(peHeader, 24))
        return "its PE header lies past the end of the file (" + at(bytes.size()) + " bytes)";
    if (file[peHeader] != 'P' || file[peHeader + 1] != 'E' || file[peHeader + 2] != 0 ||
        file[peHeader + 3] != 0)
        return "it has no PE signature";
    const std::uint64_t sectionCount = bytes.read(peHeader + 6, 2);
    // The loader ignores the symbol table at the end of the file, but a file cut short loses it first,
    // so checking it refuses every truncated copy rather than most of them.
    const std::uint64_t symbolTable = bytes.read(peHeader + 12, 4);
    const std::uint64_t symbolCount = bytes.read(peHeader + 16, 4);
    if (symbolTable != 0)
    {
        constexpr std::uint64_t symbolSize = 18;
        const std::uint64_t stringTable = symbolTable + symbolCount * symbolSize;
        if (!bytes.holds(stringTable, 4) || !bytes.holds(stringTable, bytes.read(stringTable, 4)))
            return "its symbol table lies past the end of the file (" + at(bytes.size()) + " bytes)";
    }
    const std::uint64_t optionalHeaderSize = bytes.read(peHeader + 20, 2);
    const std::uint64_t optionalHeader = peHeader + 24;
    if (optionalHeaderSize < 64 || !bytes.holds(optionalHeader, optionalHeaderSize))
        return "its optional header lies past the end of the file (" + at(bytes.size()) + " bytes)";
    const std::uint64_t headersSize = bytes.read(optionalHeader + 60, 4);
    if (headersSize > bytes.size())
        return "its headers (" + at(headersSize) + " bytes) are longer than the file (" + at(bytes.size()) +
               " bytes)";
    if (sectionCount == 0)
        return "it has no sections";
    constexpr std::uint64_t sectionHeaderSize = 40;
    const std::uint64_t sectionTable = optionalHeader + optionalHeaderSize;
    if (!bytes.holds(sectionTable, sectionCount * sectionHeaderSize))
        return "its section table lies past the end of the file (" + at(bytes.size()) + " bytes)";
    for (std::uint64_t i = 0; i < sectionCount; ++i)
    {
        const std::uint64_t entry = sectionTable + i * sectionHeaderSize;
        const std::uint64_t rawSize = bytes.read(entry + 16, 4);
        const std::uint64_t rawOffset = bytes.read(entry + 20, 4);
        if (rawSize != 0 && !bytes.holds(rawOffset, rawSize))
            return "section " + at(i) + " (bytes " + at(rawOffset) + " to " + at(rawOffset + rawSize) +
                   ") lies past the end of the file (" + at(bytes.size()) + " bytes)";
    }
    return std::nullopt;
}

void checkLibraryFile(const std::filesystem::path& path)
{
    const auto invalid = [&](const std::string& reason)
    { return Error(path.string() + " is not a valid library: " + reason); };

    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        throw invalid("its size cannot be read (" + error.message() + ")");
    if (size > maximumLibraryBytes)
        throw invalid("it is larger than " + std::to_string(maximumLibraryBytes / (1024 * 1024)) + " MB");

    std::vector<std::uint8_t> contents(static_cast<std::size_t>(size));
    std::ifstream stream(path, std::ios::binary);
    if (!stream.read(reinterpret_cast<char*>(contents.data()), static_cast<std::streamsize>(contents.size())))
        throw invalid("it cannot be read");

#ifdef _WIN32
    const auto problem = peLibraryProblem(contents);
#else
    const auto problem = elfLibraryProblem(contents);
#endif
    if (problem)
        throw invalid(*problem);
}

} // namespace semhost
