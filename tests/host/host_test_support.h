// Where the test fixtures live, and small helpers shared by the host tests.
#pragma once

#include "semhost/pack.h"
#include "semhost/value.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace hosttest
{

inline std::filesystem::path binDir()
{
    return SEMHOST_TEST_BIN_DIR;
}

inline std::filesystem::path probePack()
{
    return binDir() / "host_probe.sem";
}

// The probe pack, loaded once per test program; loading itself is what pack_test.cpp covers.
inline semhost::Pack& probe()
{
    static semhost::Pack pack(probePack());
    return pack;
}

// This test program's own folder under the system's temporary folder, removed when it ends. The
// process id keeps programs that run side by side (ctest -j, two build trees) apart.
inline const std::filesystem::path& processScratchRoot()
{
#if defined(_WIN32)
    static const auto process = _getpid();
#else
    static const auto process = getpid();
#endif
    static const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("semhost-host-tests-" + std::to_string(process));
    // Registered once root exists, so that it runs before root is destroyed.
    static const bool removedAtExit = []
    {
        return std::atexit(
                   []
                   {
                       std::error_code ignored;
                       std::filesystem::remove_all(root, ignored);
                   }) == 0;
    }();
    (void)removedAtExit;
    return root;
}

// A fresh folder for one test.
inline std::filesystem::path scratchDir(const std::string& name)
{
    const auto dir = processScratchRoot() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
}

inline float floatOf(const semhost::Bytes& bytes, std::size_t offset = 0)
{
    float value = 0.0f;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

inline std::int32_t intOf(const semhost::Bytes& bytes, std::size_t offset = 0)
{
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

} // namespace hosttest
