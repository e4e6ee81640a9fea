/*
 * Loads the two packs from the folder of the running executable, each into a function-local
 * static: the first call does the loading, and later calls return the same object, which lives
 * until exit.
 */
#include "pack_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace packtest
{

std::filesystem::path programFolder()
{
#if defined(_WIN32)
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
#else
    return std::filesystem::canonical("/proc/self/exe").parent_path();
#endif
}

semhost::Pack& dspPack()
{
    static semhost::Pack pack(programFolder() / "OrvexDSPModules.sem");
    return pack;
}

semhost::Pack& guiPack()
{
    static semhost::Pack pack(programFolder() / "WQ-GUI.sem");
    return pack;
}

} // namespace packtest
