// What the host is doing with a pack at this moment, for a crash handler to name: a pack's own code
// (its initialisers, its factory, a module) can crash in ways no check beforehand can see, and the
// front end then says which pack did it and while doing what.
//
// An Activity is formatted once, outside any audio path; marking it under way is two stores to a
// thread-local slot, so it may be done around every call into a module. A signal handler reads the
// crashing thread's slot with currentActivity() and the activity's record: no allocation, no lock.
// The record is sealed, because the code that crashed may have written over the host's memory first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace semhost
{

class Activity
{
public:
    // `doing` reads after "while", e.g. "loading the pack" or "processing module 'Glider'". Each is
    // kept to its first packBytes or doingBytes.
    Activity(const std::filesystem::path& pack, std::string_view doing);
    Activity(const Activity& other);
    Activity& operator=(const Activity& other);
    Activity(Activity&& other) noexcept;
    Activity& operator=(Activity&& other) noexcept;
    ~Activity();

    const char* pack() const noexcept { return record_.text; }
    const char* doing() const noexcept { return record_.text + record_.packLength + 1; }

    static constexpr std::size_t packBytes = 2048;
    static constexpr std::size_t doingBytes = 1024;

    // What a handler reads of an activity without trusting it: both texts at `text`, "PACK\0DOING\0",
    // and `seal`, sealOf() those bytes. A handler copies the record, then the texts, with reads that
    // cannot fault, and names them only when the seal still matches.
    struct Record
    {
        const char* text;
        std::uint32_t packLength;
        std::uint32_t doingLength;
        std::uint64_t seal;
    };
    // At the activity's own address: a handler finds it from the pointer alone.
    const Record& record() const noexcept { return record_; }
    static std::uint64_t sealOf(const char* text, std::size_t length) noexcept;

private:
    void make(std::string_view pack, std::string_view doing);

    Record record_; // first
    std::unique_ptr<char[]> text_;
};

// Marks an activity under way on this thread for the scope's life; scopes nest, and the outer one is
// under way again when the inner one ends. The activity must outlive the scope.
class ActivityScope
{
public:
    explicit ActivityScope(const Activity& activity) noexcept;
    ~ActivityScope();
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;

private:
    const Activity* previous_;
};

// The innermost activity under way on this thread, or null. Safe to call from a signal handler.
const Activity* currentActivity() noexcept;

// Where the packs loaded into this process lie in its memory, and lay once unloaded: code that runs
// outside every activity (above all a finaliser that a damaged pack leaves behind for the program's
// exit, after its image is gone) is traced to its pack by the address it crashed at. The pack loader
// notes each image; a signal handler looks an address up with plain loads. A bounded table: the
// images unloaded longest ago make room for new ones, and an image is not noted when every entry
// holds one still loaded.
namespace packimages
{

// Notes the pack at `pack` as loaded at [begin, end); returns the ticket for unloaded(), or -1 when
// it could not be noted. The same pack loaded again at the same place shares its entry.
int loaded(const std::filesystem::path& pack, std::uintptr_t begin, std::uintptr_t end) noexcept;
// The library behind `ticket` was closed once (the system unmaps it when nothing else holds it open).
void unloaded(int ticket) noexcept;

struct Found
{
    const char* pack = nullptr; // null when no noted image holds the address
    bool loaded = false;        // false: the pack was unloaded, and something else may lie there now
};
// The image noted last that holds `address`. Safe to call from a signal handler.
Found at(std::uintptr_t address) noexcept;
// The pack of the `n`th image noted, loaded or since unloaded (in no particular order), or null when
// that entry holds none: n runs from 0 to imageSlots - 1. Safe to call from a signal handler.
inline constexpr int imageSlots = 32;
const char* noted(int n) noexcept;

} // namespace packimages

} // namespace semhost
