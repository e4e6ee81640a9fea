// Hatch display: paints a layout grid over its rectangle (a background, fine lines every 10 units and
// coarse lines every 40, all from 20 units in) and, when switched on, the size of the gridded area as
// the texts "W n" and "H n". The pins only fill the drawing state; render paints from that state and
// nothing here ever writes a pin.
#include "hatch.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_gfx.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{

using gmpi_gui_api::IMpBrush;
using gmpi_gui_api::IMpDeviceContext;
using gmpi_gui_api::IMpSolidColorBrush;
using gmpi_gui_api::IMpTextFormat;
using gmpi_gui_api::MpColor;
using gmpi_gui_api::MpRect;
using gmpi_gui_api::MpSize;

constexpr float margin = 20.0f; // first line, and the background's top left corner
constexpr float fineSpacing = 10.0f;
constexpr float coarseSpacing = 40.0f;
constexpr float lineWidth = 1.0f;

// A width or height beyond this counts as this, and a non-finite one as 0. Far above any screen, it
// keeps the size texts' int conversion defined and a render to at most about 25 000 lines, where a
// rectangle arranged 3e9 wide (or with an infinite edge) would otherwise never finish.
constexpr float maximumExtent = 100000.0f;

constexpr char fontFamily[] = "Sans Serif";
constexpr int32_t fontWeight = 400;
constexpr int32_t fontStyle = gmpi_gui_api::MP_FONT_STYLE_NORMAL;
constexpr int32_t fontStretch = gmpi_gui_api::MP_FONT_STRETCH_NORMAL;
constexpr float fontSize = 12.0f;
constexpr MpColor textColour = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr MpRect widthTextBox = {5.0f, 0.0f, 10005.0f, 10000.0f};
constexpr MpRect heightTextBox = {50.0f, 0.0f, 10050.0f, 10000.0f};
constexpr int32_t textOptions = gmpi_gui_api::MP_DRAW_TEXT_OPTIONS_NONE;

float boundedExtent(float extent)
{
    if (!std::isfinite(extent))
        return 0.0f;
    return std::clamp(extent, -maximumExtent, maximumExtent);
}

// "W " or "H " and the extent's whole units less the margin, as UTF-8 without terminator.
struct SizeText
{
    char bytes[16];
    int32_t length;
};

SizeText sizeText(char letter, float extent)
{
    SizeText text{{letter, ' '}, 0};
    const int32_t units = static_cast<int32_t>(extent) - static_cast<int32_t>(margin);
    const char* end = std::to_chars(text.bytes + 2, text.bytes + sizeof text.bytes, units).ptr;
    text.length = static_cast<int32_t>(end - text.bytes);
    return text;
}

// Horizontal lines (when there is width) then vertical ones (when there is height), from the margin
// every `spacing` units up to the far edge, inclusive.
void drawLines(IMpDeviceContext& context, IMpBrush* brush, float spacing, float width, float height)
{
    if (width > 0.0f)
        for (int32_t k = 0;; ++k)
        {
            const float y = margin + spacing * static_cast<float>(k);
            if (y > height)
                break;
            context.drawLine({margin, y}, {width, y}, brush, lineWidth, nullptr);
        }
    if (height > 0.0f)
        for (int32_t k = 0;; ++k)
        {
            const float x = margin + spacing * static_cast<float>(k);
            if (x > width)
                break;
            context.drawLine({x, margin}, {x, height}, brush, lineWidth, nullptr);
        }
}

IMpSolidColorBrush* createBrush(IMpDeviceContext& context, const MpColor& colour)
{
    IMpSolidColorBrush* brush = nullptr;
    context.createSolidColorBrush(colour, &brush);
    return brush;
}

void releaseResource(gmpi::IMpUnknown* object)
{
    if (object != nullptr)
        object->release();
}

// A float comparison in which a NaN on either side counts as equal.
bool sameEdge(float a, float b)
{
    return a == b || std::isnan(a) || std::isnan(b);
}

} // namespace

