/*
 * Loads a shared library and looks up its symbols, with one implementation for Windows and one for
 * systems with dlopen. Both constructors check the file, load it and throw with the system's
 * reason on failure, so a constructed object holds a loaded library until its destructor lets go
 * of it. Addresses from symbol() must not be used after that; a name that is not found gives null.
 */
#include "platform.h"

#include "library_check.h"

#include "semhost/error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace semhost
{

#ifdef _WIN32

namespace
{

std::string lastErrorText()
{
    // Read first, because later system calls may overwrite it.
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through this
    // argument, hence the cast; LocalFree below gives it back.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer)
    {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr,
                            nullptr);
        // System messages end in a line break, which would split the error text.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
    }
    if (buffer)
        LocalFree(buffer);
    return text.empty() ? "error " + std::to_string(code) : text;
}

} // namespace

SharedLibrary::SharedLibrary(const std::filesystem::path& path)
{
    // No error dialog boxes for a file that is not a library: the caller reports the failure.
    checkLibraryFile(path);
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    handle_ = reinterpret_cast<void*>(LoadLibraryW(path.wstring().c_str()));
    // Taken before the mode is restored, so that no other call comes between the failure and
    // reading its code.
    const std::string reason = handle_ ? std::string() : lastErrorText();
    SetErrorMode(previousMode);
    if (!handle_)
        throw Error("cannot load " + path.string() + " as a library: " + reason);
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const
{
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

#else

SharedLibrary::SharedLibrary(const std::filesystem::path& path)
{
    // A bare name would be searched on the library path; a pack is always named by its file.
    checkLibraryFile(path);
    auto file = path;
    // dlopen searches its path only for names without a slash: "pack.sem" becomes "./pack.sem".
    if (!file.has_parent_path())
        file = std::filesystem::path(".") / file;
    // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
    // the symbols from serving libraries loaded later.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
    {
        // Called once only, as reading the message also clears it.
        const char* reason = dlerror();
        throw Error("cannot load " + path.string() +
                    " as a library: " + (reason ? reason : "unknown reason"));
    }
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const
{
    return dlsym(handle_, name);
}

#endif

} // namespace semhost
