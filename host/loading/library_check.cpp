/*
 * Checks the structure of a shared library, ELF or PE, from its bytes alone, and gives the reason
 * for the first fault it finds or nothing. Bytes come from memory or from a file read through a
 * moving window, and a bounds-checked reader turns them into integers and names for the two format
 * checkers. A checker runs once, front to back: the headers fill in the map from image addresses
 * to file offsets, and the later table checks depend on that map. A refusal is thrown as a private
 * type and caught at the entry points, which return its text, while a failure to read the file
 * leaves as an Error. The path-based entry point checks the size first, takes PE on Windows and
 * ELF elsewhere, and turns a returned reason into an Error.
 */
#include "library_check.h"

#include "semhost/error.h"
#include "semhost/limits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace semhost
{

namespace
{

// Why the library is refused; thrown inside the check and returned by its entry points.
struct Problem
{
    std::string reason;
};

// Leaves the whole check at once from however deep a helper is. The reason is worded to follow "is
// not a valid library: ", so it starts in lower case and has no closing full stop.
[[noreturn]] void fail(std::string reason)
{
    throw Problem{std::move(reason)};
}

std::string decimal(std::uint64_t value)
{
    return std::to_string(value);
}

std::string hex(std::uint64_t value)
{
    // Digits are taken from the low end and put in front, so 0x1f first gives "f" and then "1f".
    // The loop tests at its end so that zero still yields one digit, "0x0".
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do
    {
        text.insert(text.begin(), digits[value & 15u]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

bool powerOfTwo(std::uint64_t value)
{
    // Clearing the lowest set bit leaves nothing when there was just one: 8 & 7 is 0, while 12 &
    // 11 is 8. Zero needs its own test because it would pass the second one.
    return value != 0 && (value & (value - 1)) == 0;
}

// Whether [start, start + length) lies inside [base, base + extent), without overflowing.
bool inside(std::uint64_t start, std::uint64_t length, std::uint64_t base, std::uint64_t extent)
{
    // Subtracts instead of adding, since start + length can wrap for values taken from a file. For
    // 20 bytes at 90 in a range of 100 from 0, the room left is 100 - 90 = 10, so the answer is
    // no. An empty range exactly at the end counts as inside, which is why some callers ask for at
    // least one byte.
    return start >= base && start - base <= extent && length <= extent - (start - base);
}

// Bytes already in memory. It keeps a view and owns nothing, so the caller's buffer must outlive
// it; copy() tests no bounds and relies on the caller having compared the range with size().
class SpanBytes final : public LibraryBytes
{
public:
    explicit SpanBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void copy(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) const override
    {
        std::memcpy(out, bytes_.data() + offset, static_cast<std::size_t>(length));
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// A file read in windows of 64 KiB: the tables the check walks are read in order, a window at a time.
class FileBytes final : public LibraryBytes
{
public:
    // The size is the one the caller measured, not one taken from the stream. If the file turns
    // out shorter, a later read fails and is reported as an Error.
    FileBytes(const std::filesystem::path& path, std::uint64_t size)
        : path_(path), size_(size), stream_(path, std::ios::binary)
    {
        if (!stream_)
            throw Error(path.string() + " is not a valid library: it cannot be read");
    }
    std::uint64_t size() const override { return size_; }
    void copy(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) const override
    {
        // One pass for each window the range touches. Ten bytes at 65530 take 6 from the first
        // window, then the offset becomes 65536, which loads the second window for the other 4.
        while (length > 0)
        {
            // The window starts out empty, so this also holds for the very first read, even at
            // offset 0. The window keeps its place between calls, and neighbouring fields
            // therefore cost no further file access.
            if (offset < windowStart_ || offset >= windowStart_ + window_.size())
                load(offset);
            const std::uint64_t within = offset - windowStart_;
            const std::uint64_t part = std::min<std::uint64_t>(length, window_.size() - within);
            std::memcpy(out, window_.data() + within, static_cast<std::size_t>(part));
            out += part;
            offset += part;
            length -= part;
        }
    }

private:
    static constexpr std::uint64_t windowBytes = 64 * 1024;

    // Fills the window around `offset`, which must be below size_: otherwise the subtraction below
    // could wrap. Const like copy(), though it moves the shared stream and window, so two threads
    // must not use one object at the same time.
    void load(std::uint64_t offset) const
    {
        windowStart_ = offset - offset % windowBytes;
        // The last window is shorter: in a file of 100000 bytes the one starting at 65536 holds
        // 34464. Asking for a full window there would make the read fail at the end of the file.
        window_.resize(static_cast<std::size_t>(std::min(windowBytes, size_ - windowStart_)));
        // A stream that failed earlier stays failed until cleared, and the seek would then do
        // nothing.
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(windowStart_));
        if (!stream_.read(reinterpret_cast<char*>(window_.data()),
                          static_cast<std::streamsize>(window_.size())))
        {
            // The window was already resized for the new position but not filled. Emptying it
            // makes a later copy() load again instead of handing out those bytes.
            window_.clear();
            throw Error(path_.string() + " is not a valid library: it cannot be read");
        }
    }

    std::filesystem::path path_;
    std::uint64_t size_;
    mutable std::ifstream stream_;
    mutable std::vector<std::uint8_t> window_;
    mutable std::uint64_t windowStart_ = 0;
};

// Fields read from the file at offsets checked against its size; a read past the end is a problem
// of its own rather than a fault. `bigEndian` is the ELF's own byte order (PE is little-endian).
class Reader
{
public:
    // Keeps the address of `file`, so the byte source must outlive the reader.
    Reader(const LibraryBytes& file, bool bigEndian) : file_(&file), bigEndian_(bigEndian) {}

    std::uint64_t size() const { return file_->size(); }

    bool holds(std::uint64_t offset, std::uint64_t length) const { return inside(offset, length, 0, size()); }

    // Reads an unsigned field of `width` bytes, at most 8 because of the local buffer. The range
    // is tested before the copy, which is what allows the byte sources to leave out their own
    // test.
    std::uint64_t read(std::uint64_t offset, int width) const
    {
        if (!holds(offset, static_cast<std::uint64_t>(width)))
            fail("a field at byte " + decimal(offset) + " lies past the end of the file (" + decimal(size()) +
                 " bytes)");
        std::uint8_t bytes[8] = {};
        file_->copy(offset, static_cast<std::uint64_t>(width), bytes);
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i)
        {
            // The first byte is the highest one in big-endian order and the lowest otherwise: the
            // bytes 12 34 (hex) read as 0x1234 or as 0x3412.
            const int shift = bigEndian_ ? 8 * (width - 1 - i) : 8 * i;
            value |= static_cast<std::uint64_t>(bytes[i]) << shift;
        }
        return value;
    }

    std::uint8_t byte(std::uint64_t offset) const { return static_cast<std::uint8_t>(read(offset, 1)); }

    // The NUL-terminated name at `offset`, which must end before `limit` and hold no control byte
    // (`what` names it in the reason). A name the loader prints or opens stays a name.
    std::string name(std::uint64_t offset, std::uint64_t limit, const std::string& what,
                     bool mayBeEmpty = false, bool whole = false) const
    {
        std::string text;
        for (std::uint64_t at = offset;; ++at)
        {
            // Tested before the byte is read, so the closing NUL itself has to lie below `limit`,
            // and a name without one cannot run into whatever follows its table.
            if (at >= limit)
                fail(what + " runs past the end of its string table");
            const std::uint8_t c = byte(at);
            if (c == 0)
                break;
            // Bytes from 0x80 up pass, so names in UTF-8 are accepted.
            if (c < 0x20 || c == 0x7f)
                fail(what + " holds the control byte " + hex(c));
            // Beyond 64 bytes the text is no longer collected, but the loop goes on to the NUL so
            // that the rest is still checked. A caller that compares names must ask for the whole:
            // two long names with the same first 64 bytes would otherwise look equal.
            if (whole || text.size() < 64)
                text.push_back(static_cast<char>(c));
        }
        if (text.empty() && !mayBeEmpty)
            fail(what + " is empty");
        return text;
    }

private:
    // A pointer rather than a reference, so that a reader can be assigned: the ELF check replaces
    // its first one once it knows the byte order.
    const LibraryBytes* file_;
    bool bigEndian_;
};

// ------------------------------------------------------------------------------------------------
// ELF

// Offsets and widths of the fields the check reads, per ELF class.
struct ElfLayout
{
    // The two tables below are filled by position, so a field added or moved here has to be added
    // or moved in both of them.
    int headerSize;
    int word; // an address or offset: 4 or 8 bytes
    std::uint64_t programOffsetField, sectionOffsetField, programEntrySizeField;
    int programHeaderSize, sectionHeaderSize;
    // program header fields
    std::uint64_t phType, phFlags, phOffset, phAddress, phFileSize, phMemorySize, phAlign;
    // section header fields
    std::uint64_t shType, shFlags, shAddress, shOffset, shSize, shEntrySize;
    // symbol fields and size
    std::uint64_t symName, symInfo, symSection, symValue, symSize;
    int symbolSize, relSize, relaSize;
};

// The classes differ in order as well as in width: a program header's flags are at byte 24 here
// and at byte 4 in the 64-bit layout, and a symbol's value comes before its info byte here but
// after it there.
constexpr ElfLayout elf32 = {52, 4, 28, 32, 42, 32, 40, 0,  24, 4, 8, 16, 20, 28,
                             4,  8, 12, 16, 20, 36, 0,  12, 14, 4, 8, 16, 8,  12};
constexpr ElfLayout elf64 = {64, 8, 32, 40, 54, 56, 64, 0, 4, 8, 16, 32, 40, 48,
                             4,  8, 16, 24, 32, 56, 0,  4, 6, 8, 16, 24, 16, 24};

// Segment types whose contents or place are checked; a segment of another type only has to lie
// within the file.
constexpr std::uint32_t ptLoad = 1, ptDynamic = 2, ptInterp = 3, ptNote = 4, ptPhdr = 6, ptTls = 7;
constexpr std::uint32_t ptGnuEhFrame = 0x6474e550, ptGnuRelro = 0x6474e552, ptGnuProperty = 0x6474e553;
constexpr std::uint32_t pfExecute = 1, pfWrite = 2;
constexpr std::uint16_t machineX86_64 = 62;

// Dynamic tags the check reads.
enum : std::uint64_t
{
    // Several of these come in pairs, a table and its size or kind, and dynamicSection() insists
    // that both or neither are present.
    dtNull = 0,
    dtNeeded = 1,
    dtPltRelSize = 2,
    dtPltGot = 3,
    dtHash = 4,
    dtStrTab = 5,
    dtSymTab = 6,
    dtRela = 7,
    dtRelaSize = 8,
    dtRelaEntry = 9,
    dtStrSize = 10,
    dtSymEntry = 11,
    dtInit = 12,
    dtFini = 13,
    dtSoName = 14,
    dtRPath = 15,
    dtRel = 17,
    dtRelSize = 18,
    dtRelEntry = 19,
    dtPltRel = 20,
    dtTextRel = 22,
    dtJmpRel = 23,
    dtInitArray = 25,
    dtFiniArray = 26,
    dtInitArraySize = 27,
    dtFiniArraySize = 28,
    dtRunPath = 29,
    dtFlags = 30,
    dtPreinitArray = 32,
    dtPreinitArraySize = 33,
    dtRelrSize = 35,
    dtRelr = 36,
    dtRelrEntry = 37,
    dtGnuHash = 0x6ffffef5,
    dtVerSym = 0x6ffffff0,
    dtRelaCount = 0x6ffffff9,
    dtRelCount = 0x6ffffffa,
    dtVerDef = 0x6ffffffc,
    dtVerDefNum = 0x6ffffffd,
    dtVerNeed = 0x6ffffffe,
    dtVerNeedNum = 0x6fffffff,
    dtAuxiliary = 0x7ffffffd,
    dtFilter = 0x7fffffff,
};

// The tag's usual spelling, for messages. It covers the tags that hold an address, so a tag added
// to addressTags needs a case here to be named in a refusal.
const char* tagName(std::uint64_t tag)
{
    switch (tag)
    {
    case dtPltGot:
        return "DT_PLTGOT";
    case dtHash:
        return "DT_HASH";
    case dtStrTab:
        return "DT_STRTAB";
    case dtSymTab:
        return "DT_SYMTAB";
    case dtRela:
        return "DT_RELA";
    case dtInit:
        return "DT_INIT";
    case dtFini:
        return "DT_FINI";
    case dtRel:
        return "DT_REL";
    case dtJmpRel:
        return "DT_JMPREL";
    case dtInitArray:
        return "DT_INIT_ARRAY";
    case dtFiniArray:
        return "DT_FINI_ARRAY";
    case dtPreinitArray:
        return "DT_PREINIT_ARRAY";
    case dtRelr:
        return "DT_RELR";
    case dtGnuHash:
        return "DT_GNU_HASH";
    case dtVerSym:
        return "DT_VERSYM";
    case dtVerDef:
        return "DT_VERDEF";
    case dtVerNeed:
        return "DT_VERNEED";
    default:
        return "a dynamic entry";
    }
}

// Tags whose value is an address in the image (the loader adds the load address to it).
constexpr std::uint64_t addressTags[] = {
    dtPltGot,    dtHash,      dtStrTab,       dtSymTab, dtRela,    dtInit,   dtFini,   dtRel,    dtJmpRel,
    dtInitArray, dtFiniArray, dtPreinitArray, dtRelr,   dtGnuHash, dtVerSym, dtVerDef, dtVerNeed};

struct Segment
{
    // `address` and `memorySize` describe the image, `offset` and `fileSize` the file. In a loaded
    // segment, memory beyond fileSize has no bytes in the file and starts as zeros.
    std::uint64_t address, memorySize, offset, fileSize;
    std::uint32_t flags;
};

// Checks one ELF library. run() is meant to be called once: its steps add to the members and none
// of them clears what an earlier run left.
class ElfCheck
{
public:
    // The little-endian reader is a placeholder until run() has seen the byte order; no field is
    // read through it before that.
    explicit ElfCheck(const LibraryBytes& file) : file_(file), bytes_(file, false) {}

    void run()
    {
        // The sixteen identification bytes are single bytes and read the same in either order, so
        // they are fetched directly, after this test of the size.
        if (file_.size() < 16)
            fail("it is not an ELF file");
        std::uint8_t ident[16];
        file_.copy(0, 16, ident);
        if (ident[0] != 0x7f || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F')
            fail("it is not an ELF file");
        if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2))
            fail("its ELF header names an unknown class or byte order");
        // Class 2 is 64-bit and byte order 2 is big-endian. Both choices must be made before any
        // wider field is read, since the offsets and widths of fields depend on them.
        layout_ = ident[4] == 2 ? &elf64 : &elf32;
        bytes_ = Reader(file_, ident[5] == 2);
        if (!bytes_.holds(0, static_cast<std::uint64_t>(layout_->headerSize)))
            fail("the file ends inside its ELF header");
        // The machine field is at byte 18 in both classes. It decides later whether relocation
        // types can be interpreted.
        machine_ = static_cast<std::uint16_t>(bytes_.read(18, 2));

        // The order matters: the program headers give the loaded segments that translate
        // addresses, the section headers give the known function starts, and the dynamic section's
        // checks use both.
        programHeaders();
        sectionHeaders();
        dynamicSection();
    }

private:
    const ElfLayout& layout() const { return *layout_; }
    std::uint64_t word(std::uint64_t offset) const { return bytes_.read(offset, layout().word); }
    int wordSize() const { return layout().word; }

    void programHeaders()
    {
        // The entry count is the 2-byte field right after the entry size, at 56 in a 64-bit
        // header. Both factors come from 2-byte fields, so count * entrySize cannot overflow.
        const std::uint64_t programOffset = word(layout().programOffsetField);
        const std::uint64_t entrySize = bytes_.read(layout().programEntrySizeField, 2);
        const std::uint64_t count = bytes_.read(layout().programEntrySizeField + 2, 2);
        if (count == 0)
            fail("it has no program headers");
        if (entrySize != static_cast<std::uint64_t>(layout().programHeaderSize))
            fail("its program headers have an unexpected size");
        if (!bytes_.holds(programOffset, count * entrySize))
            fail("its program headers lie past the end of the file (" + decimal(bytes_.size()) + " bytes)");

        struct Other
        {
            std::uint64_t index;
            Segment segment;
            std::uint32_t type;
        };
        // Segments that must lie within loaded ones are set aside, because the loaded segment that
        // holds them may come later in the table.
        std::vector<Other> others;
        for (std::uint64_t i = 0; i < count; ++i)
        {
            const std::uint64_t entry = programOffset + i * entrySize;
            const auto type = static_cast<std::uint32_t>(bytes_.read(entry + layout().phType, 4));
            const Segment segment{word(entry + layout().phAddress), word(entry + layout().phMemorySize),
                                  word(entry + layout().phOffset), word(entry + layout().phFileSize),
                                  static_cast<std::uint32_t>(bytes_.read(entry + layout().phFlags, 4))};
            // A segment of type 0 is an unused entry, and its other fields mean nothing.
            if (type != 0 && !bytes_.holds(segment.offset, segment.fileSize))
                fail("segment " + decimal(i) + " (bytes " + decimal(segment.offset) + " to " +
                     decimal(segment.offset + segment.fileSize) + ") lies past the end of the file (" +
                     decimal(bytes_.size()) + " bytes)");
            if (type == ptLoad)
            {
                if (segment.fileSize > segment.memorySize)
                    fail("loaded segment " + decimal(i) + " has more bytes in the file than in memory");
                // The size is tested first so that the subtraction cannot wrap. A segment of
                // 0x1000 bytes may start at 2^47 - 0x1000 at the latest. The bound also keeps
                // address + memorySize from overflowing wherever it is added for a loaded segment.
                if (segment.memorySize > (std::uint64_t{1} << 47) ||
                    segment.address > (std::uint64_t{1} << 47) - segment.memorySize)
                    fail("loaded segment " + decimal(i) + " lies beyond any address space");
                // Loaded segments must ascend, though one may begin exactly where the last ended.
                // Comparing with just the last one is enough, since the earlier ones were compared
                // in the same way.
                if (!loads_.empty() && segment.address < loads_.back().address + loads_.back().memorySize)
                    fail("loaded segment " + decimal(i) + " overlaps or precedes the one before it");
                loads_.push_back(segment);
            }
            else if (type == ptTls)
            {
                if (segment.fileSize > segment.memorySize)
                    fail("its thread-local segment has more bytes in the file than in memory");
                tls_ = segment;
                others.push_back({i, segment, type});
            }
            else if (type == ptDynamic)
            {
                dynamic_ = segment;
                others.push_back({i, segment, type});
            }
            else if (type == ptInterp || type == ptNote || type == ptPhdr || type == ptGnuEhFrame ||
                     type == ptGnuRelro || type == ptGnuProperty)
                others.push_back({i, segment, type});
        }
        if (loads_.empty())
            fail("it has no loadable segment");
        // What the loader reads through these headers it reads from the mapped image.
        for (const auto& [index, segment, type] : others)
        {
            // A segment without memory holds nothing to find, so its address is not looked at.
            if (segment.memorySize == 0)
                continue;
            // These kinds hold data that has to come from the file; the thread-local and
            // read-only-after-relocation segments may cover zero-filled memory and are measured by
            // their memory size.
            const bool fromFile = type == ptDynamic || type == ptNote || type == ptInterp || type == ptPhdr ||
                                  type == ptGnuProperty || type == ptGnuEhFrame;
            const std::uint64_t length = fromFile ? segment.fileSize : segment.memorySize;
            // Asks for one byte at least: an empty range would pass at the very end of a loaded
            // segment, where there is nothing.
            if (!loadHolding(segment.address, std::max<std::uint64_t>(length, 1), fromFile))
                fail("segment " + decimal(index) + " (address " + hex(segment.address) +
                     ") lies outside its loaded segments");
            // The loader reads these at their address, a reader of the file at their offset: a
            // damaged address would have the loader read other bytes than the ones checked here.
            if (fromFile && segment.fileSize > 0)
            {
                const Segment* load = loadHolding(segment.address, segment.fileSize, true);
                // For a load at address 0x2000 and offset 0x1000, a segment at address 0x2100 must
                // give the offset 0x1100.
                if (load->offset + (segment.address - load->address) != segment.offset)
                    fail("segment " + decimal(index) + "'s address and file offset disagree");
            }
            if (type == ptDynamic && segment.address % static_cast<std::uint64_t>(wordSize()) != 0)
                fail("its dynamic section is not aligned");
        }
        // Measures the thread-local segment's initial bytes against the file's part of the loads;
        // the loop above measured its memory size against their memory.
        if (tls_ && tls_->fileSize > 0 && !loadHolding(tls_->address, tls_->fileSize, true))
            fail("its thread-local data lies outside its loaded segments");
    }

    // The loaded segment holding [address, address + length), in the part read from the file when
    // `fromFile`; null when none does.
    const Segment* loadHolding(std::uint64_t address, std::uint64_t length, bool fromFile) const
    {
        // The range must fit in a single segment: one that runs from the end of a segment into the
        // next is not found, even if the two touch. The pointer refers into loads_, which no
        // longer changes once the program headers are read.
        for (const auto& segment : loads_)
            if (inside(address, length, segment.address, fromFile ? segment.fileSize : segment.memorySize))
                return &segment;
        return nullptr;
    }

    // The file offset of the image's bytes [address, address + length), which must come from the file.
    std::uint64_t fileOffset(std::uint64_t address, std::uint64_t length, const std::string& what) const
    {
        // Address 0x2010 in a segment with address 0x2000 and offset 0x1000 becomes offset 0x1010.
        // Bytes of the zero-filled tail have no offset and are refused, so the tables read through
        // here are backed by the file along their whole length.
        const Segment* segment = loadHolding(address, length, true);
        if (!segment)
            fail(what + " (address " + hex(address) + ", " + decimal(length) +
                 " bytes) lies outside the file's part of its loaded segments");
        return segment->offset + (address - segment->address);
    }

    bool executable(std::uint64_t address) const
    {
        // Looks in the file's part, so an address in the zero-filled tail of an executable segment
        // does not count as code.
        const Segment* segment = loadHolding(address, 1, true);
        return segment && (segment->flags & pfExecute) != 0;
    }

    // Code the loader calls: inside an executable segment and, where the file lists its functions
    // (a symbol table that was not stripped), at the start of one, so that a damaged address does not
    // start running inside an instruction.
    void checkCalled(std::uint64_t address, const std::string& what) const
    {
        if (!executable(address))
            fail(what + " (" + hex(address) + ") is not in an executable segment");
        // A dynamic symbol table alone does not turn this test on: it lists what the library
        // exports or imports, and an initialiser is often a local function that is missing from
        // it. For a stripped library the segment test above is the whole check.
        if (hasSymbolTable_ && !functionStarts_.contains(address))
            fail(what + " (" + hex(address) + ") is not the start of a function");
    }

    // Collects function starts and the number of dynamic symbols. Loading does not need section
    // headers, so a library without them passes, and the tests that use what is gathered here are
    // then left out or rely on the hash tables.
    void sectionHeaders()
    {
        const std::uint64_t sectionOffset = word(layout().sectionOffsetField);
        // Entry size and count are the 2-byte fields 4 and 6 bytes past the program header entry
        // size: 58 and 60 in a 64-bit header, 46 and 48 in a 32-bit one.
        const std::uint64_t entrySize = bytes_.read(layout().programEntrySizeField + 4, 2);
        const std::uint64_t count = bytes_.read(layout().programEntrySizeField + 6, 2);
        if (sectionOffset == 0 || count == 0)
            return;
        if (entrySize != static_cast<std::uint64_t>(layout().sectionHeaderSize))
            fail("its section headers have an unexpected size");
        if (!bytes_.holds(sectionOffset, count * entrySize))
            fail("its section headers lie past the end of the file (" + decimal(bytes_.size()) + " bytes)");
        constexpr std::uint64_t progBits = 1, symbolTable = 2, noBits = 8, dynamicSymbols = 11;
        constexpr std::uint64_t executableFlag = 4;
        for (std::uint64_t i = 0; i < count; ++i)
        {
            const std::uint64_t entry = sectionOffset + i * entrySize;
            const std::uint64_t type = bytes_.read(entry + layout().shType, 4);
            const std::uint64_t offset = word(entry + layout().shOffset);
            const std::uint64_t size = word(entry + layout().shSize);
            // A section of type noBits takes up memory but no bytes in the file, so its offset and
            // size are not a range of the file.
            if (type != 0 && type != noBits && !bytes_.holds(offset, size))
                fail("section " + decimal(i) + " lies past the end of the file (" + decimal(bytes_.size()) +
                     " bytes)");
            // The start of an executable section counts as a function start, because code such as
            // the contents of .init is called there and need not have a function symbol.
            if (type == progBits && (word(entry + layout().shFlags) & executableFlag) != 0)
                functionStarts_.insert(word(entry + layout().shAddress));
            if (type == symbolTable || type == dynamicSymbols)
            {
                // Set by the full symbol table alone, which a stripped library lacks. The symbols
                // of both tables are collected either way.
                hasSymbolTable_ = hasSymbolTable_ || type == symbolTable;
                if (type == dynamicSymbols)
                    dynamicSymbolSection_ = size / static_cast<std::uint64_t>(layout().symbolSize);
                constexpr std::uint64_t function = 2, indirectFunction = 10;
                // The section was found to lie within the file above, and dividing rounds down, so
                // the loop stays inside it even if the size is not a whole number of symbols.
                const std::uint64_t symbols = size / static_cast<std::uint64_t>(layout().symbolSize);
                for (std::uint64_t s = 0; s < symbols; ++s)
                {
                    const std::uint64_t symbol = offset + s * static_cast<std::uint64_t>(layout().symbolSize);
                    // The low four bits of the info byte give the kind, the high four the binding:
                    // 0x12 is a function (2) bound globally (1). A symbol whose section is 0 is
                    // defined elsewhere and has no start here.
                    const std::uint64_t kind = bytes_.byte(symbol + layout().symInfo) & 15u;
                    if ((kind == function || kind == indirectFunction) &&
                        bytes_.read(symbol + layout().symSection, 2) != 0)
                        functionStarts_.insert(word(symbol + layout().symValue));
                }
            }
        }
    }

    // An absent tag reads as 0, which suits counts and flags. Where absent and zero must be told
    // apart, has() is asked first.
    std::uint64_t tag(std::uint64_t which) const
    {
        const auto found = tags_.find(which);
        return found == tags_.end() ? 0 : found->second;
    }
    bool has(std::uint64_t which) const { return tags_.contains(which); }

    void dynamicSection()
    {
        if (!dynamic_)
            return; // the loader refuses a library without one
        const std::uint64_t entrySize = 2 * static_cast<std::uint64_t>(wordSize());
        // Translated through the address, as the loader sees it; programHeaders() has already made
        // sure that the segment's own file offset leads to the same bytes.
        const std::uint64_t start = fileOffset(dynamic_->address, dynamic_->fileSize, "its dynamic section");
        bool ended = false;
        for (std::uint64_t i = 0; i < dynamic_->fileSize / entrySize; ++i)
        {
            const std::uint64_t which = word(start + i * entrySize);
            // An entry is a tag followed by its value, one word each, so 16 bytes in a 64-bit
            // library and 8 in a 32-bit one.
            const std::uint64_t value = word(start + i * entrySize + static_cast<std::uint64_t>(wordSize()));
            if (which == dtNull)
            {
                ended = true;
                break;
            }
            // The one tag here that is kept in full when it repeats: each occurrence names another
            // library, while the map below holds a single value per tag.
            if (which == dtNeeded)
                needed_.push_back(value);
            tags_[which] = value; // the loader keeps the last of a repeated entry
        }
        // The end marker is what stops a reader of the section, so without it the walk would go on
        // into the bytes behind the segment.
        if (!ended)
            fail("its dynamic section has no end marker");

        // A table without its size, or a size without its table, is read by the loader as if both
        // were there.
        for (const auto& [table, size] :
             {std::pair{dtInitArray, dtInitArraySize}, std::pair{dtFiniArray, dtFiniArraySize},
              std::pair{dtPreinitArray, dtPreinitArraySize}, std::pair{dtRela, dtRelaSize},
              std::pair{dtRel, dtRelSize}, std::pair{dtJmpRel, dtPltRelSize}, std::pair{dtStrTab, dtStrSize},
              std::pair{dtRelr, dtRelrSize}, std::pair{dtJmpRel, dtPltRel}})
            if (has(table) != has(size))
                fail(std::string("its dynamic section gives ") + tagName(table) +
                     (has(table) ? " without" : " only by") + " its size or kind");
        // The version array holds numbers that the other two tables explain, so it is of use only
        // together with at least one of them, and they only with it.
        if (has(dtVerSym) != (has(dtVerNeed) || has(dtVerDef)))
            fail("its dynamic section gives symbol versions and version tables only in part");
        // Tests a single byte, and in memory rather than in the file, as a table's length is not
        // known here and some of these may point to zero-filled memory. Where a table is read, its
        // reader asks for the full range in the file.
        for (const std::uint64_t which : addressTags)
            if (has(which) && !loadHolding(tag(which), 1, false))
                fail(std::string("its dynamic entry ") + tagName(which) + " (" + hex(tag(which)) +
                     ") points outside its loaded segments");
        // Each step relies on the ones before it. Entry sizes are settled before tables are
        // divided by them, strings() finds the string table that symbol and version names are read
        // from, symbolCount() gives the bounds for symbols, versions and relocations, and
        // relocations() records the values that initialisers() looks up.
        entrySizes();
        strings();
        symbolCount();
        symbols();
        versions();
        relocations();
        initialisers();
    }

    void entrySizes() const
    {
        const auto expect =
            [&](std::uint64_t table, std::uint64_t sizeTag, std::uint64_t size, const char* what)
        {
            // A table whose entry-size tag is missing is refused as well, since the tag then reads
            // as 0 and no expected size is 0.
            if (has(table) && tag(sizeTag) != size)
                fail(std::string("its ") + what + " entries have an unexpected size (" +
                     decimal(tag(sizeTag)) + ")");
        };
        expect(dtRela, dtRelaEntry, static_cast<std::uint64_t>(layout().relaSize), "relocation");
        expect(dtRel, dtRelEntry, static_cast<std::uint64_t>(layout().relSize), "relocation");
        expect(dtRelr, dtRelrEntry, static_cast<std::uint64_t>(wordSize()), "relative relocation");
        if (has(dtSymEntry) && tag(dtSymEntry) != static_cast<std::uint64_t>(layout().symbolSize))
            fail("its symbols have an unexpected size (" + decimal(tag(dtSymEntry)) + ")");
        // relocations() takes anything but dtRel to mean entries with addends, which holds because
        // other values stop here.
        if (has(dtPltRel) && tag(dtPltRel) != dtRela && tag(dtPltRel) != dtRel)
            fail("its DT_PLTREL names neither kind of relocation (" + decimal(tag(dtPltRel)) + ")");
        if (machine_ == machineX86_64 && has(dtPltRel) && tag(dtPltRel) != dtRela)
            fail("its procedure linkage relocations are not of the kind the machine uses");
    }

    void strings()
    {
        // Whatever refers to a name needs the string table; a library with none of these may do
        // without one, and then strings_ and stringSize_ stay 0.
        const bool named = !needed_.empty() || has(dtSoName) || has(dtRPath) || has(dtRunPath) ||
                           has(dtAuxiliary) || has(dtFilter) || has(dtSymTab) || has(dtVerNeed) ||
                           has(dtVerDef);
        if (!named)
            return;
        if (!has(dtStrTab) || !has(dtStrSize))
            fail("it has no string table for the names its dynamic section uses");
        // Both members must be set before the first dynamicName() call below, which measures
        // offsets against them.
        stringSize_ = tag(dtStrSize);
        strings_ = fileOffset(tag(dtStrTab), stringSize_, "its string table");
        // Kept whole because versions() compares them with the library names in the version
        // records; the other names here are only checked.
        for (const std::uint64_t offset : needed_)
            neededNames_.insert(dynamicName(offset, "the name of a library it needs", false, true));
        if (has(dtSoName))
            dynamicName(tag(dtSoName), "its own name");
        // A search path may be the empty string, unlike the names of libraries.
        if (has(dtRPath))
            dynamicName(tag(dtRPath), "its library search path", true);
        if (has(dtRunPath))
            dynamicName(tag(dtRunPath), "its library search path", true);
        if (has(dtAuxiliary))
            dynamicName(tag(dtAuxiliary), "the name of its auxiliary library");
        if (has(dtFilter))
            dynamicName(tag(dtFilter), "the name of the library it filters");
    }

    // `whole` keeps the whole name rather than its start, to compare it.
    std::string dynamicName(std::uint64_t offset, const std::string& what, bool mayBeEmpty = false,
                            bool whole = false) const
    {
        // An offset equal to the size is already outside, as not even the closing NUL would fit.
        // After this test the sum below stays within the range that strings() found in the file.
        if (offset >= stringSize_)
            fail(what + " (string " + decimal(offset) + ") lies outside its string table (" +
                 decimal(stringSize_) + " bytes)");
        return bytes_.name(strings_ + offset, strings_ + stringSize_, what, mayBeEmpty, whole);
    }

    // How many dynamic symbols there are, from the hash tables that the loader walks to find them
    // (and checked as it walks them), else from the section headers.
    void symbolCount()
    {
        if (has(dtGnuHash))
        {
            // Exact when a chain ends the table (hashed symbols come last); without any, only a floor.
            const auto [count, exact] = gnuHashSymbols();
            // The GNU table leaves unhashed symbols out of its chains. If no symbol is hashed, the
            // count says just where hashing would begin, and the section headers may raise it.
            symbols_ = count;
            symbolsExact_ = exact;
            if (!exact && dynamicSymbolSection_)
            {
                symbols_ = std::max(count, *dynamicSymbolSection_);
                symbolsExact_ = true;
            }
        }
        if (has(dtHash))
        {
            const std::uint64_t nchain = sysvHashSymbols();
            // The older table has one chain entry per symbol, so its count is taken as exact and
            // replaces the other. A larger count from the GNU table contradicts it; a smaller one
            // is accepted.
            if (symbols_ && *symbols_ > nchain)
                fail("its two hash tables disagree on the number of symbols");
            symbols_ = nchain;
            symbolsExact_ = true;
        }
        if (!symbols_ && dynamicSymbolSection_)
        {
            symbols_ = dynamicSymbolSection_;
            symbolsExact_ = true;
        }
        // The table must be in the file for its full counted length. With 10 symbols of 24 bytes
        // that is 240 bytes from the address in the tag. If the symbols cannot be counted,
        // symbolTable_ stays empty and relocations that name a symbol are refused.
        if (has(dtSymTab) && symbols_)
            symbolTable_ =
                fileOffset(tag(dtSymTab), *symbols_ * static_cast<std::uint64_t>(layout().symbolSize),
                           "its symbol table");
    }

    // Gives the number of symbols and whether it is exact. The table is a 16-byte header, the
    // filter's words, the buckets and then the chains, whose length is stored nowhere and has to
    // be found by walking the last one.
    std::pair<std::uint64_t, bool> gnuHashSymbols() const
    {
        const std::uint64_t table = tag(dtGnuHash);
        const std::uint64_t header = fileOffset(table, 16, "its GNU hash table");
        const std::uint64_t buckets = bytes_.read(header, 4);
        const std::uint64_t symbolOffset = bytes_.read(header + 4, 4);
        const std::uint64_t bloomWords = bytes_.read(header + 8, 4);
        const std::uint64_t bloomShift = bytes_.read(header + 12, 4);
        if (buckets == 0)
            fail("its GNU hash table has no buckets");
        // A lookup picks a filter word by masking the hash with the number of words less one,
        // which reaches the right words only for a power of two.
        if (!powerOfTwo(bloomWords))
            fail("its GNU hash table's filter has " + decimal(bloomWords) + " words, not a power of two");
        // The shift is applied to a 32-bit hash to pick a bit in a filter word; here it must stay
        // below the width of a word, 64 or 32.
        if (bloomShift >= 8u * static_cast<std::uint64_t>(wordSize()))
            fail("its GNU hash table's filter shift (" + decimal(bloomShift) + ") is too large");
        // bucketStart is a file offset, while `chains` below is an address in the image. For a
        // table at 0x1000 with 2 filter words of 8 bytes and 3 buckets, the buckets begin at
        // address 0x1020 and the chains at 0x102c.
        const std::uint64_t bucketStart =
            fileOffset(table + 16, bloomWords * static_cast<std::uint64_t>(wordSize()) + 4 * buckets,
                       "its GNU hash table") +
            bloomWords * static_cast<std::uint64_t>(wordSize());
        const std::uint64_t chains =
            table + 16 + bloomWords * static_cast<std::uint64_t>(wordSize()) + 4 * buckets;
        std::uint64_t highest = 0;
        for (std::uint64_t b = 0; b < buckets; ++b)
        {
            const std::uint64_t first = bytes_.read(bucketStart + 4 * b, 4);
            // The chains begin with symbol symbolOffset, so a lower number would point in front of
            // them. Zero marks an empty bucket.
            if (first != 0 && first < symbolOffset)
                fail("a bucket of its GNU hash table names symbol " + decimal(first) +
                     ", below the first hashed one (" + decimal(symbolOffset) + ")");
            // Symbols are grouped by bucket in rising order, so the highest first symbol belongs
            // to the last chain.
            highest = std::max(highest, first);
        }
        // With all buckets empty there is no chain to end the table, and symbolOffset is the least
        // number of symbols there can be.
        if (highest == 0)
            return {symbolOffset, false};
        // Chains lie one after another; every walk from a bucket ends at or before the end of the last.
        for (std::uint64_t symbol = highest;; ++symbol)
        {
            // With symbolOffset 5 and highest 9 the walk starts 16 bytes into the chains. If the
            // end mark is on symbol 11, there are 12 symbols, counted from 0.
            const std::uint64_t at = chains + 4 * (symbol - symbolOffset);
            const std::uint64_t hash = bytes_.read(fileOffset(at, 4, "a chain of its GNU hash table"), 4);
            // The lowest bit of a stored hash marks the end of a chain. Without a mark the walk
            // ends when fileOffset() runs out of segment and refuses the library.
            if ((hash & 1u) != 0)
                return {symbol + 1, true};
        }
    }

    // The table is two counts, then the buckets, then one link per symbol. Following the chains
    // here proves that a lookup ends and stays in the table.
    std::uint64_t sysvHashSymbols() const
    {
        const std::uint64_t table = tag(dtHash);
        const std::uint64_t header = fileOffset(table, 8, "its hash table");
        const std::uint64_t buckets = bytes_.read(header, 4);
        const std::uint64_t chains = bytes_.read(header + 4, 4);
        if (buckets == 0)
            fail("its hash table has no buckets");
        // This must come before the vector below is made: it ties `chains` to bytes that exist in
        // the file, so a damaged count cannot ask for a huge allocation.
        const std::uint64_t start = fileOffset(table + 8, 4 * (buckets + chains), "its hash table");
        std::vector<bool> seen(static_cast<std::size_t>(chains));
        for (std::uint64_t b = 0; b < buckets; ++b)
        {
            // Symbol 0 ends a chain. The link of the current symbol follows all buckets, hence the
            // index buckets + symbol.
            for (std::uint64_t symbol = bytes_.read(start + 4 * b, 4); symbol != 0;
                 symbol = bytes_.read(start + 4 * (buckets + symbol), 4))
            {
                // Tested before the number is used as an index, both in `seen` and for the link
                // that the loop reads next.
                if (symbol >= chains)
                    fail("its hash table names symbol " + decimal(symbol) + " of " + decimal(chains));
                // The marks are shared by all buckets, so a symbol that appears in two chains is
                // refused too, and the whole walk takes at most `chains` steps.
                if (seen[static_cast<std::size_t>(symbol)])
                    fail("its hash table's chains run in a circle");
                seen[static_cast<std::size_t>(symbol)] = true;
            }
        }
        return chains;
    }

    // The file offset of one field of a dynamic symbol. It needs symbolTable_ to be set and leaves
    // the index to the caller to check.
    std::uint64_t symbolAt(std::uint64_t index, std::uint64_t field) const
    {
        return *symbolTable_ + index * static_cast<std::uint64_t>(layout().symbolSize) + field;
    }

    // Every dynamic symbol's name is a name, and a defined one lies where its kind must.
    void symbols()
    {
        if (!symbolTable_)
            return;
        constexpr std::uint64_t object = 1, function = 2, threadLocal = 6, indirectFunction = 10;
        constexpr std::uint64_t reservedSections = 0xff00;
        // Index 0 stands for "no symbol" throughout, so its entry must be zero in all its bytes.
        for (std::uint64_t at = 0; at < static_cast<std::uint64_t>(layout().symbolSize); ++at)
            if (bytes_.byte(symbolAt(0, at)) != 0)
                fail("its symbol table does not start with the null symbol");
        for (std::uint64_t i = 1; i < *symbols_; ++i)
        {
            const std::string what = "the name of symbol " + decimal(i);
            const std::uint64_t name = bytes_.read(symbolAt(i, layout().symName), 4);
            // Name offset 0 means the symbol has no name, so it is not looked up; looking it up
            // would refuse the symbol for an empty name.
            if (name != 0)
                dynamicName(name, what);
            const std::uint64_t section = bytes_.read(symbolAt(i, layout().symSection), 2);
            if (section == 0)
            {
                // What the library takes from others: bound globally or weakly, seen by all.
                const std::uint64_t binding = bytes_.byte(symbolAt(i, layout().symInfo)) >> 4;
                // The byte after the info byte holds the visibility in its low two bits, in both
                // classes; 0 is the default, visible to others.
                const std::uint64_t visibility = bytes_.byte(symbolAt(i, layout().symInfo + 1)) & 3u;
                if ((binding != 1 && binding != 2) || visibility != 0)
                    fail("symbol " + decimal(i) +
                         ", which it takes from another library, is bound or seen as "
                         "only its own");
                continue;
            }
            // Section numbers from here up are special markers, not sections, so the value need
            // not be an address inside the image.
            if (section >= reservedSections)
                continue;
            const std::uint64_t kind = bytes_.byte(symbolAt(i, layout().symInfo)) & 15u;
            const std::uint64_t value = word(symbolAt(i, layout().symValue));
            const std::uint64_t size = word(symbolAt(i, layout().symSize));
            const std::string symbol = "symbol " + decimal(i);
            // What a symbol's value means depends on its kind. A thread-local one is an offset
            // into the thread-local block, so it is measured against that segment's memory size,
            // not against the loads. The two function kinds go through checkCalled(), and a data
            // object may lie in zero-filled memory.
            if (kind == threadLocal)
            {
                if (!tls_ || !inside(value, size, 0, tls_->memorySize))
                    fail(symbol + " lies outside its thread-local data");
            }
            else if (kind == function)
                checkCalled(value, symbol + ", a function,");
            else if (kind == indirectFunction)
                checkCalled(value, symbol + "'s resolver");
            else if (kind == object && !loadHolding(value, std::max<std::uint64_t>(size, 1), false))
                fail(symbol + " lies outside its loaded segments");
        }
    }

    void versions()
    {
        // Raised while the two tables below are walked, then used as the upper bound for the
        // version number of each symbol.
        std::uint64_t highest = 1; // 0 and 1 are the local and global versions
        if (has(dtVerNeed))
        {
            std::uint64_t entry = tag(dtVerNeed);
            std::uint64_t records = 0;
            for (;;)
            {
                // Records are linked by distances, not stored as an array. Each one is fetched
                // through fileOffset(), so a link that leads out of the segment is refused at the
                // next step.
                const std::uint64_t at = fileOffset(entry, 16, "its version needs");
                if (bytes_.read(at, 2) != 1)
                    fail("its version needs are of an unknown version");
                const std::uint64_t auxiliaries = bytes_.read(at + 2, 2);
                if (auxiliaries == 0)
                    fail("its version needs do not hold together");
                // The loader looks the library up among the ones it needs, and asserts that it is there.
                if (!neededNames_.contains(dynamicName(bytes_.read(at + 4, 4),
                                                       "the library of a version it needs", false, true)))
                    fail("it needs versions of a library it does not name as needed");
                // The distance to the first auxiliary record counts from the start of this record,
                // in image addresses.
                std::uint64_t aux = entry + bytes_.read(at + 8, 4);
                for (std::uint64_t n = 0; n < auxiliaries; ++n)
                {
                    const std::uint64_t auxAt = fileOffset(aux, 16, "its version needs");
                    // The low 15 bits are the version number that symbols refer to; the top bit is
                    // a flag, so 0x8003 counts as version 3.
                    highest = std::max(highest, bytes_.read(auxAt + 6, 2) & 0x7fffu);
                    dynamicName(bytes_.read(auxAt + 8, 4), "the name of a version it needs");
                    const std::uint64_t next = bytes_.read(auxAt + 12, 4);
                    // The link must be zero on the last counted record and on no other, so the
                    // count and the links tell the same story. A step below 16, the size of a
                    // record, would make two records overlap.
                    if ((next == 0) != (n + 1 == auxiliaries) || (next != 0 && next < 16))
                        fail("its version needs do not hold together");
                    aux += next;
                }
                ++records;
                const std::uint64_t next = bytes_.read(at + 12, 4);
                if (next == 0)
                    break;
                // Also guarantees that the walk moves forward, and with the range test on each
                // record that means it ends.
                if (next < 16)
                    fail("its version needs do not hold together");
                entry += next;
            }
            if (has(dtVerNeedNum) && records != tag(dtVerNeedNum))
                fail("its version needs hold " + decimal(records) + " records, not " +
                     decimal(tag(dtVerNeedNum)));
        }
        if (has(dtVerDef))
        {
            std::uint64_t entry = tag(dtVerDef);
            std::uint64_t records = 0;
            for (;;)
            {
                // The same walk for the versions the library defines, with records of 20 bytes and
                // auxiliary ones of 8. The version number is in the main record here, while for
                // needed versions it is in the auxiliary ones.
                const std::uint64_t at = fileOffset(entry, 20, "its version definitions");
                if (bytes_.read(at, 2) != 1)
                    fail("its version definitions are of an unknown version");
                highest = std::max(highest, bytes_.read(at + 4, 2) & 0x7fffu);
                const std::uint64_t auxiliaries = bytes_.read(at + 6, 2);
                std::uint64_t aux = entry + bytes_.read(at + 12, 4);
                for (std::uint64_t n = 0; n < auxiliaries; ++n)
                {
                    const std::uint64_t auxAt = fileOffset(aux, 8, "its version definitions");
                    dynamicName(bytes_.read(auxAt, 4), "the name of a version it defines");
                    const std::uint64_t next = bytes_.read(auxAt + 4, 4);
                    if ((next == 0) != (n + 1 == auxiliaries) || (next != 0 && next < 8))
                        fail("its version definitions do not hold together");
                    aux += next;
                }
                ++records;
                const std::uint64_t next = bytes_.read(at + 16, 4);
                if (next == 0)
                    break;
                if (next < 20)
                    fail("its version definitions do not hold together");
                entry += next;
            }
            if (has(dtVerDefNum) && records != tag(dtVerDefNum))
                fail("its version definitions hold " + decimal(records) + " records, not " +
                     decimal(tag(dtVerDefNum)));
        }
        if (has(dtVerSym))
        {
            if (!symbols_)
                fail("it gives symbol versions but no way to count its symbols");
            // One 2-byte number per symbol, in the order of the symbol table, so the array's
            // length follows from the symbol count alone.
            const std::uint64_t start = fileOffset(tag(dtVerSym), 2 * *symbols_, "its symbol versions");
            for (std::uint64_t i = 0; i < *symbols_; ++i)
            {
                // Without the mask a hidden version such as 0x8002 would be compared as 32770
                // instead of 2.
                const std::uint64_t version = bytes_.read(start + 2 * i, 2) & 0x7fffu;
                if (version > highest)
                    fail("symbol " + decimal(i) + " has version " + decimal(version) +
                         ", which it does not list");
            }
        }
    }

    // The value the loader stores at [address] of an initialiser or finaliser list, where known.
    struct Stored
    {
        std::optional<std::uint64_t> address; // null: a symbol defined elsewhere
    };

    bool inLists(std::uint64_t address) const
    {
        // Tests the first byte alone, which is enough to tell that a relocation begins inside a
        // list.
        for (const auto& [start, size] : lists_)
            if (inside(address, 1, start, size))
                return true;
        return false;
    }

    void relocations()
    {
        for (const auto& [table, size] :
             {std::pair{dtInitArray, dtInitArraySize}, std::pair{dtFiniArray, dtFiniArraySize},
              std::pair{dtPreinitArray, dtPreinitArraySize}})
            if (has(table))
                lists_.emplace_back(tag(table), tag(size));

        // Either the tag or the flag announces relocations into read-only segments; without both,
        // such a write is refused in relocation().
        const bool textRelocations = has(dtTextRel) || (tag(dtFlags) & 4u) != 0;
        // Checks one table of relocations, of either kind. An entry is the address to change, the
        // info word and, if `addends`, a third word.
        const auto table = [&](std::uint64_t address, std::uint64_t size, bool addends, const char* what)
        {
            const std::uint64_t entrySize =
                static_cast<std::uint64_t>(addends ? layout().relaSize : layout().relSize);
            if (size % entrySize != 0)
                fail(std::string("its ") + what + " are not a whole number of entries");
            const std::uint64_t start = fileOffset(address, size, std::string("its ") + what);
            for (std::uint64_t i = 0; i < size / entrySize; ++i)
            {
                const std::uint64_t at = start + i * entrySize;
                const std::uint64_t offset = word(at);
                const std::uint64_t info = word(at + static_cast<std::uint64_t>(wordSize()));
                // In a 64-bit library the info word 0x500000006 is symbol 5 with type 6; in a
                // 32-bit one 0x501 is symbol 5 with type 1.
                const std::uint64_t symbol = wordSize() == 8 ? info >> 32 : info >> 8;
                const std::uint64_t type = wordSize() == 8 ? info & 0xffffffffu : info & 0xffu;
                const std::int64_t addend =
                    addends ? static_cast<std::int64_t>(word(at + 2 * static_cast<std::uint64_t>(wordSize())))
                            : 0;
                relocation(offset, symbol, type, addend, textRelocations, what, i);
            }
        };
        if (has(dtRela))
        {
            table(tag(dtRela), tag(dtRelaSize), true, "relocations");
            // An absent count reads as 0 and passes. Testing it here also keeps the loop below
            // inside the table.
            if (tag(dtRelaCount) > tag(dtRelaSize) / static_cast<std::uint64_t>(layout().relaSize))
                fail("it counts more relative relocations than it has");
            if (machine_ == machineX86_64)
            {
                // The count promises that the first entries are all relative, so they may be
                // applied without a look at their type. The info word is 8 bytes into an entry,
                // and its low half must be 8, the relative type on this machine.
                const std::uint64_t start = fileOffset(tag(dtRela), tag(dtRelaSize), "its relocations");
                for (std::uint64_t i = 0; i < tag(dtRelaCount); ++i)
                    if ((word(start + i * static_cast<std::uint64_t>(layout().relaSize) + 8) & 0xffffffffu) !=
                        8)
                        fail("relocation " + decimal(i) + " is counted as relative but is not");
            }
        }
        else if (has(dtRelaCount))
            fail("it counts relative relocations but has none");
        if (has(dtRel))
            table(tag(dtRel), tag(dtRelSize), false, "relocations");
        // entrySizes() has left just two values for the kind, so whatever is not dtRel has
        // addends.
        if (has(dtJmpRel))
            table(tag(dtJmpRel), tag(dtPltRelSize), tag(dtPltRel) != dtRel, "procedure linkage relocations");
        if (has(dtRelr))
            relativeRelocations(textRelocations);
    }

    // Checks one relocation and, where it fills an entry of an initialiser or finaliser list,
    // records the value. All three relocation formats end up here; `what` and `index` serve the
    // messages.
    void relocation(std::uint64_t offset, std::uint64_t symbol, std::uint64_t type, std::int64_t addend,
                    bool textRelocations, const char* what, std::uint64_t index)
    {
        if (type == 0)
            return;
        const std::string named = std::string(what) + " entry " + decimal(index);
        // Measured in memory, not in the file: relocating a zero-filled word is normal, for
        // instance a pointer that is only known at load time.
        const Segment* segment = loadHolding(offset, static_cast<std::uint64_t>(wordSize()), false);
        if (!segment)
            fail(named + " writes outside its loaded segments (at " + hex(offset) + ")");
        if (!textRelocations && (segment->flags & pfWrite) == 0)
            fail(named + " writes into a read-only segment (at " + hex(offset) + ")");
        if (symbol != 0)
        {
            if (!symbolTable_ || (symbolsExact_ && symbol >= *symbols_))
                fail(named + " names symbol " + decimal(symbol) + ", which its symbol table does not hold");
            // The count is just a lower bound here, so a higher index is allowed if the symbol's
            // record still lies in the file's part of a segment.
            if (!symbolsExact_ && symbol >= *symbols_)
                fileOffset(symbolAt(symbol, 0), static_cast<std::uint64_t>(layout().symbolSize),
                           "symbol " + decimal(symbol) + " of " + named);
        }
        // Relocation numbers have a meaning of their own on each machine. The ones below are those
        // of x86-64, so on other machines the tests above are all that is done.
        if (machine_ != machineX86_64)
            return;
        constexpr std::uint64_t absolute = 1, globalData = 6, jumpSlot = 7, relative = 8,
                                indirectRelative = 37;
        const auto target = static_cast<std::uint64_t>(addend);
        if (type == globalData || type == jumpSlot)
        {
            // Slots of the global offset table: aligned, and each bound once.
            if (offset % 8 != 0 || !slots_.insert(offset).second)
                fail(named + " binds a slot (" + hex(offset) + ") that is unaligned or bound already");
        }
        // The addend is the address of a function that the loader calls during relocation, so it
        // is held to the same rule as an initialiser.
        if (type == indirectRelative)
            checkCalled(target, named + "'s resolver");
        if (!inLists(offset))
            return;
        // The loader adds the load address to the addend. Addresses here leave the load address
        // out, so the addend is already the target that initialisers() checks.
        if (type == relative || (type == absolute && symbol == 0))
            stored_[offset] = {target};
        else if ((type == absolute || type == globalData || type == jumpSlot) && symbolTable_)
        {
            // A symbol defined here gives its value plus the addend, so 0x1200 with addend 0
            // stores 0x1200. For one defined elsewhere the address cannot be known, and the entry
            // is recorded as relocated but without a value.
            const bool defined = bytes_.read(symbolAt(symbol, layout().symSection), 2) != 0;
            stored_[offset] = {
                defined ? std::optional<std::uint64_t>(word(symbolAt(symbol, layout().symValue)) + target)
                        : std::nullopt};
        }
        else
            stored_[offset] = {std::nullopt};
    }

    // DT_RELR: an address, then bitmaps of the words after it that are relocated too.
    void relativeRelocations(bool textRelocations)
    {
        const std::uint64_t size = tag(dtRelrSize);
        const std::uint64_t width = static_cast<std::uint64_t>(wordSize());
        if (size % width != 0)
            fail("its relative relocations are not a whole number of entries");
        const std::uint64_t start = fileOffset(tag(dtRelr), size, "its relative relocations");
        // The address the next bitmap starts from. An address entry of 0x3000 relocates that word
        // and sets this to 0x3008. A following bitmap 0b1011 has bits 1 and 3 set and so covers
        // 0x3008 and 0x3018, after which this moves on to 0x3200.
        std::uint64_t next = 0;
        for (std::uint64_t i = 0; i < size / width; ++i)
        {
            const std::uint64_t entry = word(start + i * width);
            if ((entry & 1u) == 0)
            {
                // These entries carry neither type nor symbol. They are passed on as type 8
                // without a symbol, which relocation() treats as relative on x86-64, and the
                // addend is the word already stored at the address.
                relocation(entry, 0, 8, static_cast<std::int64_t>(stored(entry)), textRelocations,
                           "relative relocations", i);
                next = entry + width;
                continue;
            }
            // Bit 0 is what marks the entry as a bitmap, so bit 1 stands for the first word: 63
            // words per entry in a 64-bit library, 31 in a 32-bit one.
            for (std::uint64_t bit = 1; bit < 8 * width; ++bit)
                if ((entry >> bit) & 1u)
                {
                    const std::uint64_t at = next + (bit - 1) * width;
                    relocation(at, 0, 8, static_cast<std::int64_t>(stored(at)), textRelocations,
                               "relative relocations", i);
                }
            // Moves past all the words the bitmap could describe, whether their bits are set or
            // not.
            next += (8 * width - 1) * width;
        }
    }

    // The word the file holds at an address of the image (the addend of a DT_RELR relocation).
    std::uint64_t stored(std::uint64_t address) const
    {
        // Memory beyond the file's part starts as zeros, so 0 is the right addend there. For an
        // address outside the segments the 0 does not matter, as relocation() refuses it next.
        const Segment* segment = loadHolding(address, static_cast<std::uint64_t>(wordSize()), true);
        return segment ? word(segment->offset + (address - segment->address)) : 0;
    }

    // Checks the functions run when the library is loaded and unloaded. It must come after
    // relocations(), as the lists are judged by the values the loader will have stored there, not
    // by what the file holds.
    void initialisers() const
    {
        if (has(dtInit))
            checkCalled(tag(dtInit), "its initialiser DT_INIT");
        if (has(dtFini))
            checkCalled(tag(dtFini), "its finaliser DT_FINI");
        const std::uint64_t width = static_cast<std::uint64_t>(wordSize());
        for (const auto& [table, size, what] :
             {std::tuple{dtInitArray, dtInitArraySize, "initialiser list"},
              std::tuple{dtFiniArray, dtFiniArraySize, "finaliser list"},
              std::tuple{dtPreinitArray, dtPreinitArraySize, "pre-initialiser list"}})
        {
            if (!has(table))
                continue;
            if (tag(size) % width != 0)
                fail(std::string("its ") + what + " is not a whole number of entries");
            if (!loadHolding(tag(table), tag(size), true))
                fail(std::string("its ") + what + " lies outside the file's part of its loaded segments");
            // stored_ is filled only for x86-64; on another machine each entry would wrongly be
            // reported as not relocated.
            if (machine_ != machineX86_64)
                continue;
            for (std::uint64_t i = 0; i < tag(size) / width; ++i)
            {
                const std::string entry = std::string("entry ") + decimal(i) + " of its " + what;
                // An entry that nothing relocates would keep an address without the load address
                // added, and the call would go astray.
                const auto found = stored_.find(tag(table) + i * width);
                if (found == stored_.end())
                    fail(entry + " is not relocated");
                // An entry bound to another library's function has no address to test and is
                // accepted.
                if (found->second.address)
                    checkCalled(*found->second.address, entry);
            }
        }
    }

    const LibraryBytes& file_;
    Reader bytes_;
    // Points to one of the two constant tables above; run() chooses it from the class byte.
    const ElfLayout* layout_ = &elf64;
    std::uint16_t machine_ = 0;
    // In ascending order and without overlap, as programHeaders() insists.
    std::vector<Segment> loads_;
    std::optional<Segment> dynamic_, tls_;
    // Image addresses gathered in sectionHeaders(); they are consulted only while hasSymbolTable_
    // is set.
    std::set<std::uint64_t> functionStarts_;
    bool hasSymbolTable_ = false;
    std::optional<std::uint64_t> dynamicSymbolSection_;
    std::map<std::uint64_t, std::uint64_t> tags_;
    std::vector<std::uint64_t> needed_;
    std::set<std::string> neededNames_;
    // File offset and byte length of the dynamic string table, valid once strings() has found one.
    std::uint64_t strings_ = 0, stringSize_ = 0;
    // Stays empty if neither a hash table nor a dynamic symbol section gives a count. While
    // symbolsExact_ is false, the count is only a lower bound.
    std::optional<std::uint64_t> symbols_;
    bool symbolsExact_ = false;
    // The file offset of the dynamic symbol table. It is set only together with a count, so code
    // that finds it set may use symbols_ as well.
    std::optional<std::uint64_t> symbolTable_;
    // Image address and byte length of each initialiser and finaliser list that is present.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lists_;
    // Keyed by the image address of the list entry. No key means no relocation touches it, while a
    // key without a value means the target lies in another library.
    std::map<std::uint64_t, Stored> stored_;
    std::set<std::uint64_t> slots_;
};

// ------------------------------------------------------------------------------------------------
// PE

struct Section
{
    // `address` counts from the start of the image, not from its preferred base. `fileSize` is cut
    // to the memory size, so it never reaches past the section's own memory.
    std::uint64_t address, memorySize, offset, fileSize;
    std::uint32_t characteristics;
};

// Checks one PE library. run() reads the headers and sections into the members, and the directory
// checks after it use them to translate addresses.
class PeCheck
{
public:
    explicit PeCheck(const LibraryBytes& file) : bytes_(file, false) {}

    void run()
    {
        // The 64 bytes are the DOS header, whose last field, at 0x3c, tells where the PE header
        // is.
        if (bytes_.size() < 64 || bytes_.byte(0) != 'M' || bytes_.byte(1) != 'Z')
            fail("it is not a PE file");
        const std::uint64_t peHeader = bytes_.read(0x3c, 4);
        // The signature takes 4 bytes and the file header behind it 20, so the fields read up to
        // the optional header are covered by this one test.
        if (!bytes_.holds(peHeader, 24))
            fail("its PE header lies past the end of the file (" + decimal(bytes_.size()) + " bytes)");
        if (bytes_.read(peHeader, 4) != 0x4550)
            fail("it has no PE signature");
        const std::uint64_t sectionCount = bytes_.read(peHeader + 6, 2);
        // The loader ignores the symbol table at the end of the file, but a file cut short loses it
        // first, so checking it refuses every truncated copy rather than most of them.
        const std::uint64_t symbolTable = bytes_.read(peHeader + 12, 4);
        const std::uint64_t symbolCount = bytes_.read(peHeader + 16, 4);
        if (symbolTable != 0)
        {
            constexpr std::uint64_t symbolSize = 18;
            // The string table follows the symbols directly: 10 symbols at byte 1000 put it at
            // 1180. Its first 4 bytes give its length, themselves included, which is why they are
            // tested before they are read.
            const std::uint64_t stringTable = symbolTable + symbolCount * symbolSize;
            if (!bytes_.holds(stringTable, 4) || !bytes_.holds(stringTable, bytes_.read(stringTable, 4)))
                fail("its symbol table lies past the end of the file (" + decimal(bytes_.size()) + " bytes)");
        }
        const std::uint64_t optionalHeaderSize = bytes_.read(peHeader + 20, 2);
        const std::uint64_t optionalHeader = peHeader + 24;
        // The least size, 64, covers the fixed fields read below, the last of which is the header
        // size at bytes 60 to 63.
        if (optionalHeaderSize < 64 || !bytes_.holds(optionalHeader, optionalHeaderSize))
            fail("its optional header lies past the end of the file (" + decimal(bytes_.size()) + " bytes)");
        const std::uint64_t magic = bytes_.read(optionalHeader, 2);
        if (magic != 0x10b && magic != 0x20b)
            fail("its optional header is of an unknown kind (" + hex(magic) + ")");
        // Must be known before the image base, the data directories and pointer-sized fields are
        // read, since their place or width depends on it.
        wide_ = magic == 0x20b;
        headersSize_ = bytes_.read(optionalHeader + 60, 4);
        if (headersSize_ > bytes_.size())
            fail("its headers (" + decimal(headersSize_) + " bytes) are longer than the file (" +
                 decimal(bytes_.size()) + " bytes)");
        if (sectionCount == 0)
            fail("it has no sections");
        constexpr std::uint64_t sectionHeaderSize = 40;
        // The section table starts after the optional header's stated size, not after the part of
        // it that is understood here.
        const std::uint64_t sectionTable = optionalHeader + optionalHeaderSize;
        if (!bytes_.holds(sectionTable, sectionCount * sectionHeaderSize))
            fail("its section table lies past the end of the file (" + decimal(bytes_.size()) + " bytes)");
        imageSize_ = bytes_.read(optionalHeader + 56, 4);
        // The wide form has an 8-byte base at 24; the narrow one has another field there and a
        // 4-byte base at 28.
        imageBase_ = wide_ ? bytes_.read(optionalHeader + 24, 8) : bytes_.read(optionalHeader + 28, 4);
        for (std::uint64_t i = 0; i < sectionCount; ++i)
        {
            const std::uint64_t entry = sectionTable + i * sectionHeaderSize;
            const std::uint64_t virtualSize = bytes_.read(entry + 8, 4);
            const std::uint64_t address = bytes_.read(entry + 12, 4);
            const std::uint64_t rawSize = bytes_.read(entry + 16, 4);
            const std::uint64_t rawOffset = bytes_.read(entry + 20, 4);
            const auto characteristics = static_cast<std::uint32_t>(bytes_.read(entry + 36, 4));
            if (rawSize != 0 && !bytes_.holds(rawOffset, rawSize))
                fail("section " + decimal(i) + " (bytes " + decimal(rawOffset) + " to " +
                     decimal(rawOffset + rawSize) + ") lies past the end of the file (" +
                     decimal(bytes_.size()) + " bytes)");
            // A virtual size of 0 means that the size in the file is also the size in memory.
            const std::uint64_t memorySize = virtualSize != 0 ? virtualSize : rawSize;
            if (!inside(address, memorySize, 0, imageSize_))
                fail("section " + decimal(i) + " lies outside its image (" + decimal(imageSize_) + " bytes)");
            // Sections must ascend in the image. A gap is allowed, so this does not ask for one to
            // start where the last ended.
            if (!sections_.empty() && address < sections_.back().address + sections_.back().memorySize)
                fail("section " + decimal(i) + " overlaps or precedes the one before it");
            // The size in the file is rounded up to whole blocks and can exceed the memory size:
            // with 0x600 bytes in the file and 0x512 in memory, only 0x512 count as the section's.
            sections_.push_back(
                {address, memorySize, rawOffset, std::min(rawSize, memorySize), characteristics});
        }

        const std::uint64_t entryPoint = bytes_.read(optionalHeader + 16, 4);
        // An entry point of 0 means that the library has none, which is allowed.
        if (entryPoint != 0 && !executable(entryPoint))
            fail("its entry point (" + hex(entryPoint) + ") is not in an executable section");

        // The number of directories comes after fields that are wider in the 64-bit form, hence
        // its two places. Both it and the table after it must fit in the optional header's stated
        // size, or they would be read from the section table.
        const std::uint64_t countField = optionalHeader + (wide_ ? 108 : 92);
        const std::uint64_t directories = countField + 4;
        if (!inside(countField, 4, optionalHeader, optionalHeaderSize))
            fail("its optional header is too short for its data directories");
        const std::uint64_t directoryCount = bytes_.read(countField, 4);
        if (directoryCount > 16 ||
            !inside(directories, 8 * directoryCount, optionalHeader, optionalHeaderSize))
            fail("its data directories do not fit in its optional header");
        // A directory beyond the stated count reads as address 0 and size 0, just like one that is
        // present but empty, and the checks below skip both.
        const auto directory = [&](std::uint64_t n) -> std::pair<std::uint64_t, std::uint64_t>
        {
            if (n >= directoryCount)
                return {0, 0};
            return {bytes_.read(directories + 8 * n, 4), bytes_.read(directories + 8 * n + 4, 4)};
        };
        constexpr std::uint64_t certificates = 4; // the only directory given as a file offset
        for (std::uint64_t n = 0; n < directoryCount; ++n)
        {
            const auto [address, size] = directory(n);
            if (n != certificates && address != 0 && !inside(address, size, 0, imageSize_))
                fail("its data directory " + decimal(n) + " lies outside its image");
        }
        // The directory numbers are fixed by the format: 0 exports, 1 imports, 5 base relocations,
        // 9 thread-local storage. These calls come last because they need the sections, the image
        // size and the image base.
        exports(directory(0));
        imports(directory(1));
        baseRelocations(directory(5));
        threadLocalStorage(directory(9));
    }

private:
    int addressWidth() const { return wide_ ? 8 : 4; }

    // The section holding [address, address + length) in its part read from the file; the headers
    // count as one.
    std::optional<std::uint64_t> fileOffsetOf(std::uint64_t address, std::uint64_t length) const
    {
        // The headers are mapped unchanged at the start of the image, so an address inside them is
        // its own file offset. In a section at address 0x2000 and file offset 0x600, address
        // 0x2010 becomes 0x610.
        if (inside(address, length, 0, headersSize_))
            return address;
        for (const auto& section : sections_)
            if (inside(address, length, section.address, section.fileSize))
                return section.offset + (address - section.address);
        return std::nullopt;
    }

    std::uint64_t fileOffset(std::uint64_t address, std::uint64_t length, const std::string& what) const
    {
        const auto offset = fileOffsetOf(address, length);
        if (!offset)
            fail(what + " (address " + hex(address) + ", " + decimal(length) +
                 " bytes) lies outside the file's part of its sections");
        return *offset;
    }

    bool executable(std::uint64_t address) const
    {
        // Either flag is enough. As in the ELF check, only bytes that come from the file count,
        // and the headers never do.
        constexpr std::uint32_t code = 0x20, execute = 0x20000000;
        for (const auto& section : sections_)
            if (inside(address, 1, section.address, section.fileSize))
                return (section.characteristics & (code | execute)) != 0;
        return false;
    }

    // A NUL-terminated printable name at an address of the image, inside the file.
    std::string name(std::uint64_t address, const std::string& what) const
    {
        const auto offset = fileOffsetOf(address, 1);
        if (!offset)
            fail(what + " (address " + hex(address) + ") lies outside the file's part of its sections");
        // The name ends inside the section it starts in.
        std::uint64_t limit = headersSize_;
        // `limit` is a file offset, as is the start. If no section matches, the name was found in
        // the headers and must end within them.
        for (const auto& section : sections_)
            if (inside(address, 1, section.address, section.fileSize))
                limit = section.offset + section.fileSize;
        return bytes_.name(*offset, limit, what);
    }

    // Checks the export directory: three tables found through a 40-byte record. The name and
    // ordinal tables run in parallel, while the function table has its own length.
    void exports(std::pair<std::uint64_t, std::uint64_t> directory) const
    {
        const auto [address, size] = directory;
        if (address == 0)
            return;
        const std::uint64_t at = fileOffset(address, 40, "its export directory");
        name(bytes_.read(at + 12, 4), "its export directory's library name");
        const std::uint64_t functions = bytes_.read(at + 20, 4);
        const std::uint64_t names = bytes_.read(at + 24, 4);
        const std::uint64_t functionTable =
            fileOffset(bytes_.read(at + 28, 4), 4 * functions, "its exported functions");
        const std::uint64_t nameTable = fileOffset(bytes_.read(at + 32, 4), 4 * names, "its exported names");
        const std::uint64_t ordinalTable =
            fileOffset(bytes_.read(at + 36, 4), 2 * names, "its exported names' ordinals");
        for (std::uint64_t n = 0; n < names; ++n)
        {
            name(bytes_.read(nameTable + 4 * n, 4), "exported name " + decimal(n));
            // The stored ordinal is a plain index into the function table, without the directory's
            // base added, so it is compared with the number of functions directly.
            if (bytes_.read(ordinalTable + 2 * n, 2) >= functions)
                fail("exported name " + decimal(n) + " names a function the export table does not hold");
        }
        for (std::uint64_t n = 0; n < functions; ++n)
        {
            const std::uint64_t function = bytes_.read(functionTable + 4 * n, 4);
            // A zero marks a number in the range that exports nothing.
            if (function == 0)
                continue;
            // An address inside the export directory itself is not code but the text of a
            // forwarder, naming a function in another library, so it is checked as a name.
            if (inside(function, 1, address, size))
                name(function, "the forwarder of exported function " + decimal(n));
            else if (!inside(function, 1, 0, imageSize_))
                fail("exported function " + decimal(n) + " (" + hex(function) + ") lies outside its image");
        }
    }

    // Walks the imported libraries and, for each, two parallel lists: the names to look up and the
    // slots the loader writes the addresses into.
    void imports(std::pair<std::uint64_t, std::uint64_t> directory) const
    {
        const std::uint64_t address = directory.first;
        if (address == 0)
            return;
        const std::uint64_t width = static_cast<std::uint64_t>(addressWidth());
        // The top bit of an entry, bit 63 or bit 31, says that the function is imported by number
        // and has no name to check.
        const std::uint64_t ordinalFlag = std::uint64_t{1} << (8 * width - 1);
        // No count is stored, so the walk ends at an empty record; a directory without one is
        // refused once fileOffset() runs out of section.
        for (std::uint64_t n = 0;; ++n)
        {
            const std::uint64_t at = fileOffset(address + 20 * n, 20, "its import directory");
            const std::uint64_t lookup = bytes_.read(at, 4);
            const std::uint64_t library = bytes_.read(at + 12, 4);
            const std::uint64_t slots = bytes_.read(at + 16, 4);
            if (library == 0 || slots == 0)
            {
                // The loader stops at the first entry without a name or slots: anything else in it
                // would be imports that are never bound.
                if (lookup != 0 || library != 0 || slots != 0 || bytes_.read(at + 4, 8) != 0)
                    fail("import " + decimal(n) + " of its import directory is incomplete");
                return;
            }
            const std::string imported = name(library, "the name of imported library " + decimal(n));
            // The separate lookup list may be missing. The slots then hold the same entries until
            // the loader overwrites them.
            const std::uint64_t names = lookup != 0 ? lookup : slots;
            for (std::uint64_t i = 0;; ++i)
            {
                const std::string what = "import " + decimal(i) + " from " + imported;
                const std::uint64_t entry =
                    bytes_.read(fileOffset(names + width * i, width, what), addressWidth());
                // The slot is tested before the end of the list is recognised, so the slots must
                // have room for the closing zero as well.
                fileOffset(slots + width * i, width, "the slot of " + what);
                if (entry == 0)
                    break;
                if ((entry & ordinalFlag) != 0)
                    continue;
                const std::uint64_t byName = entry & 0x7fffffffu;
                // A name is preceded by a 2-byte hint: an entry of 0x3000 has its hint there and
                // its name at 0x3002.
                fileOffset(byName, 2, what);
                name(byName + 2, "the name of " + what);
            }
        }
    }

    void baseRelocations(std::pair<std::uint64_t, std::uint64_t> directory) const
    {
        const auto [address, size] = directory;
        if (address == 0 || size == 0)
            return;
        const std::uint64_t start = fileOffset(address, size, "its base relocations");
        // `at` counts bytes from the start of the table and moves from block to block. It stays at
        // or below `size`, so size - at does not wrap.
        for (std::uint64_t at = 0; at < size;)
        {
            if (size - at < 8)
                fail("its base relocations end inside a block header");
            const std::uint64_t page = bytes_.read(start + at, 4);
            const std::uint64_t blockSize = bytes_.read(start + at + 4, 4);
            // The size includes the 8-byte header, so anything smaller is wrong, and a size of 0
            // would keep the loop in place for ever.
            if (blockSize < 8 || blockSize % 2 != 0 || blockSize > size - at)
                fail("a block of its base relocations has a bad size (" + decimal(blockSize) + ")");
            for (std::uint64_t e = 8; e < blockSize; e += 2)
            {
                const std::uint64_t entry = bytes_.read(start + at + e, 2);
                // The top four bits are the type, the low twelve the place in the page. For page
                // 0x3000 the entry 0xa010 is type 10 at 0x3010, which changes 8 bytes.
                const std::uint64_t type = entry >> 12;
                constexpr std::uint64_t padding = 0, highLow = 3, dir64 = 10;
                // Padding entries fill a block up to its alignment and change nothing, so their
                // offset is not checked.
                if (type == padding)
                    continue;
                if (type != highLow && type != dir64)
                    fail("a base relocation is of an unknown type (" + decimal(type) + ")");
                const std::uint64_t target = page + (entry & 0xfffu);
                if (!inside(target, type == dir64 ? 8 : 4, 0, imageSize_))
                    fail("a base relocation writes outside its image (at " + hex(target) + ")");
            }
            at += blockSize;
        }
    }

    void threadLocalStorage(std::pair<std::uint64_t, std::uint64_t> directory) const
    {
        const std::uint64_t address = directory.first;
        if (address == 0)
            return;
        const int width = addressWidth();
        const std::uint64_t w = static_cast<std::uint64_t>(width);
        // The directory is four pointers and two 4-byte fields: 40 bytes in the wide form, 24 in
        // the narrow one.
        const std::uint64_t at = fileOffset(address, 4 * w + 8, "its thread-local storage directory");
        // This directory holds full addresses that include the preferred base, unlike the other
        // tables read here. With base 0x180000000, 0x180004000 becomes 0x4000. The base is
        // compared first so that the subtraction cannot wrap.
        const auto relative = [&](std::uint64_t virtualAddress, std::uint64_t length, const std::string& what)
        {
            if (virtualAddress < imageBase_ || !inside(virtualAddress - imageBase_, length, 0, imageSize_))
                fail(what + " (" + hex(virtualAddress) + ") lies outside its image");
            return virtualAddress - imageBase_;
        };
        const std::uint64_t dataStart = bytes_.read(at, width);
        const std::uint64_t dataEnd = bytes_.read(at + w, width);
        if (dataStart != 0 || dataEnd != 0)
        {
            // Keeps the length computed below from wrapping.
            if (dataEnd < dataStart)
                fail("its thread-local data ends before it starts");
            // The initial data is copied for each thread and must be in the file as a whole, while
            // the index after it is a variable the loader writes and only has to lie in the image.
            fileOffset(relative(dataStart, dataEnd - dataStart, "its thread-local data"), dataEnd - dataStart,
                       "its thread-local data");
        }
        const std::uint64_t index = bytes_.read(at + 2 * w, width);
        if (index != 0)
            relative(index, 4, "its thread-local index");
        const std::uint64_t callbacks = bytes_.read(at + 3 * w, width);
        if (callbacks == 0)
            return;
        const std::uint64_t list = relative(callbacks, w, "its thread-local callbacks");
        // A list of addresses that a zero ends. It has no stored length, so one without its zero
        // is refused where the section's bytes from the file stop.
        for (std::uint64_t n = 0;; ++n)
        {
            const std::uint64_t callback =
                bytes_.read(fileOffset(list + n * w, w, "its thread-local callbacks"), width);
            if (callback == 0)
                return;
            const std::string what = "thread-local callback " + decimal(n);
            // The loader calls these as threads and the process start and end, so each must point
            // into code.
            if (!executable(relative(callback, 1, what)))
                fail(what + " (" + hex(callback) + ") is not in an executable section");
        }
    }

    Reader bytes_;
    bool wide_ = true;
    std::uint64_t headersSize_ = 0, imageSize_ = 0, imageBase_ = 0;
    std::vector<Section> sections_;
};

// Runs one checker on a fresh object and turns a refusal into a return value. Only Problem is
// caught: an Error from reading the file, or a failed allocation, goes on to the caller, since it
// says nothing about the library's contents.
template <class Check>
std::optional<std::string> problemOf(const LibraryBytes& file)
{
    try
    {
        Check check(file);
        check.run();
        return std::nullopt;
    }
    catch (const Problem& problem)
    {
        return problem.reason;
    }
}

} // namespace

// Gives the reason for refusing the library, or nothing if the check found none. `file` is used
// only during the call.
std::optional<std::string> elfLibraryProblem(const LibraryBytes& file)
{
    return problemOf<ElfCheck>(file);
}

std::optional<std::string> peLibraryProblem(const LibraryBytes& file)
{
    return problemOf<PeCheck>(file);
}

std::optional<std::string> elfLibraryProblem(std::span<const std::uint8_t> file)
{
    // The temporary lives until the call returns, and the result is a string of its own, so
    // nothing refers to the caller's bytes afterwards.
    return elfLibraryProblem(SpanBytes(file));
}

std::optional<std::string> peLibraryProblem(std::span<const std::uint8_t> file)
{
    return peLibraryProblem(SpanBytes(file));
}

// Returns normally if the library passes and throws an Error naming the path if it does not,
// whether the size, the reading or the contents are at fault.
void checkLibraryFile(const std::filesystem::path& path)
{
    // Builds the Error without throwing it, so the throw stays visible where it happens.
    const auto invalid = [&](const std::string& reason)
    { return Error(path.string() + " is not a valid library: " + reason); };

    std::error_code error;
    // The form with an error code does not throw, so a missing file is reported in the same words
    // as other refusals rather than as a filesystem error.
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        throw invalid("its size cannot be read (" + error.message() + ")");
    // Tested before the file is opened. A file of exactly the maximum size is still accepted.
    if (size > maximumLibraryBytes)
        throw invalid("it is larger than " + std::to_string(maximumLibraryBytes / (1024 * 1024)) + " MB");

    const FileBytes file(path, size);
#ifdef _WIN32
    // Only the format that the platform's own loader takes is checked, so an ELF library is
    // refused on Windows and a PE one elsewhere.
    const auto problem = peLibraryProblem(file);
#else
    const auto problem = elfLibraryProblem(file);
#endif
    if (problem)
        throw invalid(*problem);
}

} // namespace semhost
