// The host side of one GUI module instance: a GUI host that records every value the module
// transmits, and the operations the host performs on the module.
#pragma once

#include "semhost/activity.h"
#include "semhost/pack.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace semhost
{

struct Transmission
{
    std::int32_t pin = 0;
    std::int32_t voice = 0;
    Bytes value;
};

struct GuiSettings
{
    // false: the host offers neither GUI-host interface (to see a module refuse such a host).
    bool offerHostInterfaces = true;
    // Answered to a module that asks the host for MP_IID_GRAPHICS_HOST (a semhost::GraphicsHost, which
    // must outlive the session); null: the host offers none.
    gmpi::IMpUnknown* graphicsHost = nullptr;
};

class GuiSession
{
public:
    // Creates the module with the request that fits its subtype (1: the older request, which hands
    // the host over at creation; 2: the newer one, then the hand-over). Throws Error when creation
    // fails or the module refuses the host.
    GuiSession(Pack& pack, std::string_view identifier, GuiSettings settings = {});
    ~GuiSession();
    GuiSession(const GuiSession&) = delete;
    GuiSession& operator=(const GuiSession&) = delete;

    const ModuleDescription& description() const { return *description_; }
    std::int32_t subtype() const { return description_->subtype; }

    // The module's answers (0, or -1 for an undeclared pin), passed through unchanged.
    std::int32_t setPin(std::int32_t pin, const Bytes& value, std::int32_t voice = 0);
    std::int32_t notifyPin(std::int32_t pin, std::int32_t voice = 0);
    std::int32_t initialize();
    // Asks the instance for another of its interfaces (a drawing module's IMpGraphics, say). On MP_OK
    // the caller holds a reference and releases it before the session ends.
    std::int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface);

    // The pins the module itself reports having declared; nullopt when it does not list them.
    std::optional<std::vector<DeclaredPin>> declaredPins() const;

    // Every transmission so far, in order; takeTransmissions() hands them over and clears the list.
    const std::vector<Transmission>& transmissions() const { return transmissions_; }
    std::vector<Transmission> takeTransmissions();

    class Host; // the IMpUserInterfaceHost2 / IMpUserInterfaceHost handed to the module

private:
    friend class Host;
    const ModuleDescription* description_;
    Activity running_; // what a crash report names while the module is called
    std::unique_ptr<Host> host_;
    // Released before host_, which they may still call.
    gmpi::InterfacePtr<gmpi::IMpUserInterface> older_;
    gmpi::InterfacePtr<gmpi::IMpUserInterface2> newer_;
    std::vector<Transmission> transmissions_;
};

} // namespace semhost
