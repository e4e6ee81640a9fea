// The base of GUI modules that paint themselves: an MpGuiBase2 that also answers the host's drawing
// calls (IMpGraphics2, see mp_drawing.h) and keeps the host's graphics host for redraw requests.
//
// A drawing module overrides the hooks it needs:
//
//     int32_t onMeasure(const MpSize& available, MpSize* desired);   // default: desired = available
//     int32_t onArrange(const MpRect& rectangle);                   // default: nothing
//     void onRender(IMpDeviceContext& context);                     // default: paints nothing
//
// and calls invalidateRect() when what it paints has changed. The host's calls themselves are the
// base's: a hook that throws answers MP_FAIL, and render hands the hook the context it asked from the
// host's argument (without one, nothing is painted). All of it runs on the GUI thread.
#pragma once

#include "gmpi/mp_drawing.h"
#include "gmpi/mp_sdk_gui.h"

namespace gmpi_gui
{

class MpGuiGfxBase : public gmpi::MpGuiBase2, public gmpi_gui_api::IMpGraphics2
{
public:
    using MpRect = gmpi_gui_api::MpRect;
    using MpSize = gmpi_gui_api::MpSize;
    using MpPoint = gmpi_gui_api::MpPoint;

    MpGuiGfxBase() = default;
    ~MpGuiGfxBase() override = default;

    // Both interface families share one reference count and one identity.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return MpGuiBase2::addRef(); }
    int32_t release() override { return MpGuiBase2::release(); }

    // Keeps the host's IMpGraphicsHost when it offers one, then hands over as MpGuiBase2 does and answers
    // what that answers. A host without a graphics host still gets a working module that never asks
    // for a redraw.
    int32_t setHost(gmpi::IMpUnknown* host) override;

    // IMpGraphics
    int32_t measure(const MpSize& availableSize, MpSize* returnDesiredSize) final;
    int32_t arrange(const MpRect& finalRect) final;
    int32_t render(gmpi::IMpUnknown* drawingContext) final;
    // Pointer input and hit testing: not handled by the base, answered MP_OK.
    int32_t onPointerDown(int32_t flags, const MpPoint& point) final;
    int32_t onPointerMove(int32_t flags, const MpPoint& point) final;
    int32_t onPointerUp(int32_t flags, const MpPoint& point) final;
    // IMpGraphics2
    int32_t hitTest(const MpPoint& point) final;
    int32_t getToolTip(const MpPoint& point, gmpi::IMpUnknown* returnString) final; // MP_FAIL
    // The newer GUI interface's tool tip, by coordinates, is another function of the same name.
    using gmpi::MpGuiBase2::getToolTip;

protected:
    virtual int32_t onMeasure(const MpSize& availableSize, MpSize* returnDesiredSize);
    virtual int32_t onArrange(const MpRect& finalRect);
    virtual void onRender(gmpi_gui_api::IMpDeviceContext& context);

    // Null until a host offering IMpGraphicsHost has been handed over.
    gmpi_gui_api::IMpGraphicsHost* getGraphicsHost() const { return graphicsHost_.get(); }

    // Asks the graphics host to render `rect`, or the whole area when it is null. Without a graphics
    // host there is nobody to ask, and nothing happens.
    void invalidateRect(const MpRect* rect = nullptr);

private:
    gmpi::HostInterface<gmpi_gui_api::IMpGraphicsHost> graphicsHost_;
};

} // namespace gmpi_gui
