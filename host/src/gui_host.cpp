/*
 * Creates one GUI module and drives it through the older or the newer plugin interface, whichever
 * its subtype calls for. Values go in through setPin() and notifyPin(); what the module sends
 * comes back through the host object, which queues it on the session until takeTransmissions()
 * empties the queue. A constructed session has exactly one of older_ and newer_ set, and the
 * forwarding methods rely on that. The older kind receives the host at creation, the newer one
 * through setHost() afterwards.
 */
#include "semhost/gui_host.h"

#include "semhost/error.h"

#include "gmpi/mp_drawing.h"

#include <cstring>

namespace semhost
{

// The object the module calls back into. It implements both host interfaces, but with
// offerInterfaces_ off it admits to neither and still answers for IMpUnknown. Requests for the
// graphics host go to the separate object from the settings, when there is one.
class GuiSession::Host final : public gmpi::IMpUserInterfaceHost2, public gmpi::IMpUserInterfaceHost
{
public:
    Host(GuiSession& session, const GuiSettings& settings)
        : session_(session), offerInterfaces_(settings.offerHostInterfaces),
          graphicsHost_(settings.graphicsHost)
    {
    }

    // Goes through a fixed base, so the identity pointer is the same each time it is asked for.
    gmpi::IMpUnknown* unknown() { return static_cast<gmpi::IMpUserInterfaceHost2*>(this); }

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override
    {
        if (!returnInterface)
            return gmpi::MP_FAIL;
        *returnInterface = nullptr;
        // The casts matter: the two interfaces lie at different addresses within this object, and
        // the caller will read the void* as exactly the interface it asked for.
        if (iid == gmpi::MP_IID_UNKNOWN)
            *returnInterface = unknown();
        else if (offerInterfaces_ && iid == gmpi::MP_IID_UI_HOST2)
            *returnInterface = static_cast<gmpi::IMpUserInterfaceHost2*>(this);
        else if (offerInterfaces_ && iid == gmpi::MP_IID_UI_HOST)
            *returnInterface = static_cast<gmpi::IMpUserInterfaceHost*>(this);
        else if (graphicsHost_ && iid == gmpi_gui_api::MP_IID_GRAPHICS_HOST)
            return graphicsHost_->queryInterface(iid, returnInterface);
        else
            return gmpi::MP_NOSUPPORT;
        // Reached only when this object handed itself out; the graphics host has returned above,
        // as any reference there is on another object.
        addRef();
        return gmpi::MP_OK;
    }
    // The session owns the host and outlives the instance; the count only keeps the calls balanced.
    int32_t addRef() override { return ++references_; }
    int32_t release() override { return --references_; }

    int32_t pinTransmit(int32_t pinIndex, int32_t size, const void* data, int32_t voice) override
    {
        // A negative size would turn into a huge one in the conversion below. No data at all is
        // fine for size 0 and queues an empty value.
        if (size < 0 || (size > 0 && !data))
            return gmpi::MP_FAIL;
        Bytes value(static_cast<std::size_t>(size));
        // memcpy must not be given a null pointer, even for zero bytes.
        if (size > 0)
            std::memcpy(value.data(), data, value.size());
        session_.transmissions_.push_back({pinIndex, voice, std::move(value)});
        return gmpi::MP_OK;
    }

private:
    GuiSession& session_;
    bool offerInterfaces_;
    // Borrowed: no reference is taken, so the graphics host has to outlive this object.
    gmpi::IMpUnknown* graphicsHost_;
    int32_t references_ = 1;
};

namespace
{

// Looks for a GUI registration first, since the same identifier may also be registered as an audio
// module. The first GUI match wins.
const ModuleDescription& guiModule(Pack& pack, std::string_view identifier)
{
    for (const auto& registered : pack.modules())
        if (registered.identifier == identifier &&
            (registered.subtype == gmpi::MP_SUB_TYPE_GUI || registered.subtype == gmpi::MP_SUB_TYPE_GUI2))
            return pack.module(identifier, registered.subtype);
    const auto& any = pack.module(identifier); // throws for an unknown module
    throw Error("module '" + any.identifier + "' is an audio module, not a GUI module");
}

} // namespace

// host_ is made in the initialiser list because creation may already need it. If the body throws,
// the destructor does not run, so each error path has to release the references it still holds.
GuiSession::GuiSession(Pack& pack, std::string_view identifier, GuiSettings settings)
    : description_(&guiModule(pack, identifier)), host_(std::make_unique<Host>(*this, settings))
{
    const std::string named = "module '" + description_->identifier + "'";
    if (description_->subtype == gmpi::MP_SUB_TYPE_GUI)
    {
        auto* instance = pack.create(description_->identifier, description_->subtype,
                                     CreationRequest::WithHost, host_->unknown());
        void* interface = nullptr;
        const auto queried = instance->queryInterface(gmpi::MP_IID_GUI_PLUGIN, &interface);
        // Released whatever the query gave: on success the interface has its own reference, and on
        // failure there is nothing to keep.
        instance->release();
        if (queried != gmpi::MP_OK || !interface)
            throw Error(named + " offers no IMpUserInterface");
        older_ = static_cast<gmpi::IMpUserInterface*>(interface);
    }
    else
    {
        auto* instance = pack.create(description_->identifier, description_->subtype,
                                     CreationRequest::ThenSetHost, nullptr);
        void* interface = nullptr;
        const auto queried = instance->queryInterface(gmpi::MP_IID_GUI_PLUGIN2, &interface);
        instance->release();
        if (queried != gmpi::MP_OK || !interface)
            throw Error(named + " offers no IMpUserInterface2");
        newer_ = static_cast<gmpi::IMpUserInterface2*>(interface);
        const auto handed = newer_->setHost(host_->unknown());
        if (handed != gmpi::MP_OK)
        {
            newer_->release();
            newer_ = nullptr;
            throw Error(named + " refused the host (" + std::to_string(handed) + ")");
        }
    }
}

GuiSession::~GuiSession()
{
    // Members are destroyed only after this body, so host_ is still there for any call the module
    // makes while it is being released.
    if (older_)
        older_->release();
    if (newer_)
        newer_->release();
}

std::int32_t GuiSession::setPin(std::int32_t pin, const Bytes& value, std::int32_t voice)
{
    const auto size = static_cast<std::int32_t>(value.size());
    // An empty value still comes with a valid pointer, so a module may copy zero bytes from it.
    static const std::uint8_t nothing = 0;
    const void* data = value.empty() ? &nothing : value.data();
    return older_ ? older_->setPin(pin, voice, size, data) : newer_->setPin(pin, voice, size, data);
}

std::int32_t GuiSession::notifyPin(std::int32_t pin, std::int32_t voice)
{
    return older_ ? older_->notifyPin(pin, voice) : newer_->notifyPin(pin, voice);
}

std::int32_t GuiSession::initialize()
{
    return older_ ? older_->initialize() : newer_->initialize();
}

std::int32_t GuiSession::queryInterface(const gmpi::MpGuid& iid, void** returnInterface)
{
    return older_ ? older_->queryInterface(iid, returnInterface)
                  : newer_->queryInterface(iid, returnInterface);
}

std::vector<Transmission> GuiSession::takeTransmissions()
{
    std::vector<Transmission> taken;
    // Leaves the queue empty, so each transmission is handed out once, in the order it was sent.
    taken.swap(transmissions_);
    return taken;
}

} // namespace semhost
