// Check 10: a pack shows the host one symbol, and neither loading it nor using its modules changes the
// process's locale or floating-point control words.
#include "semhost/audio_host.h"
#include "semhost/error.h"
#include "semhost/gui_host.h"
#include "validate_internal.h"

#include <clocale>
#include <fstream>
#include <locale>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
// Where this is not defined, mxcsr keeps its zero in each snapshot, so comparing two never reports
// it.
#define SEMHOST_HAVE_MXCSR 1
#endif

namespace semhost::validate
{

// Reads without changing anything, so two snapshots can bracket the code under test. The
// floating-point words belong to the calling thread, so both must be taken on the thread that runs
// that code.
ProcessState captureProcessState()
{
    ProcessState state;
    // A null locale asks without setting. The C library owns the returned text and may overwrite
    // it at a later setlocale call, hence the copy.
    const char* name = std::setlocale(LC_ALL, nullptr);
    state.cLocale = name ? name : "";
    // The C++ global locale is separate: setlocale leaves it alone, so it needs its own look.
    state.cppLocale = std::locale().name();
#ifdef SEMHOST_HAVE_MXCSR
    // The control bits only: the low six are sticky exception flags, which any float operation may set.
    state.mxcsr = _mm_getcsr() & ~0x3Fu;
#endif
#if defined(__x86_64__) || defined(__i386__)
    std::uint16_t word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    state.x87 = word;
#endif
    return state;
}

namespace
{

// Drops leading zeros, but the last digit is written even when zero: 0 gives 0x0 and 0x1f80 gives
// 0x1f80.
std::string hex(std::uint32_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4)
    {
        const auto digit = (value >> shift) & 0xFu;
        started = started || digit != 0 || shift == 0;
        if (started)
            text += digits[digit];
    }
    return text;
}

} // namespace

std::string compareProcessState(const ProcessState& before, const ProcessState& after)
{
    std::string changes;
    const auto note = [&](const std::string& change) { changes += (changes.empty() ? "" : "; ") + change; };
    if (before.cLocale != after.cLocale)
        note("the C locale changed from \"" + before.cLocale + "\" to \"" + after.cLocale + "\"");
    if (before.cppLocale != after.cppLocale)
        note("the global C++ locale changed from \"" + before.cppLocale + "\" to \"" + after.cppLocale +
             "\"");
    if (before.mxcsr != after.mxcsr)
        note("the SSE control word changed from " + hex(before.mxcsr) + " to " + hex(after.mxcsr));
    if (before.x87 != after.x87)
        note("the x87 control word changed from " + hex(before.x87) + " to " + hex(after.x87));
    return changes;
}

namespace
{

// A little-endian view of the file that checks bounds on each access, since the offsets come from
// the file itself. It borrows the bytes, which must outlive it.
class Reader
{
public:
    explicit Reader(std::span<const std::uint8_t> file) : file_(file) {}
    bool holds(std::uint64_t offset, std::uint64_t length) const
    {
        // The first test keeps the subtraction from wrapping, and no sum is formed that could
        // overflow. In a 100-byte file, offset 96 with length 4 holds and offset 97 does not.
        return offset <= file_.size() && length <= file_.size() - offset;
    }
    std::uint64_t read(std::uint64_t offset, int width) const
    {
        if (!holds(offset, static_cast<std::uint64_t>(width)))
            throw Error("the library's tables point past the end of the file");
        std::uint64_t value = 0;
        // Lowest byte first whatever the host's own order, so 50 45 00 00 (hex) reads as 0x4550.
        // The cast before the shift matters: a 32-bit int could not be shifted by 32 or more.
        for (int i = 0; i < width; ++i)
            value |= static_cast<std::uint64_t>(file_[static_cast<std::size_t>(offset) + i]) << (8 * i);
        return value;
    }
    std::string text(std::uint64_t offset) const
    {
        std::string name;
        // Ends quietly at a zero byte, the end of the file or 4096 characters; an offset past the
        // end gives an empty name, where read would throw.
        while (holds(offset, 1) && file_[static_cast<std::size_t>(offset)] != 0 && name.size() < 4096)
            name += static_cast<char>(file_[static_cast<std::size_t>(offset++)]);
        return name;
    }
    std::size_t size() const { return file_.size(); }

private:
    std::span<const std::uint8_t> file_;
};

std::vector<std::string> elfExports(const Reader& file)
{
    // 64-bit little-endian only: the packs' own format.
    if (file.read(4, 1) != 2 || file.read(5, 1) != 1)
        throw Error("only 64-bit little-endian ELF libraries are read");
    const auto sections = file.read(40, 8);
    const auto entrySize = file.read(58, 2);
    const auto count = file.read(60, 2);
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const auto header = sections + i * entrySize;
        constexpr std::uint64_t dynamicSymbols = 11;
        if (file.read(header + 4, 4) != dynamicSymbols)
            continue;
        const auto offset = file.read(header + 24, 8);
        const auto size = file.read(header + 32, 8);
        // The linked section holds the names; its own file offset stands 24 bytes into its header.
        // With the table at 1000, 64-byte entries and link 3, that is read at 1216.
        const auto link = file.read(header + 40, 4);
        const auto symbolSize = file.read(header + 56, 8);
        const auto stringTable = file.read(sections + link * entrySize + 24, 8);
        // A zero step would keep the loop below from ever advancing.
        if (symbolSize == 0)
            throw Error("the dynamic symbol table has entries of no size");
        for (std::uint64_t at = offset; at + symbolSize <= offset + size; at += symbolSize)
        {
            const auto info = file.read(at + 4, 1);
            // The high four bits are the binding: 0x12 gives 1, global; 2 is weak. Section index 0
            // marks a symbol the library imports.
            const auto binding = info >> 4;
            const auto sectionIndex = file.read(at + 6, 2);
            // Defined global or weak symbols are what the library offers.
            if (sectionIndex == 0 || (binding != 1 && binding != 2))
                continue;
            names.push_back(file.text(stringTable + file.read(at, 4)));
        }
    }
    return names;
}

