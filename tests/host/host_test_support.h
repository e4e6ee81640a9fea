// Where the test fixtures live, and small helpers shared by the host tests.
#pragma once

#include "semhost/value.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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

// A fresh folder under the system's temporary folder for one test.
inline std::filesystem::path scratchDir(const std::string& name)
{
    const auto dir = std::filesystem::temp_directory_path() / ("semhost-host-tests-" + name);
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
