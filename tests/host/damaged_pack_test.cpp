// The real DSP pack with one field of its headers or of a table they point at damaged, each refused
// with the library check's message before the system loader maps it: in the native build the ELF
// pack, in the Windows build (under Wine) the PE pack. The fields are found here with a reader of our
// own, not the check's.
#include "host_test_support.h"
#include "library_check.h"

#include "semhost/error.h"
#include "semhost/pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// A pack that cannot be opened gives an empty vector instead of an error, and the size check in
// the damage test then stops on it.
Bytes readPack()
{
    // Without binary mode the Windows build would turn CR LF pairs into LF and so shift the
    // offsets that the headers give.
    std::ifstream in(hosttest::binDir() / "OrvexDSPModules.sem", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian number of `width` bytes, at most 8, whatever the byte order or alignment
// of the machine: the bytes 34 12 read with width 2 give 0x1234. Reading past the end throws from
// `at`, so a wrong offset ends the test instead of yielding a stray value.
std::uint64_t get(const Bytes& b, std::uint64_t at, int width)
{
    std::uint64_t value = 0;
    // Each byte is widened to 64 bits before it is shifted; as an int, a shift by 32 or more would
    // be undefined.
    for (int i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(b.at(static_cast<std::size_t>(at) + i)) << (8 * i);
    return value;
}

// The counterpart of `get`: the low `width` bytes of `value` are written in place, higher bits are
// dropped, and the size of the file stays as it was.
void put(Bytes& b, std::uint64_t at, int width, std::uint64_t value)
{
    for (int i = 0; i < width; ++i)
        b.at(static_cast<std::size_t>(at) + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Writes the bytes out as a pack of their own and tries to load it, giving the error's text. A
// pack that loads after all gives "(loaded)", which holds neither of the texts the damage test
// looks for, so that test fails. An exception of another type is not caught here and fails the
// test too.
std::string loadError(const Bytes& bytes, const std::string& name)
{
    const auto dir = hosttest::scratchDir("damaged-packs");
    const auto path = dir / (name + ".sem");
    hosttest::writeFile(path, std::string(bytes.begin(), bytes.end()));
    // The damaged copy gets the real pack's description beside it under its own base name, so that
    // the library is the one thing that differs from the real pack. Overwriting lets a copy left
    // in the directory be replaced instead of throwing.
    std::filesystem::copy_file(hosttest::binDir() / "OrvexDSPModules.json", dir / (name + ".json"),
                               std::filesystem::copy_options::overwrite_existing);
    try
    {
        semhost::Pack pack(path);
    }
    catch (const semhost::Error& error)
    {
        return error.what();
    }
    return "(loaded)";
}

// One row of the table. The name serves both as the file name of the damaged pack and as the
// test's name, so it has to be unique and made of letters, digits and underscores.
struct Damage
{
    const char* name;
    // Edits the bytes in place and must change at least one of them; the test asserts that.
    std::function<void(Bytes&)> apply;
    const char* reason; // a part of the check's reason
};

#if !defined(_WIN32)

// The 64-bit little-endian ELF of the native build.
struct Elf
{
    // Refers to the caller's bytes and copies nothing, so a reader made after a `put` sees the
    // damage. The table builds a new one for each lookup.
    const Bytes& b;

    // Gives the file offset of the header itself, not of its segment. `nth` counts from 0 among
    // headers of this type and is lowered only on a match, as `&&` stops before it otherwise: with
    // 1, the first match lowers it to 0 and the second is returned.
    std::uint64_t programHeader(std::uint32_t type, int nth = 0) const
    {
        // In the 64-bit ELF header the offset of the program header table stands at 32 and the
        // number of entries at 56; that each entry is 56 bytes long as well is a coincidence.
        const std::uint64_t table = get(b, 32, 8);
        for (std::uint64_t i = 0; i < get(b, 56, 2); ++i)
            if (get(b, table + 56 * i, 4) == type && nth-- == 0)
                return table + 56 * i;
        throw std::runtime_error("no such program header");
    }
    // Turns an address in the loaded image into a file offset through the loaded segments (type
    // 1). For a segment at address 0x2000 whose bytes start at file offset 0x1000, address 0x2010
    // gives 0x1010. The size compared is the one in the file, so an address in a segment's
    // zero-filled tail is not found.
    std::uint64_t offsetOf(std::uint64_t address) const
    {
        // The loop needs no end condition: `programHeader` throws once the loaded segments run
        // out.
        for (int n = 0;; ++n)
        {
            const std::uint64_t load = programHeader(1, n);
            const std::uint64_t start = get(b, load + 16, 8);
            if (address >= start && address < start + get(b, load + 32, 8))
                return get(b, load + 8, 8) + (address - start);
        }
    }
    // The file offset of the value of the dynamic entry with this tag.
    std::uint64_t dynamic(std::uint64_t tag) const
    {
        const std::uint64_t start = offsetOf(get(b, programHeader(2) + 16, 8));
        // An entry is an 8-byte tag followed by an 8-byte value. The first entry with the tag
        // wins, which for the needed libraries, of which there may be several, means the first one
        // listed.
        for (std::uint64_t at = start;; at += 16)
        {
            if (get(b, at, 8) == tag)
                return at + 8;
            if (get(b, at, 8) == 0)
                throw std::runtime_error("no such dynamic entry");
        }
    }
    // Only for entries whose value is an address. Sizes and the name offsets of needed libraries
    // are read through `dynamic` alone.
    std::uint64_t table(std::uint64_t tag) const { return offsetOf(get(b, dynamic(tag), 8)); }
    // The relocation (of DT_RELA) that writes `address`.
    std::uint64_t relocationOf(std::uint64_t address) const
    {
        // Tags 7 and 8 are the table's address and its size in bytes. Each entry takes 24 bytes:
        // the address written, then the symbol and type, then the addend.
        const std::uint64_t start = table(7);
        for (std::uint64_t at = start; at < start + get(b, dynamic(8), 8); at += 24)
            if (get(b, at, 8) == address)
                return at;
        throw std::runtime_error("no relocation there");
    }
};

constexpr std::uint64_t dtNeeded = 1, dtStrTab = 5, dtSymTab = 6, dtRela = 7, dtRelaSize = 8, dtRelaEntry = 9,
                        dtStrSize = 10, dtInit = 12, dtFini = 13, dtInitArray = 25, dtGnuHash = 0x6ffffef5,
                        dtVerSym = 0x6ffffff0, dtRelaCount = 0x6ffffff9, dtVerNeed = 0x6ffffffe;

// The field's place and its old value are worked out before `put` runs, as its arguments, so a row
// never looks anything up through its own damage.
const Damage damages[] = {
    {"fini_one_byte_into_its_function",
     [](Bytes& b) { put(b, Elf{b}.dynamic(dtFini), 8, get(b, Elf{b}.dynamic(dtFini), 8) + 1); }, "DT_FINI"},
    {"init_far_outside_the_image", [](Bytes& b) { put(b, Elf{b}.dynamic(dtInit), 8, 0x7fff0000); },
     "points outside its loaded segments"},
    {"string_table_longer_than_its_segment",
     [](Bytes& b) { put(b, Elf{b}.dynamic(dtStrSize), 8, 0x1000000); }, "its string table"},
    {"needed_name_past_the_string_table",
     [](Bytes& b) { put(b, Elf{b}.dynamic(dtNeeded), 8, get(b, Elf{b}.dynamic(dtStrSize), 8) + 5); },
     "lies outside its string table"},
    {"needed_name_with_a_control_byte",
     [](Bytes& b) { b.at(Elf{b}.table(dtStrTab) + get(b, Elf{b}.dynamic(dtNeeded), 8) + 2) = 0x01; },
     "control byte"},
    {"gnu_hash_without_buckets", [](Bytes& b) { put(b, Elf{b}.table(dtGnuHash), 4, 0); }, "no buckets"},
    {"gnu_hash_filter_of_three_words", [](Bytes& b) { put(b, Elf{b}.table(dtGnuHash) + 8, 4, 3); },
     "not a power of two"},
    {"relocations_past_their_segment", [](Bytes& b) { put(b, Elf{b}.dynamic(dtRelaSize), 8, 0x100000 * 24); },
     "its relocations"},
    {"relocation_entries_of_another_size", [](Bytes& b) { put(b, Elf{b}.dynamic(dtRelaEntry), 8, 23); },
     "unexpected size"},
    {"relocation_into_the_read_only_headers", [](Bytes& b) { put(b, Elf{b}.table(dtRela), 8, 0x40); },
     "read-only segment"},
    {"relocation_of_a_symbol_it_lacks",
     [](Bytes& b)
     {
         // The size is in bytes, so the last entry starts 24 before the end: with a size of 240 it
         // is at 216.
         const std::uint64_t last = Elf{b}.table(dtRela) + get(b, Elf{b}.dynamic(dtRelaSize), 8) - 24;
         // The symbol's index is the upper half of the 8-byte field at 8, hence 12 in
         // little-endian order; the relocation type in the lower half stays valid.
         put(b, last + 12, 4, 0x7fffff);
     },
     "which its symbol table does not hold"},
    {"more_relative_relocations_counted_than_there_are",
     [](Bytes& b) { put(b, Elf{b}.dynamic(dtRelaCount), 8, get(b, Elf{b}.dynamic(dtRelaSize), 8)); },
     "counts more relative relocations"},
    {"initialiser_list_entry_one_byte_into_its_function",
     [](Bytes& b)
     {
         // The first slot of the list is filled in at load time. The function's address is kept in
         // the relocation's addend, 16 bytes into the entry, so the damage goes there and not into
         // the slot.
         const std::uint64_t at = Elf{b}.relocationOf(get(b, Elf{b}.dynamic(dtInitArray), 8)) + 16;
         put(b, at, 8, get(b, at, 8) + 1);
     },
     "initialiser list"},
    {"symbol_of_a_version_it_does_not_list", [](Bytes& b) { put(b, Elf{b}.table(dtVerSym) + 2, 2, 0x7ff0); },
     "which it does not list"},
    {"version_needs_of_an_unknown_version", [](Bytes& b) { put(b, Elf{b}.table(dtVerNeed), 2, 7); },
     "unknown version"},
    {"version_needs_of_a_library_it_does_not_need",
     [](Bytes& b) { put(b, Elf{b}.table(dtVerNeed) + 4, 4, get(b, Elf{b}.table(dtSymTab) + 24, 4)); },
     "does not name as needed"},
    {"dynamic_section_cut_before_its_end_marker",
     [](Bytes& b)
     {
         const std::uint64_t dynamic = Elf{b}.programHeader(2);
         std::uint64_t entries = 0;
         while (get(b, Elf{b}.offsetOf(get(b, dynamic + 16, 8)) + 16 * entries, 8) != 0)
             ++entries;
         // The segment's size in the file now covers the entries before the marker and no more:
         // with 25 of them it is 400, and the marker at byte 400 falls just outside.
         put(b, dynamic + 32, 8, 16 * entries);
     },
     "no end marker"},
    {"dynamic_section_outside_the_image",
     [](Bytes& b) { put(b, Elf{b}.programHeader(2) + 16, 8, 0x40000000); }, "outside its loaded segments"},
    {"loaded_segments_out_of_order", [](Bytes& b) { put(b, Elf{b}.programHeader(1, 1) + 16, 8, 0); },
     "overlaps or precedes"},
};

#else

// The PE32+ of the Windows build.
struct Pe
{
    const Bytes& b;

    // The field at 0x3c gives the offset of the PE signature; its 4 bytes and the 20 of the file
    // header come before the optional header.
    std::uint64_t optionalHeader() const { return get(b, 0x3c, 4) + 24; }
    std::uint64_t directory(int n) const
    {
        // In PE32+ the directories start 112 bytes into the optional header, each an RVA and a
        // size of 4 bytes: directory 5 is at 152.
        return optionalHeader() + 112 + 8 * static_cast<std::uint64_t>(n);
    }
    std::uint64_t offsetOf(std::uint64_t rva) const
    {
        const std::uint64_t header = get(b, 0x3c, 4);
        const std::uint64_t sections = optionalHeader() + get(b, header + 20, 2);
        for (std::uint64_t i = 0; i < get(b, header + 6, 2); ++i)
        {
            const std::uint64_t entry = sections + 40 * i;
            const std::uint64_t start = get(b, entry + 12, 4);
            // Compared with the section's size in the file, so an RVA that has no bytes behind it
            // throws below.
            if (rva >= start && rva < start + get(b, entry + 16, 4))
                return get(b, entry + 20, 4) + (rva - start);
        }
        throw std::runtime_error("no section there");
    }
    std::uint64_t table(int n) const { return offsetOf(get(b, directory(n), 4)); }
    // The RVA of the first section whose characteristics have none of `without`.
    std::uint64_t sectionWithout(std::uint32_t without) const
    {
        const std::uint64_t header = get(b, 0x3c, 4);
        const std::uint64_t sections = optionalHeader() + get(b, header + 20, 2);
        // Ends at the first match, so the image has to have such a section.
        for (std::uint64_t i = 0;; ++i)
            if ((get(b, sections + 40 * i + 36, 4) & without) == 0)
                return get(b, sections + 40 * i + 12, 4);
    }
};

// Asking for a section with neither flag gives one that is plain data, a wrong target for an entry
// point or a callback.
constexpr std::uint32_t code = 0x20, execute = 0x20000000;

const Damage damages[] = {
    {"entry_point_in_data",
     [](Bytes& b) { put(b, Pe{b}.optionalHeader() + 16, 4, Pe{b}.sectionWithout(code | execute)); },
     "entry point"},
    {"import_directory_outside_the_image", [](Bytes& b) { put(b, Pe{b}.directory(1), 4, 0x7fff0000); },
     "data directory 1"},
    {"imported_library_name_outside_the_file", [](Bytes& b) { put(b, Pe{b}.table(1) + 12, 4, 0x7fff0000); },
     "imported library 0"},
    {"imported_library_name_with_a_control_byte",
     [](Bytes& b) { b.at(Pe{b}.offsetOf(get(b, Pe{b}.table(1) + 12, 4)) + 1) = 0x01; }, "control byte"},
    {"import_descriptor_without_slots", [](Bytes& b) { put(b, Pe{b}.table(1) + 16, 4, 0); }, "incomplete"},
    {"exported_names_outside_the_file", [](Bytes& b) { put(b, Pe{b}.table(0) + 32, 4, 0x7fff0000); },
     "exported names"},
    {"exported_name_of_a_missing_function",
     [](Bytes& b) { put(b, Pe{b}.offsetOf(get(b, Pe{b}.table(0) + 36, 4)), 2, 0x7fff); },
     "export table does not hold"},
    {"base_relocation_block_of_a_bad_size", [](Bytes& b) { put(b, Pe{b}.table(5) + 4, 4, 3); }, "bad size"},
    {"base_relocation_of_an_unknown_type",
     [](Bytes& b) { put(b, Pe{b}.table(5) + 8, 2, (get(b, Pe{b}.table(5) + 8, 2) & 0xfffu) | 0x5000u); },
     "unknown type"},
    {"thread_local_callback_in_data",
     [](Bytes& b)
     {
         const std::uint64_t base = get(b, Pe{b}.optionalHeader() + 24, 8);
         // The thread-local directory holds full addresses, not RVAs, so the image base comes off
         // before the lookup and goes back on in the value written. With a base of 0x180000000,
         // 0x180005000 becomes RVA 0x5000.
         const std::uint64_t callbacks = Pe{b}.offsetOf(get(b, Pe{b}.table(9) + 24, 8) - base);
         put(b, callbacks, 8, base + Pe{b}.sectionWithout(code | execute));
     },
     "thread-local callback 0"},
    {"too_many_data_directories", [](Bytes& b) { put(b, Pe{b}.optionalHeader() + 108, 4, 100); },
     "data directories"},
};

#endif

// Holds no state. Its cases run under the suite name Table/DamagedPack, so they do not clash with
// the plain tests of suite DamagedPack, which use another fixture.
class DamagedPack : public testing::TestWithParam<Damage>
{
};

TEST_P(DamagedPack, is_refused_before_the_loader_maps_it)
{
    Bytes bytes = readPack();
    // Stops at a missing or stunted pack before the damage reads offsets from it.
    ASSERT_GT(bytes.size(), 4096u);
    const Bytes original = bytes;
    GetParam().apply(bytes);
    // A field that already held the damaged value would leave a good pack, and the case would
    // prove nothing.
    ASSERT_NE(bytes, original) << "the damage changed nothing";
    const std::string message = loadError(bytes, GetParam().name);
    // The prefix shows that the library check refused the pack and not the system loader; the
    // reason shows that it did so for this damage and not for some other.
    EXPECT_NE(message.find("is not a valid library: "), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
}

std::string damageName(const testing::TestParamInfo<Damage>& damage)
{
    return damage.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedPack, testing::ValuesIn(damages), damageName);

// The control for the table above: a check that refused every pack would pass all of its cases.
TEST(DamagedPack, the_undamaged_pack_passes_the_check)
{
    const Bytes bytes = readPack();
#if defined(_WIN32)
    EXPECT_EQ(semhost::peLibraryProblem(bytes), std::nullopt);
#else
    EXPECT_EQ(semhost::elfLibraryProblem(bytes), std::nullopt);
#endif
}

// A file of 255 MB that starts like the pack: refused after reading its headers and the parts they
// point at, never the whole file.
class Counted final : public semhost::LibraryBytes
{
public:
    explicit Counted(Bytes head) : head_(std::move(head)) {}
    std::uint64_t size() const override { return 255u * 1024u * 1024u; }
    void copy(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) const override
    {
        // Counts what was asked for, including bytes past the head, so the total is the cost a
        // real file would have had.
        read_ += length;
        // Past the head the file reads as zeros, with no memory held for them: 8 bytes from offset
        // 60 of a 64-byte head are 4 from the head and 4 zeros.
        for (std::uint64_t i = 0; i < length; ++i)
            out[i] = offset + i < head_.size() ? head_[static_cast<std::size_t>(offset + i)] : 0;
    }
    std::uint64_t read() const { return read_; }

private:
    Bytes head_;
    // Mutable because `copy` is const in the interface and still has to count.
    mutable std::uint64_t read_ = 0;
};

TEST(DamagedPack, a_huge_file_is_refused_without_being_read_whole)
{
    Bytes head = readPack();
    head.resize(64); // the ELF or DOS header, nothing it points at
    for (const auto& [name, text] :
         {std::pair{"the pack's headers", head}, std::pair{"text", Bytes(64, 'x')}})
    {
        const Counted file(text);
#if defined(_WIN32)
        const auto problem = semhost::peLibraryProblem(file);
#else
        const auto problem = semhost::elfLibraryProblem(file);
#endif
        EXPECT_TRUE(problem.has_value()) << name;
        EXPECT_LT(file.read(), 1024u * 1024u) << name;
    }
}

} // namespace
