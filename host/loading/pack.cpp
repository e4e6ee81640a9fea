/*
 * Finds a pack file, loads it as a shared library and serves its modules. A name becomes a path by
 * a search beside the running program and in the installed pack folder, and the path becomes a
 * Pack whose constructor loads the library, asks its exported factory for interfaces, reads the
 * JSON description and lists the modules. Lookup and creation then work on that list, the
 * description and the factory. The interfaces point into the library, so both the destructor and a
 * failed construction drop them before unloading it.
 */
#include "semhost/pack.h"

#include "platform.h"
#include "semhost/error.h"
#include "semhost/utf.h"
#include "semhost/version.h"

#include <system_error>

namespace semhost
{

// The program's own folder comes first, so a pack there wins over an installed one of the same
// name. The list is empty when the program's path cannot be found.
std::vector<std::filesystem::path> packFolders()
{
    const auto program = runningProgram();
    if (program.empty())
        return {};
    const auto folder = program.parent_path();
    std::vector<std::filesystem::path> folders{folder};
    const auto installed = (folder / SEMHOST_PACKDIR_FROM_BINDIR).lexically_normal();
    // When the pack folder is the program's folder, the joined path may still differ by a trailing
    // slash, such as "/a/bin/" against "/a/bin". The relative path is "." for both, so the folder
    // is not listed twice.
    if (installed.lexically_relative(folder) != ".")
        folders.push_back(installed);
    return folders;
}

// The first folder holding the file wins. The error message lists the folders in the order
// searched, or says "no folder" for an empty list.
std::filesystem::path findPack(const std::string& name, const std::vector<std::filesystem::path>& folders)
{
    const auto file = std::filesystem::path(toUtf16(name + ".sem"));
    for (const auto& folder : folders)
    {
        // With an error code, a folder that is missing or cannot be read counts as not holding the
        // pack, and the search goes on to the next.
        std::error_code error;
        if (std::filesystem::is_regular_file(folder / file, error))
            return folder / file;
    }
    std::string searched;
    for (const auto& folder : folders)
        searched += (searched.empty() ? "" : ", ") + folder.string();
    throw Error("no pack " + quoteValue(name) + " (" + cutValue(name + ".sem") + ") in " +
                (searched.empty() ? "no folder" : searched));
}

std::filesystem::path locatePack(const std::string& given)
{
    const std::filesystem::path path(given);
    std::error_code error;
    // "gain" is a bare name to be searched for; "gain.sem", "./gain" and "C:gain" are paths and
    // are returned as given, whether or not they exist. A bare name that is a file in the current
    // folder is also taken as a path.
    const bool bareName = !given.empty() && given != "." && given != ".." &&
                          given.find_first_of("/\\:") == std::string::npos && path.extension() != ".sem";
    if (!bareName || std::filesystem::is_regular_file(path, error))
        return path;
    return findPack(given, packFolders());
}

Pack::Pack(const std::filesystem::path& path, std::optional<std::filesystem::path> descriptionPath)
    : path_(path), loading_(path, "loading the pack"), unloading_(path, "unloading the pack")
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw Error("no pack file " + path.string());

    // The library's initialisers run while it loads, its finalisers while it unloads: a crash in
    // either is the pack's.
    const ActivityScope loading(loading_);
    // The destructor does not run when a constructor throws, so the handler below repeats its
    // steps, under the unloading activity, before passing the error on.
    try
    {
        library_ = std::make_unique<SharedLibrary>(path);
        const auto getFactory =
            reinterpret_cast<gmpi::MP_GetFactoryFunction>(library_->symbol("MP_GetFactory"));
        if (!getFactory)
            throw Error(path.string() + " is not a pack: it does not export MP_GetFactory");

        void* unknownPointer = nullptr;
        const auto result = getFactory(&unknownPointer);
        if (result != gmpi::MP_OK || !unknownPointer)
            throw Error(path.string() + ": MP_GetFactory handed out no factory (" + std::to_string(result) +
                        ")");
        {
            const auto unknown = gmpi::InterfacePtr<gmpi::IMpUnknown>::adopt(unknownPointer);
            factory2_ = gmpi::InterfacePtr<gmpi::IMpFactory2>::query(unknown.get(), gmpi::MP_IID_FACTORY2);
            factory_ = gmpi::InterfacePtr<gmpi::IMpFactory>::query(unknown.get(), gmpi::MP_IID_FACTORY);
        }
        // From here on factory_ is set for every pack that loads, and create() uses it unchecked.
        // factory2_ may stay null and is tested wherever it is used.
        if (!factory_ && factory2_)
            factory_ = factory2_;
        if (!factory_)
            throw Error(path.string() + ": the factory offers neither IMpFactory nor IMpFactory2");

        // By default the description lies beside the pack: "packs/gain.sem" is described by
        // "packs/gain.json". It must be loaded before listModules(), which falls back on it.
        description_ =
            loadDescription(descriptionPath.value_or(path.parent_path() / (path.stem().string() + ".json")));
        listModules();
    }
    catch (...)
    {
        const ActivityScope unloading(unloading_);
        releaseFactory();
        library_.reset();
        throw;
    }
}

