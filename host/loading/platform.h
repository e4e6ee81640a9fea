// The one place where Linux and Windows differ for the host: opening a shared library and finding a
// symbol in it, and where the running program is (declared in semhost/pack.h).
#pragma once

#include <filesystem>
#include <string>

namespace semhost
{

class SharedLibrary
{
public:
    // Opens the library; throws Error with the system's reason when it cannot.
    explicit SharedLibrary(const std::filesystem::path& path);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    int imageTicket_ = -1; // where the library lies, noted for a crash report (packimages)
};

} // namespace semhost
