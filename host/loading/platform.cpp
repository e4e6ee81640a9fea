/*
 * Loads and unloads shared libraries, looks up their symbols and finds the running program's path,
 * once for Windows and once for systems with dlopen. Both constructors check the file before the
 * system loader sees it and throw when either refuses it. On Windows a loaded library may then
 * have its heap and lock imports pointed at counting forwarders. Elsewhere the address range it
 * occupies is worked out and registered, and the destructor gives the registration back after
 * closing the library.
 */
#include "platform.h"

#include "library_check.h"

#include "semhost/activity.h"
#include "semhost/alloc_counter.h"
#include "semhost/error.h"
#include "semhost/pack.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <cstring>
#else
#include <cstdint>
#include <cstring>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#endif

namespace semhost
{

#ifdef _WIN32

// Turns a system error code into UTF-8 text, or into "error 193" for a code 193 that the system
// has no text for.
std::string windowsErrorText(std::uint32_t code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
    // the cast and the LocalFree below. IGNORE_INSERTS is needed because some messages hold
    // placeholders such as %1 and no arguments are passed.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer)
    {
        // The first call only measures. The length is passed explicitly, so no terminating null is
        // counted or written into the string.
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr,
                            nullptr);
        // System messages end in a line break, which would split the error message they are put
        // into.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
    }
    if (buffer)
        LocalFree(buffer);
    return text.empty() ? "error " + std::to_string(code) : text;
}