// Fills modules_ from the factory when it can enumerate, and otherwise from the description. In
// the second case module() cannot tell a described module from one the factory really has; only
// create() finds out.
void Pack::listModules()
{
    if (factory2_)
    {
        std::int32_t count = 0;
        if (factory2_->getModuleCount(&count) != gmpi::MP_OK || count < 0)
            throw Error(path_.string() + ": the factory cannot count its modules");
        for (std::int32_t i = 0; i < count; ++i)
        {
            std::int32_t subtype = 0;
            const char16_t* identifier = nullptr;
            if (factory2_->getModuleInfo(i, &subtype, &identifier) != gmpi::MP_OK || !identifier)
                throw Error(path_.string() + ": the factory cannot describe its module " + std::to_string(i));
            modules_.push_back({toUtf8(identifier), subtype});
        }
    }
    else
    {
        // Without enumeration the description is all we know of what the factory holds.
        for (const auto& module : description_.modules)
            modules_.push_back({module.identifier, module.subtype});
    }
}

Pack::~Pack()
{
    const ActivityScope unloading(unloading_);
    releaseFactory();
    library_.reset();
}

void Pack::releaseFactory()
{
    // The interfaces belong to the library: let go of them before it is unloaded.
    factory2_.reset();
    factory_.reset();
}

// Without a subtype the first entry with the identifier is taken, in listing order. With one, both
// must match.
const ModuleDescription& Pack::module(std::string_view identifier, std::optional<std::int32_t> subtype) const
{
    const RegisteredModule* registered = nullptr;
    for (const auto& entry : modules_)
        if (entry.identifier == identifier && (!subtype || entry.subtype == *subtype))
        {
            registered = &entry;
            break;
        }
    // The identifier may exist under another subtype; naming that subtype tells the user more than
    // "unknown module" would.
    if (!registered && subtype)
        for (const auto& entry : modules_)
            if (entry.identifier == identifier)
                throw Error("module " + quoteValue(identifier) + " is registered with subtype " +
                            std::to_string(entry.subtype) +
                            (entry.subtype == 0 ? " (an audio module)" : " (a GUI module)") + ", not " +
                            std::to_string(*subtype));
    if (!registered)
        throw Error("unknown module " + quoteValue(identifier) +
                    (subtype ? " of subtype " + std::to_string(*subtype) : std::string()) + " in " +
                    path_.string());
    const auto* described = description_.find(registered->identifier, registered->subtype);
    if (!described)
        throw Error("module " + quoteValue(identifier) + " of " + path_.string() +
                    " is registered but its description does not describe it");
    return *described;
}

// WithHost goes through factory_ and passes the host along; any other request needs factory2_ and
// leaves the host unused. Each result other than MP_OK with an instance becomes an Error, so the
// returned pointer is never null.
gmpi::IMpUnknown* Pack::create(std::string_view identifier, std::int32_t subtype, CreationRequest request,
                               gmpi::IMpUnknown* host)
{
    const auto wide = toUtf16(identifier);
    const std::string named =
        "module " + quoteValue(identifier) + " (subtype " + std::to_string(subtype) + ")";
    // Kept in scope until the return, so that the pack's code runs under an activity naming the
    // module being created.
    const Activity creating(path_, "creating " + named);
    const ActivityScope scope(creating);
    void* instance = nullptr;
    std::int32_t result = gmpi::MP_FAIL;
    if (request == CreationRequest::WithHost)
        result = factory_->createInstance(wide.c_str(), subtype, host, &instance);
    else
    {
        if (!factory2_)
            throw Error(path_.string() + ": the factory offers no IMpFactory2 to create " + named);
        result = factory2_->createInstance2(wide.c_str(), subtype, &instance);
    }
    if (result == gmpi::MP_NOSUPPORT)
        throw Error(named + " is not registered in " + path_.string());
    if (result == gmpi::MP_FAIL)
        throw Error("creating " + named + " failed");
    if (result != gmpi::MP_OK)
        throw Error("creating " + named + " answered the unknown result " + std::to_string(result));
    if (!instance)
        throw Error("creating " + named + " succeeded but handed back no instance");
    return static_cast<gmpi::IMpUnknown*>(instance);
}

// No value means the module offers no pin listing, while an empty vector means it has one that
// counts zero pins.
std::optional<std::vector<DeclaredPin>> declaredPins(gmpi::IMpUnknown* module)
{
    const auto listing = gmpi::InterfacePtr<gmpi::IMpPinListing>::query(module, gmpi::MP_IID_PIN_LISTING);
    if (!listing)
        return std::nullopt;
    std::int32_t count = 0;
    if (listing->getPinCount(&count) != gmpi::MP_OK || count < 0)
        throw Error("the module's pin listing cannot count its pins");
    std::vector<DeclaredPin> pins;
    for (std::int32_t position = 0; position < count; ++position)
    {
        // The position only walks the listing; the pin's own index is whatever the module writes
        // into the entry.
        DeclaredPin pin;
        if (listing->getPin(position, &pin.index, &pin.direction, &pin.datatype) != gmpi::MP_OK)
            throw Error("the module's pin listing has no entry " + std::to_string(position) + " of " +
                        std::to_string(count));
        pins.push_back(pin);
    }
    return pins;
}

} // namespace semhost
