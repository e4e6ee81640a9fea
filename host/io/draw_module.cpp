// semhost-draw.so: the cairo canvas behind the C interface semhost opens when a command paints a
// drawing module. Every call catches what it throws and answers it as a message.
#include "semhost/draw_module.h"

#include "draw_guard.h"

#include "semhost/cairo_canvas.h"

#include <string_view>

// The handle callers hold: it owns one canvas, and a bad size makes its constructor throw, which
// canvasCreate() turns into a message.
struct SemhostDrawCanvas
{
    SemhostDrawCanvas(int32_t width, int32_t height) : canvas(width, height) {}
    semhost::CairoCanvas canvas;
};

namespace
{

using semhost::drawmodule::guarded;

// Reads four floats in MpRect's member order; the pointer must reach that many, since nothing here
// can check it.
semhost::MpRect rect(const float* edges)
{
    return {edges[0], edges[1], edges[2], edges[3]};
}

semhost::MpColor color(const float* channels)
{
    return {channels[0], channels[1], channels[2], channels[3]};
}

semhost::MpPoint point(const float* xy)
{
    return {xy[0], xy[1]};
}

int32_t canvasCreate(int32_t width, int32_t height, SemhostDrawCanvas** made, SemhostDrawSink error,
                     void* context)
{
    // The handle is stored only after construction succeeds, so on an answer of 1 `made` is left
    // untouched. The caller owns the handle and gives it back through canvasDestroy().
    return guarded(error, context, [&] { *made = new SemhostDrawCanvas(width, height); });
}

void canvasDestroy(SemhostDrawCanvas* canvas)
{
    // Null is allowed, as delete ignores it.
    delete canvas;
}

int32_t canvasClear(SemhostDrawCanvas* canvas, const float rgba[4], SemhostDrawSink error, void* context)
{
    // An array parameter is a plain pointer in C and C++, so the [4] states what the caller must
    // supply and is not enforced.
    return guarded(error, context, [&] { canvas->canvas.clear(color(rgba)); });
}

int32_t canvasPushClip(SemhostDrawCanvas* canvas, const float edges[4], SemhostDrawSink error, void* context)
{
    return guarded(error, context, [&] { canvas->canvas.pushClip(rect(edges)); });
}

int32_t canvasPopClip(SemhostDrawCanvas* canvas, SemhostDrawSink error, void* context)
{
    // A pop without a push is answered with 1 and cairo's message.
    return guarded(error, context, [&] { canvas->canvas.popClip(); });
}

int32_t canvasFillRectangle(SemhostDrawCanvas* canvas, const float edges[4], const float rgba[4],
                            SemhostDrawSink error, void* context)
{
    return guarded(error, context, [&] { canvas->canvas.fillRectangle(rect(edges), color(rgba)); });
}

int32_t canvasDrawLine(SemhostDrawCanvas* canvas, const float from[2], const float to[2], const float rgba[4],
                       float width, SemhostDrawSink error, void* context)
{
    return guarded(error, context,
                   [&] { canvas->canvas.drawLine(point(from), point(to), color(rgba), width); });
}

int32_t canvasDrawText(SemhostDrawCanvas* canvas, const char* utf8, size_t size,
                       const SemhostDrawTextFormat* format, const float layout[4], const float rgba[4],
                       int32_t options, SemhostDrawSink error, void* context)
{
    return guarded(error, context,
                   [&]
                   {
                       semhost::TextFormatSpec textFormat;
                       // Family and text come with their lengths and need no closing NUL. The copy
                       // is made inside the guarded work, so running out of memory here is
                       // reported as well.
                       textFormat.fontFamily.assign(format->family, format->familySize);
                       textFormat.weight = format->weight;
                       textFormat.style = format->style;
                       textFormat.stretch = format->stretch;
                       textFormat.size = format->size;
                       canvas->canvas.drawText(std::string_view(utf8, size), textFormat, rect(layout),
                                               color(rgba), options);
                   });
}

int32_t canvasPng(SemhostDrawCanvas* canvas, SemhostDrawSink png, void* pngContext, SemhostDrawSink error,
                  void* context)
{
    return guarded(error, context,
                   [&]
                   {
                       // The picture is encoded in full before the sink sees it, so a failed
                       // encoding delivers no bytes. The sink gets everything in one call and must
                       // copy what it keeps, because the buffer is freed when this work ends. Each
                       // sink has its own context.
                       const auto bytes = canvas->canvas.png();
                       png(pngContext, bytes.data(), bytes.size());
                   });
}

// Filled by position, so the entries must follow the order of the interface's fields.
constexpr SemhostDrawInterface drawInterface{
    SEMHOST_DRAW_VERSION,
    sizeof(SemhostDrawInterface),
    canvasCreate,
    canvasDestroy,
    canvasClear,
    canvasPushClip,
    canvasPopClip,
    canvasFillRectangle,
    canvasDrawLine,
    canvasDrawText,
    canvasPng,
};

} // namespace

// The library's entry point, with C linkage so that it can be looked up by its plain name. Only an
// exactly equal version gets the table; another gets null. The table is static, so the pointer
// holds for as long as the library stays loaded.
extern "C" __attribute__((visibility("default"))) const SemhostDrawInterface*
semhost_draw_interface(uint32_t version)
{
    return version == SEMHOST_DRAW_VERSION ? &drawInterface : nullptr;
}