// A Windows pack links its C++ runtime statically and takes its heap from msvcrt.dll and its locks
// from KERNEL32.dll through its own import table, out of reach of the program's replacement operator
// new. Pointing those import slots at counting forwarders lets alloc_counter see the pack's heap and
// lock calls as it does natively. The forwarders count only while a thread counts; otherwise they
// cost one test.
namespace heapimports
{

using Malloc = void*(__cdecl*)(size_t);
using Free = void(__cdecl*)(void*);
using Calloc = void*(__cdecl*)(size_t, size_t);
using Realloc = void*(__cdecl*)(void*, size_t);
using CriticalSection = void(WINAPI*)(LPCRITICAL_SECTION);
using TryCriticalSection = BOOL(WINAPI*)(LPCRITICAL_SECTION);
using SrwLock = void(WINAPI*)(PSRWLOCK);

// The real functions, null until the first import slot of each is redirected. The forwarders call
// them without a test, so each must be set before its forwarder is written into a slot.
Malloc realMalloc = nullptr;
Free realFree = nullptr;
Calloc realCalloc = nullptr;
Realloc realRealloc = nullptr;
CriticalSection realEnter = nullptr;
TryCriticalSection realTryEnter = nullptr;
SrwLock realExclusive = nullptr;
SrwLock realShared = nullptr;

void* __cdecl countingMalloc(size_t size)
{
    alloc_counter::noteAllocation(size);
    return realMalloc(size);
}
void __cdecl countingFree(void* memory)
{
    // free(nullptr) is legal and releases nothing, so it is passed on but not counted.
    if (memory)
        alloc_counter::noteRelease();
    realFree(memory);
}
void* __cdecl countingCalloc(size_t count, size_t size)
{
    alloc_counter::noteAllocation(count * size);
    return realCalloc(count, size);
}
// Counts as a new allocation plus, when there was a block before, the release of it, even if the
// block is resized in place.
void* __cdecl countingRealloc(void* memory, size_t size)
{
    alloc_counter::noteAllocation(size);
    if (memory)
        alloc_counter::noteRelease();
    return realRealloc(memory, size);
}
void WINAPI countingEnter(LPCRITICAL_SECTION section)
{
    alloc_counter::noteLock();
    realEnter(section);
}
// Counts the attempt, whether or not the section is obtained.
BOOL WINAPI countingTryEnter(LPCRITICAL_SECTION section)
{
    alloc_counter::noteLock();
    return realTryEnter(section);
}
void WINAPI countingExclusive(PSRWLOCK lock)
{
    alloc_counter::noteLock();
    realExclusive(lock);
}
void WINAPI countingShared(PSRWLOCK lock)
{
    alloc_counter::noteLock();
    realShared(lock);
}

// One import to redirect: the DLL and function it is known by, the forwarder to put in its slot,
// and where to keep the address found there.
struct Replacement
{
    const char* library;
    const char* name;
    void* forwarder;
    void** original;
};

// Each forwarder must have the exact signature and calling convention of the function it stands in
// for, since the casts to void* hide a mismatch from the compiler.
const Replacement replacements[] = {
    {"msvcrt.dll", "malloc", reinterpret_cast<void*>(&countingMalloc), reinterpret_cast<void**>(&realMalloc)},
    {"msvcrt.dll", "free", reinterpret_cast<void*>(&countingFree), reinterpret_cast<void**>(&realFree)},
    {"msvcrt.dll", "calloc", reinterpret_cast<void*>(&countingCalloc), reinterpret_cast<void**>(&realCalloc)},
    {"msvcrt.dll", "realloc", reinterpret_cast<void*>(&countingRealloc),
     reinterpret_cast<void**>(&realRealloc)},
    {"kernel32.dll", "EnterCriticalSection", reinterpret_cast<void*>(&countingEnter),
     reinterpret_cast<void**>(&realEnter)},
    {"kernel32.dll", "TryEnterCriticalSection", reinterpret_cast<void*>(&countingTryEnter),
     reinterpret_cast<void**>(&realTryEnter)},
    {"kernel32.dll", "AcquireSRWLockExclusive", reinterpret_cast<void*>(&countingExclusive),
     reinterpret_cast<void**>(&realExclusive)},
    {"kernel32.dll", "AcquireSRWLockShared", reinterpret_cast<void*>(&countingShared),
     reinterpret_cast<void**>(&realShared)},
};

// Returns whether the pack's malloc was redirected.
bool redirect(HMODULE module)
{
    // A module handle is the address the image is mapped at, and the offsets in its headers are
    // relative to it.
    auto* base = reinterpret_cast<std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return false;
    bool heap = false;
    // The descriptor array carries no count; an entry with a zero name ends it.
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         entry->Name != 0; ++entry)
    {
        const char* library = reinterpret_cast<const char*>(base + entry->Name);
        const auto nameTable = entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + nameTable);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        // The two tables run in parallel: the nth name belongs to the nth slot. Both pointers must
        // advance together, also past entries that are skipped.
        for (; names->u1.AddressOfData != 0; ++names, ++slots)
        {
            // An import by ordinal has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (const auto& replacement : replacements)
            {
                // DLL names are compared without regard to case, as import tables spell them
                // either way ("KERNEL32.dll"); function names are case-sensitive.
                if (_stricmp(library, replacement.library) != 0 ||
                    std::strcmp(reinterpret_cast<const char*>(byName->Name), replacement.name) != 0)
                    continue;
                void* current = reinterpret_cast<void*>(slots->u1.Function);
                // Already redirected, as when a library that is still mapped is loaded again. This
                // does not set `heap`, so the result tells only of slots changed by this call.
                if (current == replacement.forwarder)
                    break;
                // Every pack takes these from the same system DLL, so one original serves them all.
                if (*replacement.original == nullptr)
                    *replacement.original = current;
                DWORD previous = 0;
                // The slot's page may be read-only after loading, so it is made writable for the
                // one store and then given its former protection back. If that is refused, the
                // slot keeps the real function and its calls go uncounted.
                if (VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &previous))
                {
                    slots->u1.Function = reinterpret_cast<ULONGLONG>(replacement.forwarder);
                    VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, previous, &previous);
                    heap = heap || replacement.forwarder == reinterpret_cast<void*>(&countingMalloc);
                }
                break;
            }
        }
    }
    return heap;
}

} // namespace heapimports

