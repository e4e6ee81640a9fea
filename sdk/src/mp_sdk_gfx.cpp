/*
 * Adds drawing to the GUI base: it answers the graphics interfaces, takes the graphics host beside
 * the ordinary one, and passes measuring, arranging and painting to overridable methods. Those run
 * inside guarded, so what they throw becomes MP_FAIL. Pointer calls and the layout methods have
 * plain defaults that a module may replace.
 */
#include "gmpi/mp_sdk_gfx.h"

#include "guarded.h"

namespace gmpi_gui
{

using gmpi::guarded;
using gmpi::MP_FAIL;
using gmpi::MP_OK;

int32_t MpGuiGfxBase::queryInterface(const gmpi::MpGuid& iid, void** returnInterface)
{
    if (returnInterface == nullptr)
        return MP_FAIL;
    // Both graphics identifiers are answered here with the same interface; the rest go to the
    // base, which knows nothing of graphics.
    if (iid == gmpi_gui_api::MP_IID_GRAPHICS2 || iid == gmpi_gui_api::MP_IID_GRAPHICS)
    {
        *returnInterface = static_cast<gmpi_gui_api::IMpGraphics2*>(this);
        addRef();
        return MP_OK;
    }
    return MpGuiBase2::queryInterface(iid, returnInterface);
}

int32_t MpGuiGfxBase::setHost(gmpi::IMpUnknown* host)
{
    // The result is left aside, so a host without graphics is still accepted if the base finds
    // what it needs; invalidateRect then does nothing.
    graphicsHost_.acquire(host, gmpi_gui_api::MP_IID_GRAPHICS_HOST);
    return MpGuiBase2::setHost(host);
}

int32_t MpGuiGfxBase::measure(const MpSize& availableSize, MpSize* returnDesiredSize)
{
    if (returnDesiredSize == nullptr)
        return MP_FAIL;
    return guarded([&] { return onMeasure(availableSize, returnDesiredSize); });
}

int32_t MpGuiGfxBase::arrange(const MpRect& finalRect)
{
    return guarded([&] { return onArrange(finalRect); });
}

int32_t MpGuiGfxBase::render(gmpi::IMpUnknown* drawingContext)
{
    void* found = nullptr;
    if (drawingContext == nullptr ||
        drawingContext->queryInterface(gmpi_gui_api::MP_IID_DEVICE_CONTEXT, &found) != MP_OK ||
        found == nullptr)
        return MP_OK; // nothing to paint on
    auto* context = static_cast<gmpi_gui_api::IMpDeviceContext*>(found);
    const int32_t result = guarded(
        [&]
        {
            onRender(*context);
            return MP_OK;
        });
    // Gives back the reference that queryInterface added. It comes after guarded has returned, so
    // it also happens when onRender throws.
    context->release();
    return result;
}

int32_t MpGuiGfxBase::onPointerDown(int32_t, const MpPoint&)
{
    return MP_OK;
}

int32_t MpGuiGfxBase::onPointerMove(int32_t, const MpPoint&)
{
    return MP_OK;
}

int32_t MpGuiGfxBase::onPointerUp(int32_t, const MpPoint&)
{
    return MP_OK;
}

int32_t MpGuiGfxBase::hitTest(const MpPoint&)
{
    return MP_OK;
}

int32_t MpGuiGfxBase::getToolTip(const MpPoint&, gmpi::IMpUnknown*)
{
    return MP_FAIL;
}

int32_t MpGuiGfxBase::onMeasure(const MpSize& availableSize, MpSize* returnDesiredSize)
{
    *returnDesiredSize = availableSize;
    return MP_OK;
}

int32_t MpGuiGfxBase::onArrange(const MpRect&)
{
    return MP_OK;
}

void MpGuiGfxBase::onRender(gmpi_gui_api::IMpDeviceContext&) {}

void MpGuiGfxBase::invalidateRect(const MpRect* rect)
{
    if (graphicsHost_)
        graphicsHost_->invalidateRect(rect);
}

} // namespace gmpi_gui
