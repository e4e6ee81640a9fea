/*
 * Runs one GUI module instance from the host's side. The constructor creates the instance by its
 * subtype and fills exactly one of two pointers, older_ or newer_; the other operations forward to
 * whichever is set. Values travel back through the nested host object, which copies what the
 * module transmits into the session's transmissions_ until takeTransmissions() empties it. Calls
 * into the module run inside an ActivityScope on running_, and the module must be released while
 * the host and that list still exist.
 */
#include "semhost/gui_host.h"

#include "semhost/error.h"

#include "gmpi/mp_drawing.h"

#include <cstring>
#include <utility>

namespace semhost
{

// The session owns the host and outlives the instance; the count only shows the calls balanced.
class GuiSession::Host final : public gmpi::Implements<gmpi::Lifetime::borrowed, gmpi::IMpUserInterfaceHost2,
                                                       gmpi::IMpUserInterfaceHost>
{
public:
    // Runs while the session is still being built, before transmissions_ exists, so it may only
    // store the reference and not use the session.
    Host(GuiSession& session, const GuiSettings& settings)
        : session_(session), offerInterfaces_(settings.offerHostInterfaces),
          graphicsHost_(settings.graphicsHost)
    {
    }

    gmpi::IMpUnknown* unknown() { return static_cast<gmpi::IMpUserInterfaceHost2*>(this); }

    // The graphics host is another object with its own count: it answers for itself.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override
    {
        // With a null returnInterface the question falls through to the base class, as it does
        // when no graphics host was given.
        if (graphicsHost_ && returnInterface && iid == gmpi_gui_api::MP_IID_GRAPHICS_HOST)
            return graphicsHost_->queryInterface(iid, returnInterface);
        return Implements::queryInterface(iid, returnInterface);
    }

    // Both GUI-host interfaces have the same one call, so one function serves both.
    int32_t pinTransmit(int32_t pinIndex, int32_t size, const void* data, int32_t voice) override
    {
        // A null pointer is accepted with size 0 and recorded as an empty value; a negative size
        // would turn into a huge one in the cast below.
        if (size < 0 || (size > 0 && !data))
            return gmpi::MP_FAIL;
        // The record outlives this call, so it keeps its own copy of the bytes.
        Bytes value(static_cast<std::size_t>(size));
        if (size > 0)
            std::memcpy(value.data(), data, value.size());
        session_.transmissions_.push_back({pinIndex, voice, std::move(value)});
        return gmpi::MP_OK;
    }

private:
    gmpi::IMpUnknown* findInterface(const gmpi::MpGuid& iid) override
    {
        // The same pointer that the session hands to the module, so the host has one identity
        // however it is reached.
        if (iid == gmpi::MP_IID_UNKNOWN)
            return unknown();
        // Each interface is a separate base with its own address, so the cast must name the one
        // asked for. Without offerInterfaces_ only MP_IID_UNKNOWN is answered here.
        if (offerInterfaces_ && iid == gmpi::MP_IID_UI_HOST2)
            return static_cast<gmpi::IMpUserInterfaceHost2*>(this);
        if (offerInterfaces_ && iid == gmpi::MP_IID_UI_HOST)
            return static_cast<gmpi::IMpUserInterfaceHost*>(this);
        return nullptr;
    }

    GuiSession& session_;
    bool offerInterfaces_;
    gmpi::IMpUnknown* graphicsHost_;
};

namespace
{

// Looks for the identifier among the GUI subtypes only, so an audio registration under the same
// identifier is passed over. The first GUI match in the order of pack.modules() wins.
const ModuleDescription& guiModule(Pack& pack, std::string_view identifier)
{
    for (const auto& registered : pack.modules())
        if (registered.identifier == identifier &&
            (registered.subtype == gmpi::MP_SUB_TYPE_GUI || registered.subtype == gmpi::MP_SUB_TYPE_GUI2))
            return pack.module(identifier, registered.subtype);
    const auto& any = pack.module(identifier); // throws for an unknown module
    throw Error("module " + quoteValue(any.identifier) + " is an audio module, not a GUI module");
}

} // namespace

// The members are initialised in the order of their declaration: running_ reads description_, so
// that must come first. transmissions_ exists by the time the body runs, so a module may transmit
// during its creation.
GuiSession::GuiSession(Pack& pack, std::string_view identifier, GuiSettings settings)
    : description_(&guiModule(pack, identifier)),
      running_(pack.path(), "running module " + quoteValue(description_->identifier)),
      host_(std::make_unique<Host>(*this, settings))
{
    const ActivityScope running(running_);
    const std::string named = "module " + quoteValue(description_->identifier);
    if (description_->subtype == gmpi::MP_SUB_TYPE_GUI)
    {
        // This reference lasts only to the end of the block; older_ holds its own from the query.
        const auto instance = gmpi::InterfacePtr<gmpi::IMpUnknown>::adopt(pack.create(
            description_->identifier, description_->subtype, CreationRequest::WithHost, host_->unknown()));
        older_ = gmpi::InterfacePtr<gmpi::IMpUserInterface>::query(instance.get(), gmpi::MP_IID_GUI_PLUGIN);
        if (!older_)
            throw Error(named + " offers no IMpUserInterface");
    }
    else
    {
        const auto instance = gmpi::InterfacePtr<gmpi::IMpUnknown>::adopt(pack.create(
            description_->identifier, description_->subtype, CreationRequest::ThenSetHost, nullptr));
        auto newer =
            gmpi::InterfacePtr<gmpi::IMpUserInterface2>::query(instance.get(), gmpi::MP_IID_GUI_PLUGIN2);
        if (!newer)
            throw Error(named + " offers no IMpUserInterface2");
        // newer_ is filled only after the host was accepted. On a throw the destructor does not
        // run, and the local pointers let go of the instance while the scope and host_ are still
        // alive.
        const auto handed = newer->setHost(host_->unknown());
        if (handed != gmpi::MP_OK)
            throw Error(named + " refused the host (" + std::to_string(handed) + ")");
        newer_ = std::move(newer);
    }
}

// The explicit resets matter: transmissions_ is declared last and would be destroyed before the
// module pointers, yet a module may still transmit while it is released. They also keep that
// release inside the scope.
GuiSession::~GuiSession()
{
    const ActivityScope running(running_);
    older_.reset();
    newer_.reset();
}

std::optional<std::vector<DeclaredPin>> GuiSession::declaredPins() const
{
    const ActivityScope running(running_);
    // The semhost:: prefix is needed, since the bare name would find this member function and hide
    // the free ones.
    return older_ ? semhost::declaredPins(older_.get()) : semhost::declaredPins(newer_.get());
}

std::int32_t GuiSession::setPin(std::int32_t pin, const Bytes& value, std::int32_t voice)
{
    const auto size = static_cast<std::int32_t>(value.size());
    // An empty value still comes with a valid pointer, so a module may copy zero bytes from it.
    static const std::uint8_t nothing = 0;
    // data() of an empty vector may be null, hence the stand-by byte, which is passed with size 0.
    const void* data = value.empty() ? &nothing : value.data();
    const ActivityScope running(running_);
    return older_ ? older_->setPin(pin, voice, size, data) : newer_->setPin(pin, voice, size, data);
}

std::int32_t GuiSession::notifyPin(std::int32_t pin, std::int32_t voice)
{
    const ActivityScope running(running_);
    return older_ ? older_->notifyPin(pin, voice) : newer_->notifyPin(pin, voice);
}

std::int32_t GuiSession::initialize()
{
    const ActivityScope running(running_);
    return older_ ? older_->initialize() : newer_->initialize();
}

std::int32_t GuiSession::queryInterface(const gmpi::MpGuid& iid, void** returnInterface)
{
    const ActivityScope running(running_);
    return older_ ? older_->queryInterface(iid, returnInterface)
                  : newer_->queryInterface(iid, returnInterface);
}

std::vector<Transmission> GuiSession::takeTransmissions()
{
    // The swap detaches the list, so a caller can loop over it while further module calls append
    // to the session's own.
    std::vector<Transmission> taken;
    taken.swap(transmissions_);
    return taken;
}

} // namespace semhost