class Wqhatch2Gui final : public gmpi_gui::MpGuiGfxBase
{
public:
    Wqhatch2Gui()
    {
        declarePin(wq::hatch2::fineAlpha, fineAlpha, &Wqhatch2Gui::onFineAlpha);
        declarePin(wq::hatch2::fineRed, fineRed, &Wqhatch2Gui::onFineRed);
        declarePin(wq::hatch2::fineGreen, fineGreen, &Wqhatch2Gui::onFineGreen);
        declarePin(wq::hatch2::fineBlue, fineBlue, &Wqhatch2Gui::onFineBlue);
        declarePin(wq::hatch2::coarseAlpha, coarseAlpha, &Wqhatch2Gui::onCoarseAlpha);
        declarePin(wq::hatch2::coarseRed, coarseRed, &Wqhatch2Gui::onCoarseRed);
        declarePin(wq::hatch2::coarseGreen, coarseGreen, &Wqhatch2Gui::onCoarseGreen);
        declarePin(wq::hatch2::coarseBlue, coarseBlue, &Wqhatch2Gui::onCoarseBlue);
        declarePin(wq::hatch2::backAlpha, backAlpha, &Wqhatch2Gui::onBackAlpha);
        declarePin(wq::hatch2::backRed, backRed, &Wqhatch2Gui::onBackRed);
        declarePin(wq::hatch2::backGreen, backGreen, &Wqhatch2Gui::onBackGreen);
        declarePin(wq::hatch2::backBlue, backBlue, &Wqhatch2Gui::onBackBlue);
        declarePin(wq::hatch2::showSize, showSize, &Wqhatch2Gui::onShowSize);
    }

    // The drawing state takes every pin, each copy with its own redraw request, as if each pin had
    // been notified in turn.
    int32_t onInitialize() override
    {
        const int32_t result = MpGuiGfxBase::onInitialize();
        onFineAlpha();
        onFineRed();
        onFineGreen();
        onFineBlue();
        onCoarseAlpha();
        onCoarseRed();
        onCoarseGreen();
        onCoarseBlue();
        onBackAlpha();
        onBackRed();
        onBackGreen();
        onBackBlue();
        onShowSize();
        return result;
    }

private:
    gmpi::MpGuiPin<float> fineAlpha;
    gmpi::MpGuiPin<float> fineRed;
    gmpi::MpGuiPin<float> fineGreen;
    gmpi::MpGuiPin<float> fineBlue;
    gmpi::MpGuiPin<float> coarseAlpha;
    gmpi::MpGuiPin<float> coarseRed;
    gmpi::MpGuiPin<float> coarseGreen;
    gmpi::MpGuiPin<float> coarseBlue;
    gmpi::MpGuiPin<float> backAlpha;
    gmpi::MpGuiPin<float> backRed;
    gmpi::MpGuiPin<float> backGreen;
    gmpi::MpGuiPin<float> backBlue;
    gmpi::MpGuiPin<int> showSize;

    // What render paints from, until initialise or a notification replaces a field. The colours go
    // to the context exactly as the pins held them: no clamping.
    MpColor fineColour = {0.11f, 1.0f, 1.0f, 1.0f};
    MpColor coarseColour = {0.915f, 1.0f, 1.0f, 1.0f};
    MpColor backColour = {0.415f, 0.0f, 0.0f, 0.0f};
    int32_t showSizeTexts = 1;
    MpRect rectangle = {0.0f, 0.0f, 0.0f, 0.0f};