std::vector<std::string> peExports(const Reader& file)
{
    const auto header = file.read(0x3c, 4);
    if (file.read(header, 4) != 0x4550)
        throw Error("no PE signature");
    const auto sectionCount = file.read(header + 6, 2);
    const auto optionalSize = file.read(header + 20, 2);
    const auto optional = header + 24;
    const auto magic = file.read(optional, 2);
    // The data directories follow a part that is 112 bytes long in the 64-bit format (0x20b) and
    // 96 in the 32-bit one; the export table's entry is the first.
    const auto directories = optional + (magic == 0x20b ? 112 : 96);
    const auto exportRva = file.read(directories, 4);
    if (exportRva == 0)
        return {};
    const auto sectionTable = optional + optionalSize;
    // The tables hold addresses in the loaded image, not file offsets. With a section loaded at
    // 0x2000 and stored at 0x800, address 0x2010 becomes 0x810.
    const auto toOffset = [&](std::uint64_t rva) -> std::uint64_t
    {
        for (std::uint64_t i = 0; i < sectionCount; ++i)
        {
            const auto entry = sectionTable + i * 40;
            const auto virtualAddress = file.read(entry + 12, 4);
            const auto virtualSize = std::max(file.read(entry + 8, 4), file.read(entry + 16, 4));
            if (rva >= virtualAddress && rva < virtualAddress + virtualSize)
                return rva - virtualAddress + file.read(entry + 20, 4);
        }
        throw Error("an export table address lies in no section");
    };
    const auto table = toOffset(exportRva);
    const auto functions = file.read(table + 20, 4);
    const auto namedCount = file.read(table + 24, 4);
    const auto namesAt = file.read(table + 32, 4);
    const auto ordinalsAt = file.read(table + 36, 4);
    std::vector<std::string> names;
    // Marks the function slots that have a name. The cap keeps a damaged count from asking for a
    // huge allocation; 16-bit ordinals cannot reach past it anyway.
    std::vector<bool> named(static_cast<std::size_t>(std::min<std::uint64_t>(functions, 65536)), false);
    for (std::uint64_t i = 0; i < namedCount && i < 65536; ++i)
    {
        names.push_back(file.text(toOffset(file.read(toOffset(namesAt) + 4 * i, 4))));
        const auto ordinal = file.read(toOffset(ordinalsAt) + 2 * i, 2);
        if (ordinal < named.size())
            named[static_cast<std::size_t>(ordinal)] = true;
    }
    // Three functions with names for slots 0 and 2 add #1, so a nameless export also counts
    // against the pack.
    for (std::size_t ordinal = 0; ordinal < named.size(); ++ordinal)
        if (!named[ordinal])
            names.push_back("#" + std::to_string(ordinal));
    return names;
}

} // namespace

std::vector<std::string> exportedSymbols(std::span<const std::uint8_t> bytes)
{
    const Reader file(bytes);
    if (bytes.size() >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F')
        return elfExports(file);
    // 64 bytes just cover the four-byte field at 0x3c that leads to the PE header.
    if (bytes.size() >= 64 && bytes[0] == 'M' && bytes[1] == 'Z')
        return peExports(file);
    throw Error("neither an ELF nor a PE library");
}

void checkHygiene(const ModuleContext& context)
{
    // Every problem, not just the first: a pack with an extra export may change the float mode too.
    std::string problems;
    const auto problem = [&](const std::string& text) { problems += (problems.empty() ? "" : "; ") + text; };

    // A file that cannot be opened gives no bytes; exportedSymbols then throws, and it is reported
    // below like any unreadable library.
    std::ifstream stream(context.pack.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                                          std::istreambuf_iterator<char>());
    try
    {
        const auto exports = exportedSymbols(bytes);
        if (exports.size() != 1 || exports.front() != "MP_GetFactory")
        {
            std::string listed;
            for (const auto& name : exports)
                listed += (listed.empty() ? "" : " ") + name;
            problem("the pack exports [" + listed + "], not exactly MP_GetFactory");
        }
    }
    catch (const Error& error)
    {
        problem("cannot read the exports of " + context.pack.path().string() + ": " + error.what());
    }

    if (const auto changed = compareProcessState(context.beforeLoad, context.afterLoad); !changed.empty())
        problem("loading the pack: " + changed);

    // A fresh snapshot, so that a change made by loading is not blamed on the module a second
    // time.
    const auto before = captureProcessState();
    if (context.module.subtype == gmpi::MP_SUB_TYPE_AUDIO)
    {
        // The session lives only in this block, so its destructor has run before the state is
        // captured again.
        AudioSession session(context.pack, context.module.identifier);
        session.scheduleDefaults();
        session.processBlock(64);
        session.processBlock(64);
    }
    else
    {
        GuiSession session(context.pack, context.module.identifier);
        for (const auto& pin : context.module.pins)
            session.setPin(pin.index, pin.defaultValue);
        session.initialize();
        for (const auto& pin : context.module.pins)
            session.notifyPin(pin.index);
    }
    if (const auto changed = compareProcessState(before, captureProcessState()); !changed.empty())
        problem("creating, running and destroying the module: " + changed);
    if (!problems.empty())
        throw Failure{problems};
}

} // namespace semhost::validate
