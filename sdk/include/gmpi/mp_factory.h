// Module-side factory: the table of registered modules behind a pack's MP_GetFactory.
//
// Each module registers itself from a static initialiser in its own source file (see
// GMPI_REGISTER_MODULE), so the table is complete before the host can call MP_GetFactory. The table
// is filled at load time on the loading thread and only read afterwards; it needs no lock.
#pragma once

#include "gmpi/mp_api.h"
#include "gmpi/mp_refcount.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gmpi
{

// Allocates and constructs one instance with a reference count of 1. May throw (allocation failure,
// or a constructor that refuses); the factory turns that into MP_FAIL.
using CreateModuleFunction = IMpUnknown* (*)();

// Not reference counted: the factory lives until the library is unloaded.
class MpFactory final : public Implements<Lifetime::permanent, IMpFactory2>
{
public:
    // The pack's one factory, created on first use (the first registration).
    static MpFactory& instance();

    // Registers (subtype, identifier). A key that is already present keeps its first entry; the
    // result tells whether this call added it.
    bool registerModule(int32_t subtype, const char16_t* identifier, CreateModuleFunction create);

    // IMpFactory. The older request hands `host` to an instance that offers IoldSchoolInitialisation,
    // also when `host` is null; a hand-over that answers MP_FAIL (the instance refuses that host) fails
    // the creation with MP_FAIL and destroys the instance.
    int32_t createInstance(const char16_t* uniqueId, int32_t subtype, IMpUnknown* host,
                           void** returnInterface) override;
    // IMpFactory2
    int32_t createInstance2(const char16_t* uniqueId, int32_t subtype, void** returnInterface) override;
    int32_t getModuleCount(int32_t* returnCount) override;
    int32_t getModuleInfo(int32_t index, int32_t* returnSubtype, const char16_t** returnIdentifier) override;

private:
    MpFactory() = default;
    IMpUnknown* findInterface(const MpGuid& iid) override;
    int32_t create(const char16_t* uniqueId, int32_t subtype, bool handOverHost, IMpUnknown* host,
                   void** returnInterface);

    using Key = std::pair<int32_t, std::u16string>;
    std::map<Key, CreateModuleFunction> table_;
    // table_ in key order, for enumeration by index (rebuilt on registration, never while running).
    std::vector<const Key*> order_;
};

template <class Module>
IMpUnknown* createModule()
{
    // The module's reference count starts at 1; that reference goes to the caller.
    return static_cast<IMpUnknown*>(static_cast<typename Module::ExposedInterface*>(new Module()));
}

template <class Module>
bool registerModule(int32_t subtype, const char16_t* identifier)
{
    return MpFactory::instance().registerModule(subtype, identifier, &createModule<Module>);
}

} // namespace gmpi

#define GMPI_CONCAT_INNER(a, b) a##b
#define GMPI_CONCAT(a, b) GMPI_CONCAT_INNER(a, b)

// One static initialiser per module: GMPI_REGISTER_MODULE(DCBlocker, gmpi::MP_SUB_TYPE_AUDIO, u"DC_Blocker");
#define GMPI_REGISTER_MODULE(ModuleClass, subtype, identifier)                                               \
    namespace                                                                                                \
    {                                                                                                        \
    [[maybe_unused]] const bool                                                                              \
        GMPI_CONCAT(registered_, ModuleClass) = ::gmpi::registerModule<ModuleClass>(subtype, identifier);    \
    }