    // Every notification asks for a redraw, whether or not the value changed.
    void copy(float& field, const gmpi::MpGuiPin<float>& pin)
    {
        field = pin.getValue();
        invalidateRect();
    }
    void onFineAlpha() { copy(fineColour.alpha, fineAlpha); }
    void onFineRed() { copy(fineColour.red, fineRed); }
    void onFineGreen() { copy(fineColour.green, fineGreen); }
    void onFineBlue() { copy(fineColour.blue, fineBlue); }
    void onCoarseAlpha() { copy(coarseColour.alpha, coarseAlpha); }
    void onCoarseRed() { copy(coarseColour.red, coarseRed); }
    void onCoarseGreen() { copy(coarseColour.green, coarseGreen); }
    void onCoarseBlue() { copy(coarseColour.blue, coarseBlue); }
    void onBackAlpha() { copy(backColour.alpha, backAlpha); }
    void onBackRed() { copy(backColour.red, backRed); }
    void onBackGreen() { copy(backColour.green, backGreen); }
    void onBackBlue() { copy(backColour.blue, backBlue); }
    void onShowSize()
    {
        showSizeTexts = showSize.getValue();
        invalidateRect();
    }

    int32_t onMeasure(const MpSize& availableSize, MpSize* returnDesiredSize) override
    {
        returnDesiredSize->width = availableSize.width > 1.0f ? availableSize.width : 1.0f;
        returnDesiredSize->height = availableSize.height > 1.0f ? availableSize.height : 1.0f;
        return gmpi::MP_OK;
    }

    int32_t onArrange(const MpRect& finalRect) override
    {
        if (!sameEdge(finalRect.left, rectangle.left) || !sameEdge(finalRect.top, rectangle.top) ||
            !sameEdge(finalRect.right, rectangle.right) || !sameEdge(finalRect.bottom, rectangle.bottom))
        {
            rectangle = finalRect;
            invalidateRect();
        }
        return gmpi::MP_OK;
    }

    // Drawn in the context's own coordinates: the rectangle only clips and sizes the grid, its left
    // and top do not move it. Brushes and the text format live for this one render.
    void onRender(IMpDeviceContext& context) override
    {
        const MpRect area = rectangle;
        context.pushAxisAlignedClip(area);

        IMpTextFormat* textFormat = createTextFormat();
        IMpSolidColorBrush* textBrush = createBrush(context, textColour);
        IMpSolidColorBrush* fineBrush = createBrush(context, fineColour);
        IMpSolidColorBrush* backBrush = createBrush(context, backColour);
        IMpSolidColorBrush* coarseBrush = createBrush(context, coarseColour);

        const float width = boundedExtent(area.right - area.left);
        const float height = boundedExtent(area.bottom - area.top);
        const SizeText widthText = sizeText('W', width);
        const SizeText heightText = sizeText('H', height);

        context.fillRectangle({margin, margin, width + 1.0f, height + 1.0f}, backBrush);
        // Coarse after fine, so that every fourth fine line is covered by a coarse one.
        drawLines(context, fineBrush, fineSpacing, width, height);
        drawLines(context, coarseBrush, coarseSpacing, width, height);
        if (showSizeTexts != 0)
        {
            context.drawTextU(widthText.bytes, widthText.length, textFormat, widthTextBox, textBrush,
                              textOptions);
            context.drawTextU(heightText.bytes, heightText.length, textFormat, heightTextBox, textBrush,
                              textOptions);
        }

        context.popAxisAlignedClip();
        releaseResource(textBrush);
        releaseResource(fineBrush);
        releaseResource(backBrush);
        releaseResource(coarseBrush);
        releaseResource(textFormat);
    }

    // Null when there is no graphics host or it makes no text format; the texts are then drawn with
    // none, and the context decides what that shows.
    IMpTextFormat* createTextFormat() const
    {
        gmpi_gui_api::IMpDrawingFactory* factory = nullptr;
        if (gmpi_gui_api::IMpGraphicsHost* host = getGraphicsHost())
            host->getDrawingFactory(&factory);
        IMpTextFormat* textFormat = nullptr;
        if (factory != nullptr)
        {
            factory->createTextFormat(fontFamily, nullptr, fontWeight, fontStyle, fontStretch, fontSize,
                                      nullptr, &textFormat);
            factory->release();
        }
        return textFormat;
    }
};

GMPI_REGISTER_MODULE(Wqhatch2Gui, gmpi::MP_SUB_TYPE_GUI2, wq::hatch2::identifier)
