/*
 * Keeps a table from subtype and identifier to a creator function, and answers the host when it
 * lists the modules or asks for a new one. Registration fills the table and a list of its keys,
 * which the count and info calls read by position. Both creation calls end in one shared routine
 * and differ in whether the host is handed to the new object before the caller gets it.
 */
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
    // A key already in the table keeps its first creator, and the answer is false.
    const auto [entry, added] = table_.emplace(Key{subtype, identifier}, creator);
    if (added)
    {
        order_.clear();
        // Positions follow the table's own order, so a later registration can shift the modules
        // listed before it.
        for (const auto& row : table_)
            order_.push_back(&row.first);
    }
    return added;
}

IMpUnknown* MpFactory::findInterface(const MpGuid& iid)
{
    if (iid == MP_IID_FACTORY2 || iid == MP_IID_FACTORY || iid == MP_IID_UNKNOWN)
        return static_cast<IMpFactory2*>(this);
    return nullptr;
}

int32_t MpFactory::create(const char16_t* uniqueId, int32_t subtype, bool handOverHost, IMpUnknown* host,
                          void** returnInterface)
{
    if (returnInterface == nullptr)
        return MP_FAIL;
    *returnInterface = nullptr;
    if (uniqueId == nullptr)
        return MP_NOSUPPORT;
    const auto found = table_.find(Key{subtype, uniqueId});
    if (found == table_.end())
        return MP_NOSUPPORT;

    // Nothing may escape the library: a constructor or a hand-over that throws fails the creation.
    try
    {
        // Takes over the reference the object was made with. An early return or a throw gives it
        // back, until detach passes it to the caller.
        auto instance = InterfacePtr<IMpUnknown>::adopt(found->second());
        if (!instance)
            return MP_FAIL;
        if (handOverHost)
        {
            const auto legacy =
                InterfacePtr<IoldSchoolInitialisation>::query(instance.get(), MP_IID_LEGACY_INITIALIZATION);
            // Only MP_FAIL ends the creation. MpPluginBase::setHost answers MP_NOSUPPORT to an
            // unsuitable host, and that module is still handed out.
            if (legacy && legacy->setHost(host) == MP_FAIL)
                return MP_FAIL;
        }
        *returnInterface = instance.detach();
        return MP_OK;
    }
    catch (...)
    {
        return MP_FAIL;
    }
}

int32_t MpFactory::createInstance(const char16_t* uniqueId, int32_t subtype, IMpUnknown* host,
                                  void** returnInterface)
{
    return create(uniqueId, subtype, true, host, returnInterface);
}

int32_t MpFactory::createInstance2(const char16_t* uniqueId, int32_t subtype, void** returnInterface)
{
    return create(uniqueId, subtype, false, nullptr, returnInterface);
}

int32_t MpFactory::getModuleCount(int32_t* returnCount)
{
    if (returnCount == nullptr)
        return MP_FAIL;
    *returnCount = static_cast<int32_t>(order_.size());
    return MP_OK;
}

int32_t MpFactory::getModuleInfo(int32_t index, int32_t* returnSubtype, const char16_t** returnIdentifier)
{
    if (index < 0 || index >= static_cast<int32_t>(order_.size()) || returnSubtype == nullptr ||
        returnIdentifier == nullptr)
        return MP_FAIL;
    *returnSubtype = order_[index]->first;
    *returnIdentifier = order_[index]->second.c_str();
    return MP_OK;
}

} // namespace gmpi
