// What both fuzz targets share: the pack, loaded once, and its modules of one kind.
#pragma once

#include "semhost/error.h"
#include "semhost/pack.h"
#include "validate_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace fuzzsupport
{

inline std::unique_ptr<semhost::Pack>& packSlot()
{
    static std::unique_ptr<semhost::Pack> loaded;
    return loaded;
}

inline std::vector<const semhost::ModuleDescription*>& modules()
{
    static std::vector<const semhost::ModuleDescription*> found;
    return found;
}

inline semhost::Pack& pack()
{
    return *packSlot();
}

// The pack is SEMHOST_FUZZ_PACK when set, else `file` beside the fuzzer. `kind` 0 takes the audio
// modules, anything else the GUI modules.
inline void loadPack(int*, char*** argv, const char* file, int kind)
{
    std::filesystem::path path;
    if (const char* given = std::getenv("SEMHOST_FUZZ_PACK"))
        path = given;
    else
        path = std::filesystem::absolute((*argv)[0]).parent_path() / file;
    try
    {
        packSlot() = std::make_unique<semhost::Pack>(path);
        for (const auto& registered : pack().modules())
            if ((registered.subtype == 0) == (kind == 0))
                modules().push_back(&pack().module(registered.identifier, registered.subtype));
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "fuzzer: %s\n", error.what());
        std::exit(2);
    }
    if (modules().empty())
    {
        std::fprintf(stderr, "fuzzer: %s has no modules of that kind\n", path.string().c_str());
        std::exit(2);
    }
}

inline const semhost::ModuleDescription& module(std::uint8_t choice)
{
    return *modules()[choice % modules().size()];
}

// Runs one input; any broken promise or error is a finding.
template <class Run>
void guard(const semhost::ModuleDescription& module, Run&& run)
{
    try
    {
        run();
    }
    catch (const semhost::validate::Failure& failure)
    {
        std::fprintf(stderr, "fuzzer: module '%s': %s\n", module.identifier.c_str(), failure.reason.c_str());
        std::abort();
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "fuzzer: module '%s': error: %s\n", module.identifier.c_str(), error.what());
        std::abort();
    }
}

} // namespace fuzzsupport
