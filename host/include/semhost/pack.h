// A loaded pack: the library, its factory and its description.
#pragma once

#include "semhost/description.h"

#include "gmpi/mp_api.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace semhost
{

// How the host asks the factory for an instance.
enum class CreationRequest
{
    WithHost,    // IMpFactory::createInstance, which hands the host over at creation
    ThenSetHost, // IMpFactory2::createInstance2; the caller hands the host over afterwards
};

struct RegisteredModule
{
    std::string identifier; // UTF-8
    std::int32_t subtype = 0;
};

class SharedLibrary;

class Pack
{
public:
    // Instances and sessions made from a pack must be gone before the pack is destroyed.
    // Loads the library at `path`, checks that it exports MP_GetFactory, takes its factory, lists the
    // registered modules and reads the description (by default <stem>.json beside the library).
    // Throws Error when any step fails.
    explicit Pack(const std::filesystem::path& path,
                  std::optional<std::filesystem::path> descriptionPath = {});
    ~Pack();
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const PackDescription& description() const { return description_; }

    // Registered modules in the factory's order (from the description when the factory cannot list).
    const std::vector<RegisteredModule>& modules() const { return modules_; }

    // The described module with this identifier (and subtype); throws Error ("unknown module ...")
    // when the factory does not register it or the description does not describe it.
    const ModuleDescription& module(std::string_view identifier,
                                    std::optional<std::int32_t> subtype = {}) const;

    // Creates an instance and returns its IMpUnknown holding one reference (the caller releases it).
    // `host` is handed over by WithHost and ignored by ThenSetHost. Throws Error on -2 (not
    // registered), -1 (creation failed) or any other failure.
    gmpi::IMpUnknown* create(std::string_view identifier, std::int32_t subtype, CreationRequest request,
                             gmpi::IMpUnknown* host);

    gmpi::IMpFactory* factory() const { return factory_; }
    gmpi::IMpFactory2* factory2() const { return factory2_; } // null when the factory lacks it

private:
    void listModules();
    void releaseFactory();

    std::filesystem::path path_;
    std::unique_ptr<SharedLibrary> library_;
    gmpi::IMpFactory* factory_ = nullptr;
    gmpi::IMpFactory2* factory2_ = nullptr;
    std::vector<RegisteredModule> modules_;
    PackDescription description_;
};

} // namespace semhost
