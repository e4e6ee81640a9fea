#include "gmpi/mp_factory.h"

namespace gmpi
{

MpFactory& MpFactory::instance()
{
    static MpFactory factory;
    return factory;
}

bool MpFactory::registerModule(int32_t subtype, const char16_t* identifier, CreateModuleFunction creator)
{
    const auto [entry, added] = table_.emplace(Key{subtype, identifier}, creator);
    if (added)
    {
        order_.clear();
        for (const auto& row : table_)
            order_.push_back(&row.first);
    }
    return added;
}

int32_t MpFactory::queryInterface(const MpGuid& iid, void** returnInterface)
{
    if (iid == MP_IID_FACTORY2 || iid == MP_IID_FACTORY || iid == MP_IID_UNKNOWN)
    {
        *returnInterface = static_cast<IMpFactory2*>(this);
        return MP_OK;
    }
    *returnInterface = nullptr;
    return MP_NOSUPPORT;
}

int32_t MpFactory::create(const char16_t* uniqueId, int32_t subtype, IMpUnknown* oldSchoolHost,
                          void** returnInterface)
{
    *returnInterface = nullptr;
    if (uniqueId == nullptr)
        return MP_NOSUPPORT;
    const auto found = table_.find(Key{subtype, uniqueId});
    if (found == table_.end())
        return MP_NOSUPPORT;

    // Nothing may escape the library: a constructor or a hand-over that throws fails the creation.
    IMpUnknown* instance = nullptr;
    try
    {
        instance = found->second();
        if (instance == nullptr)
            return MP_FAIL;
        if (oldSchoolHost != nullptr)
        {
            void* initialisation = nullptr;
            if (instance->queryInterface(MP_IID_LEGACY_INITIALIZATION, &initialisation) == MP_OK &&
                initialisation != nullptr)
            {
                auto* legacy = static_cast<IoldSchoolInitialisation*>(initialisation);
                try
                {
                    legacy->setHost(oldSchoolHost);
                }
                catch (...)
                {
                    legacy->release();
                    throw;
                }
                legacy->release();
            }
        }
    }
    catch (...)
    {
        if (instance != nullptr)
            instance->release();
        return MP_FAIL;
    }
    *returnInterface = instance;
    return MP_OK;
}

int32_t MpFactory::createInstance(const char16_t* uniqueId, int32_t subtype, IMpUnknown* host,
                                  void** returnInterface)
{
    return create(uniqueId, subtype, host, returnInterface);
}

int32_t MpFactory::createInstance2(const char16_t* uniqueId, int32_t subtype, void** returnInterface)
{
    return create(uniqueId, subtype, nullptr, returnInterface);
}

int32_t MpFactory::getModuleCount(int32_t* returnCount)
{
    *returnCount = static_cast<int32_t>(order_.size());
    return MP_OK;
}

int32_t MpFactory::getModuleInfo(int32_t index, int32_t* returnSubtype, const char16_t** returnIdentifier)
{
    if (index < 0 || index >= static_cast<int32_t>(order_.size()))
        return MP_FAIL;
    *returnSubtype = order_[index]->first;
    *returnIdentifier = order_[index]->second.c_str();
    return MP_OK;
}

} // namespace gmpi