SharedLibrary::SharedLibrary(const std::filesystem::path& path)
{
    // No error dialog boxes for a file that is not a library: the caller reports the failure.
    checkLibraryFile(path);
    // The error mode belongs to the whole process, so it is changed only around the load and put
    // back before any throw.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    handle_ = reinterpret_cast<void*>(LoadLibraryW(path.wstring().c_str()));
    // Read before SetErrorMode and the building of the message, which could overwrite the thread's
    // last error.
    const std::string reason = handle_ ? std::string() : windowsErrorText(GetLastError());
    SetErrorMode(previousMode);
    if (!handle_)
        throw Error("cannot load " + path.string() + " as a library: " + reason);
    // Runs after LoadLibraryW has returned, so what the library's initialisers allocated or locked
    // on the way in is not counted.
    if (alloc_counter::installed() && heapimports::redirect(reinterpret_cast<HMODULE>(handle_)))
    {
        alloc_counter::markMallocCounted();
        alloc_counter::markLocksCounted();
    }
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

// Null when the library does not export the name; Pack relies on this to recognise a library that
// is not a pack.
void* SharedLibrary::symbol(const char* name) const
{
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

std::filesystem::path runningProgram()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A buffer that is too small gets a truncated path and a length equal to its size, so only
        // a shorter length proves the path complete. The buffer otherwise doubles: 260, 520, 1040
        // characters.
        if (length < path.size())
        {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

#else

namespace
{

// `base` and `name` say which object to look for; `begin` and `end` receive its span. An `end` of
// 0 means no segment has been seen yet.
struct ImageSearch
{
    ElfW(Addr) base = 0;
    const char* name = nullptr;
    std::uintptr_t begin = 0, end = 0;
};

// From the lowest page to the end of the highest segment of the loaded object `search` names: the
// loader reserves that whole span for it, the gaps between segments included.
int findImage(dl_phdr_info* info, std::size_t, void* data)
{
    auto& search = *static_cast<ImageSearch*>(data);
    // Returning 0 makes dl_iterate_phdr go on to the next object; the 1 at the end stops it once
    // the object is found.
    if (info->dlpi_addr != search.base || !info->dlpi_name || std::strcmp(info->dlpi_name, search.name) != 0)
        return 0;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (int n = 0; n < info->dlpi_phnum; ++n)
    {
        const auto& header = info->dlpi_phdr[n];
        if (header.p_type != PT_LOAD)
            continue;
        // Rounds down to the page start: with 4096-byte pages a segment at 0x1e10 begins at
        // 0x1000. The mask works because page sizes are powers of two.
        const std::uintptr_t first = (info->dlpi_addr + header.p_vaddr) & ~(page - 1);
        const std::uintptr_t last = info->dlpi_addr + header.p_vaddr + header.p_memsz;
        if (search.end == 0 || first < search.begin)
            search.begin = first;
        search.end = std::max(search.end, last);
    }
    return 1;
}

} // namespace

SharedLibrary::SharedLibrary(const std::filesystem::path& path)
{
    // A bare name would be searched on the library path; a pack is always named by its file.
    checkLibraryFile(path);
    auto file = path;
    // dlopen searches the library path only for names without a slash, so "gain.sem" becomes
    // "./gain.sem".
    if (!file.has_parent_path())
        file = std::filesystem::path(".") / file;
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at some
    // later call. RTLD_LOCAL keeps one pack's symbols from resolving those of libraries loaded
    // after it.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
    {
        // dlerror clears the message as it returns it, so it is called once and the result kept.
        const char* reason = dlerror();
        throw Error("cannot load " + path.string() +
                    " as a library: " + (reason ? reason : "unknown reason"));
    }
    link_map* map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
    {
        // The link map holds the same base address and name that dl_iterate_phdr reports, which
        // lets findImage pick out this one object.
        ImageSearch search{map->l_addr, map->l_name};
        dl_iterate_phdr(findImage, &search);
        imageTicket_ = packimages::loaded(path, search.begin, search.end);
    }
}

SharedLibrary::~SharedLibrary()
{
    // Closing comes first, so the image is still registered while its finalisers run.
    if (handle_)
        dlclose(handle_);
    packimages::unloaded(imageTicket_);
}

void* SharedLibrary::symbol(const char* name) const
{
    return dlsym(handle_, name);
}

// Returns an empty path when the link cannot be read, which packFolders() turns into an empty
// folder list.
std::filesystem::path runningProgram()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

#endif

} // namespace semhost
