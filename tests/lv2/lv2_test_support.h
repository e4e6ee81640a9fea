// The built bundle as the LV2 tests see it: its folder, its description and the plug-ins it offers.
#pragma once

#include "lv2_ports.h"

#include "semhost/description.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lv2test
{

inline std::filesystem::path bundleDir()
{
    return ORVEX_LV2_BUNDLE_DIR;
}

inline const semhost::PackDescription& packDescription()
{
    static const auto description = semhost::loadDescription(bundleDir() / "OrvexDSPModules.json");
    return description;
}

inline const std::vector<orvex_lv2::Plugin>& bundlePlugins()
{
    static const auto plugins = orvex_lv2::plugins(packDescription());
    return plugins;
}

inline const orvex_lv2::Plugin* findPlugin(std::string_view identifier,
                                           orvex_lv2::Form form = orvex_lv2::Form::Knobs)
{
    for (const auto& plugin : bundlePlugins())
        if (plugin.identifier == identifier && plugin.form == form)
            return &plugin;
    return nullptr;
}

// White noise in -0.5 .. 0.5 from a fixed generator, a different sequence per `stream`.
inline std::vector<float> noise(std::size_t length, std::uint32_t stream)
{
    std::vector<float> samples(length);
    std::uint32_t state = 0x2545F491u ^ (stream * 0x9E3779B9u);
    for (auto& sample : samples)
    {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(state >> 8) * 0x1p-24f - 0.5f;
    }
    return samples;
}

} // namespace lv2test
