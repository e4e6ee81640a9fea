// The host side of drawing modules: the graphics host a module asks for redraws and its drawing
// factory, a drawing context that records every call with its arguments (and paints them through a
// Painter when it has one), and the steps of `semhost render` as a library call.
//
// A drawing module is an ordinary GUI module that also offers IMpGraphics
// (sdk/interface/include/gmpi/mp_drawing.h). Give the GuiSession the graphics host
// (GuiSettings::graphicsHost), then drive the module's drawing side through a DrawingView:
//
//     semhost::GraphicsHost graphics;
//     semhost::GuiSession session(pack, "WQ-Hatch2b", {.graphicsHost = graphics.unknown()});
//     semhost::DrawingView view(session);      // throws Error when the module does not draw
//     view.arrange({0, 0, 200, 100});
//     graphics.render(view);                   // recorded; graphics.calls() has every call
#pragma once

#include "semhost/gui_host.h"

#include "gmpi/mp_drawing.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace semhost
{

using gmpi_gui_api::MpColor;
using gmpi_gui_api::MpPoint;
using gmpi_gui_api::MpRect;
using gmpi_gui_api::MpSize;

// A text format as the module asked the factory for it.
struct TextFormatSpec
{
    std::string fontFamily;      // UTF-8
    bool fontCollection = false; // the module passed a collection (the host knows none and ignores it)
    std::int32_t weight = 400;
    std::int32_t style = 0;
    std::int32_t stretch = 5;
    float size = 0.0f;
    std::optional<std::string> locale; // none when the module passed null
};

enum class DrawingOperation
{
    // Graphics host and drawing factory
    GetDrawingFactory,
    CreateTextFormat,
    InvalidateRect,
    // Drawing context, in the order of IMpDeviceContext
    CreateSolidColorBrush,
    DrawLine,
    FillRectangle,
    DrawText,
    PushAxisAlignedClip,
    PopAxisAlignedClip,
};

// A brush or text format in a recorded call: the number the host gave it when it made it (brushes and
// text formats are counted apart, from 0), or one of these.
inline constexpr std::int32_t kNoResource = -1;      // the module passed null
inline constexpr std::int32_t kForeignResource = -2; // not one the host made, or already released

// One call a module made, with its arguments. Only the fields of its operation mean anything.
struct DrawingCall
{
    DrawingOperation operation = DrawingOperation::InvalidateRect;
    MpRect rect{};                    // FillRectangle, PushAxisAlignedClip, DrawText (layout), InvalidateRect
    bool wholeArea = false;           // InvalidateRect without a rectangle
    MpPoint from{};                   // DrawLine
    MpPoint to{};                     // DrawLine
    float strokeWidth = 0.0f;         // DrawLine
    bool strokeStyle = false;         // DrawLine: a stroke style was passed (the host draws solid lines)
    MpColor color{};                  // CreateSolidColorBrush
    std::int32_t brush = kNoResource; // made (CreateSolidColorBrush) or used
    std::int32_t textFormat = kNoResource; // made (CreateTextFormat) or used (DrawText)
    TextFormatSpec format;                 // CreateTextFormat
    std::string text;                      // DrawText: the bytes passed
    std::int32_t textLength = 0;           // DrawText: the length passed
    std::int32_t options = 0;              // DrawText
};

// One line per call, e.g. `drawLine 20 20 200 20 brush 1 width 1 stroke none`. Floats in shortest
// round-trip form, or with `exactFloats` as the hex of their bits (for comparing builds bit for bit).
std::string describe(const DrawingCall& call, bool exactFloats = false);

// The calls as a JSON array of objects: {"call": "drawLine", "from": [20, 20], ...}. Non-finite floats
// are written as the strings "nan", "inf" and "-inf".
std::string drawingCallsJson(const std::vector<DrawingCall>& calls);

// What paints the calls that a context records: the cairo canvas, or nothing (record only). Brushes
// and text formats arrive resolved; calls with a null or foreign one never get here. The context
// balances the clips. A painter may throw Error: the context keeps the first message, lets the module
// finish its render undisturbed and GraphicsHost::render throws it afterwards.
class Painter
{
public:
    virtual ~Painter() = default;
    virtual void pushClip(const MpRect& rect) = 0;
    virtual void popClip() = 0;
    virtual void fillRectangle(const MpRect& rect, const MpColor& color) = 0;
    virtual void drawLine(const MpPoint& from, const MpPoint& to, const MpColor& color, float width) = 0;
    virtual void drawText(std::string_view utf8, const TextFormatSpec& format, const MpRect& layout,
                          const MpColor& color, std::int32_t options) = 0;
};

class DrawingView;

// The IMpGraphicsHost of one module, with its drawing factory. It outlives the module: make it before
// the GuiSession. Its calls and those of every context it renders with are recorded in one list.
class GraphicsHost
{
public:
    GraphicsHost();
    ~GraphicsHost();
    GraphicsHost(const GraphicsHost&) = delete;
    GraphicsHost& operator=(const GraphicsHost&) = delete;

    // What the GUI host answers to a module that asks for MP_IID_GRAPHICS_HOST.
    gmpi::IMpUnknown* unknown();

    // Hands the module a drawing context for one render call: every call is recorded, and painted
    // through `painter` when given. Answers the module's result. Throws Error when the painter failed.
    std::int32_t render(gmpi_gui_api::IMpGraphics& module, Painter* painter = nullptr);
    std::int32_t render(DrawingView& view, Painter* painter = nullptr);

    const std::vector<DrawingCall>& calls() const;
    std::vector<DrawingCall> takeCalls();
    // Brushes and text formats the module holds a reference to right now.
    std::size_t heldResources() const;

    class Implementation;

private:
    std::unique_ptr<Implementation> implementation_;
};

// The drawing side of a GUI module: its IMpGraphics. Must not outlive the session.
class DrawingView
{
public:
    // Throws Error ("module '...' does not draw") when the module offers no IMpGraphics.
    explicit DrawingView(GuiSession& session);
    ~DrawingView();
    DrawingView(const DrawingView&) = delete;
    DrawingView& operator=(const DrawingView&) = delete;

    // The module's answers, passed through.
    std::int32_t measure(const MpSize& available, MpSize& desired);
    std::int32_t arrange(const MpRect& rect);
    gmpi_gui_api::IMpGraphics& graphics() { return *graphics_; }

private:
    gmpi_gui_api::IMpGraphics* graphics_ = nullptr;
};

// `semhost render` as a library call.
struct DrawRequest
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::map<std::int32_t, Bytes> sets; // by pin index; every other described pin gets its default
};

struct DrawResult
{
    MpSize desired{};
    std::size_t invalidations = 0;  // redraw requests before the render
    std::vector<DrawingCall> calls; // what the render did
};

// Creates the module with a graphics host, hands over the host, sets and notifies every described pin
// (in description order), initialises, measures (width, height), arranges (0, 0, width, height) and
// renders once, painting through `painter` when given. Throws Error for a module that does not draw,
// a measure, arrange or render that does not answer 0, and a painter's failure.
DrawResult draw(Pack& pack, std::string_view identifier, const DrawRequest& request,
                Painter* painter = nullptr);

// {"size": [w, h], "desired": [w, h], "invalidations": n, "render": [calls...]}
std::string drawResultJson(const DrawRequest& request, const DrawResult& result);

} // namespace semhost
