// A loaded pack: the library, its factory and its description.
#pragma once

#include "semhost/activity.h"
#include "semhost/description.h"

#include "gmpi/mp_api.h"
#include "gmpi/mp_refcount.h"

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

// A pin as a module itself reports it (gmpi::IMpPinListing), to check a description against.
struct DeclaredPin
{
    std::int32_t index = 0;
    std::int32_t direction = gmpi::MP_IN; // gmpi::PinDirection; MP_UNDIRECTED for a GUI pin
    std::int32_t datatype = 0;            // gmpi::PinDatatype
    bool operator==(const DeclaredPin&) const = default;
};

// The pins `module` lists, in its order; nullopt when it offers no listing. Throws Error when the
// listing contradicts itself (a count it cannot deliver).
std::optional<std::vector<DeclaredPin>> declaredPins(gmpi::IMpUnknown* module);

// The running program's file, links resolved; empty when the system cannot say.
std::filesystem::path runningProgram();

// The folders a pack given by its bare name ("OrvexDSPModules") is looked for in, in this order: the
// running program's own folder, where a build puts the packs beside semhost, then the installed pack
// folder relative to it (lib/<arch>/semhost/packs beside the bin folder of an installed semhost).
std::vector<std::filesystem::path> packFolders();

// <name>.sem in the first of `folders` that holds it. Throws Error naming every folder searched when
// none does.
std::filesystem::path findPack(const std::string& name, const std::vector<std::filesystem::path>& folders);

// The file a PACK argument names: an existing file, or anything written as a path (with a folder or
// the .sem extension), as it is; a bare name through findPack(given, packFolders()).
std::filesystem::path locatePack(const std::string& given);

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

    gmpi::IMpFactory* factory() const { return factory_.get(); }
    gmpi::IMpFactory2* factory2() const { return factory2_.get(); } // null when the factory lacks it

private:
    void listModules();
    void releaseFactory();

    std::filesystem::path path_;
    Activity loading_, unloading_; // what a crash report names meanwhile
    std::unique_ptr<SharedLibrary> library_;
    gmpi::InterfacePtr<gmpi::IMpFactory> factory_;
    gmpi::InterfacePtr<gmpi::IMpFactory2> factory2_;
    std::vector<RegisteredModule> modules_;
    PackDescription description_;
};

} // namespace semhost
