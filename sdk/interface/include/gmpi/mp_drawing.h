// The drawing part of the binary interface: what a host offers a module that paints itself, and what
// such a module offers the host. The rules of mp_api.h hold here too: pure-virtual interfaces, plain
// records of floats and fixed-width integers, raw pointers, reference counting. Texts handed to the
// drawing factory and context are UTF-8, with their length in bytes where the call says so.
//
// A host drives a drawing module on the GUI thread, between its pin operations:
//
//     measure(available, &desired)   the size the module would like
//     arrange(rectangle)             the rectangle it gets, in the host's coordinates
//     render(context)                paint now, through the context's IMpDeviceContext
//
// The module asks the host for redraws through IMpGraphicsHost::invalidateRect, at any time.
#pragma once

#include "gmpi/mp_api.h"

#include <cstdint>

namespace gmpi_gui_api
{

using gmpi::IMpUnknown;
using gmpi::MpGuid;

struct MpPoint
{
    float x;
    float y;
};

struct MpSize
{
    float width;
    float height;
};

struct MpRect
{
    float left;
    float top;
    float right;
    float bottom;
};

// Straight (not premultiplied) colour channels, normally 0 to 1.
struct MpColor
{
    float red;
    float green;
    float blue;
    float alpha;
};

static_assert(sizeof(MpPoint) == 8 && alignof(MpPoint) == 4);
static_assert(sizeof(MpSize) == 8 && alignof(MpSize) == 4);
static_assert(sizeof(MpRect) == 16 && alignof(MpRect) == 4);
static_assert(sizeof(MpColor) == 16 && alignof(MpColor) == 4);

// Values of the text format's style and stretch.
enum MpFontStyle : int32_t
{
    MP_FONT_STYLE_NORMAL = 0,
    MP_FONT_STYLE_OBLIQUE = 1,
    MP_FONT_STYLE_ITALIC = 2,
};

enum MpFontStretch : int32_t
{
    MP_FONT_STRETCH_ULTRA_CONDENSED = 1,
    MP_FONT_STRETCH_NORMAL = 5,
    MP_FONT_STRETCH_ULTRA_EXPANDED = 9,
};

// Bits of drawTextU's options.
enum MpDrawTextOptions : int32_t
{
    MP_DRAW_TEXT_OPTIONS_NONE = 0,
    MP_DRAW_TEXT_OPTIONS_CLIP = 2, // nothing of the text outside the layout rectangle
};

// ---------------------------------------------------------------------------------------------------
// Resources a host makes for a module. They carry nothing the module reads back: a module only hands
// them to the calls below and releases them.

// {1C4D87A1-3E62-4B0F-9D55-6A2E0C7B9F10}
inline constexpr MpGuid MP_IID_BRUSH = {
    0x1C4D87A1, 0x3E62, 0x4B0F, {0x9D, 0x55, 0x6A, 0x2E, 0x0C, 0x7B, 0x9F, 0x10}};
// {1C4D87A1-3E62-4B0F-9D55-6A2E0C7B9F11}
inline constexpr MpGuid MP_IID_SOLID_COLOR_BRUSH = {
    0x1C4D87A1, 0x3E62, 0x4B0F, {0x9D, 0x55, 0x6A, 0x2E, 0x0C, 0x7B, 0x9F, 0x11}};
// {1C4D87A1-3E62-4B0F-9D55-6A2E0C7B9F12}
inline constexpr MpGuid MP_IID_TEXT_FORMAT = {
    0x1C4D87A1, 0x3E62, 0x4B0F, {0x9D, 0x55, 0x6A, 0x2E, 0x0C, 0x7B, 0x9F, 0x12}};
// {1C4D87A1-3E62-4B0F-9D55-6A2E0C7B9F13}
inline constexpr MpGuid MP_IID_STROKE_STYLE = {
    0x1C4D87A1, 0x3E62, 0x4B0F, {0x9D, 0x55, 0x6A, 0x2E, 0x0C, 0x7B, 0x9F, 0x13}};
// {1C4D87A1-3E62-4B0F-9D55-6A2E0C7B9F14}
inline constexpr MpGuid MP_IID_DRAWING_FACTORY = {
    0x1C4D87A1, 0x3E62, 0x4B0F, {0x9D, 0x55, 0x6A, 0x2E, 0x0C, 0x7B, 0x9F, 0x14}};

class IMpBrush : public IMpUnknown
{
};

class IMpSolidColorBrush : public IMpBrush
{
};

class IMpTextFormat : public IMpUnknown
{
};

// Dashes and caps of a line; null wherever a call takes one means a plain solid line.
class IMpStrokeStyle : public IMpUnknown
{
};

class IMpDrawingFactory : public IMpUnknown
{
public:
    // `fontFamilyName` is UTF-8 and NUL-terminated; `fontCollection` and `localeName` may be null (the
    // system's fonts, the host's locale). Weight 100 to 900 (400 normal), style MpFontStyle, stretch
    // MpFontStretch, size in the context's units. On success *returnTextFormat holds one reference.
    // GUI thread, after the module has the graphics host (in any of its calls, render included).
    virtual int32_t createTextFormat(const char* fontFamilyName, IMpUnknown* fontCollection,
                                     int32_t fontWeight, int32_t fontStyle, int32_t fontStretch,
                                     float fontSize, const char* localeName,
                                     IMpTextFormat** returnTextFormat) = 0;
};

// ---------------------------------------------------------------------------------------------------
// What the host offers a drawing module, asked from the host handed over by setHost.

// {E394AF51-C4D0-4885-84F1-963CA8182964}
inline constexpr MpGuid MP_IID_GRAPHICS_HOST = {
    0xE394AF51, 0xC4D0, 0x4885, {0x84, 0xF1, 0x96, 0x3C, 0xA8, 0x18, 0x29, 0x64}};

class IMpGraphicsHost : public IMpUnknown
{
public:
    // On success *returnFactory holds one reference. GUI thread, after setHost.
    virtual int32_t getDrawingFactory(IMpDrawingFactory** returnFactory) = 0;
    // Asks for a render of `invalidRect`, or of the whole area when it is null. The render follows
    // later, never inside this call. GUI thread, after setHost, from any of the module's calls.
    virtual void invalidateRect(const MpRect* invalidRect) = 0;
};

// ---------------------------------------------------------------------------------------------------
// The drawing context, asked from render's argument.

// {A1D9751D-0C43-4F57-8958-E0BCE359B2FD}
inline constexpr MpGuid MP_IID_DEVICE_CONTEXT = {
    0xA1D9751D, 0x0C43, 0x4F57, {0x89, 0x58, 0xE0, 0xBC, 0xE3, 0x59, 0xB2, 0xFD}};

// Coordinates are the host's, one unit per pixel of the target unless the host scales. A null or
// foreign resource draws nothing; no call fails in a way the module has to look at. Every method: GUI
// thread, inside the render() call that handed the context over; the context is gone after it.
class IMpDeviceContext : public IMpUnknown
{
public:
    // On success *returnBrush holds one reference.
    virtual int32_t createSolidColorBrush(const MpColor& color, IMpSolidColorBrush** returnBrush) = 0;
    virtual void drawLine(const MpPoint& point0, const MpPoint& point1, IMpBrush* brush, float strokeWidth,
                          IMpStrokeStyle* strokeStyle) = 0;
    virtual void fillRectangle(const MpRect& rect, IMpBrush* brush) = 0;
    // `stringLength` bytes of UTF-8 (no terminator needed), laid out from the top left of `layoutRect`.
    virtual void drawTextU(const char* utf8String, int32_t stringLength, IMpTextFormat* textFormat,
                           const MpRect& layoutRect, IMpBrush* brush, int32_t options) = 0;
    // Clips every later call to `clipRect` (and to the clips pushed before it) until the matching pop.
    virtual void pushAxisAlignedClip(const MpRect& clipRect) = 0;
    virtual void popAxisAlignedClip() = 0;
};

// ---------------------------------------------------------------------------------------------------
// What a drawing module offers the host.

// {6AEF51B9-C92A-472B-A53E-4A476DF85C85}
inline constexpr MpGuid MP_IID_GRAPHICS = {
    0x6AEF51B9, 0xC92A, 0x472B, {0xA5, 0x3E, 0x4A, 0x47, 0x6D, 0xF8, 0x5C, 0x85}};
// {4540C6EE-98AB-4C79-B857-66AE64249125}
inline constexpr MpGuid MP_IID_GRAPHICS2 = {
    0x4540C6EE, 0x98AB, 0x4C79, {0xB8, 0x57, 0x66, 0xAE, 0x64, 0x24, 0x91, 0x25}};

// Pointer flags: which button, and the modifier keys held.
enum MpPointerFlags : int32_t
{
    MP_POINTER_PRIMARY = 1,
    MP_POINTER_SECONDARY = 2,
    MP_POINTER_SHIFT = 0x100,
    MP_POINTER_CONTROL = 0x200,
};

// Every method: GUI thread, after setHost and initialize. The host measures, then arranges, before
// the first render; pointer calls come between renders, never inside one.
class IMpGraphics : public IMpUnknown
{
public:
    virtual int32_t measure(const MpSize& availableSize, MpSize* returnDesiredSize) = 0;
    virtual int32_t arrange(const MpRect& finalRect) = 0;
    // `drawingContext` offers IMpDeviceContext for the duration of the call.
    virtual int32_t render(IMpUnknown* drawingContext) = 0;
    virtual int32_t onPointerDown(int32_t flags, const MpPoint& point) = 0;
    virtual int32_t onPointerMove(int32_t flags, const MpPoint& point) = 0;
    virtual int32_t onPointerUp(int32_t flags, const MpPoint& point) = 0;
};

// As for IMpGraphics: GUI thread, after setHost and initialize, never inside render().
class IMpGraphics2 : public IMpGraphics
{
public:
    // 0 when the point hits the module's shape.
    virtual int32_t hitTest(const MpPoint& point) = 0;
    // MP_FAIL when the module has no tool tip at the point; else writes it into `returnString`.
    virtual int32_t getToolTip(const MpPoint& point, IMpUnknown* returnString) = 0;
};

} // namespace gmpi_gui_api
