// semhost-draw.so: the cairo canvas and the plots behind the C interface semhost opens when a command
// draws. Every call catches what it throws and answers it as a message.
#include "semhost/draw_module.h"

#include "semhost/cairo_canvas.h"
#include "semhost/plot.h"

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

struct SemhostDrawCanvas
{
    SemhostDrawCanvas(int32_t width, int32_t height) : canvas(width, height) {}
    semhost::CairoCanvas canvas;
};

struct SemhostDrawPlot
{
    SemhostDrawPlot(float sampleRate, int64_t length, size_t signals) : picture(sampleRate, length, signals)
    {
    }
    semhost::PlotPicture picture;
};

namespace
{

template <class Work>
int32_t guarded(SemhostDrawSink error, void* context, const Work& work) noexcept
{
    const auto tell = [&](std::string_view message)
    {
        if (error)
            error(context, message.data(), message.size());
    };
    try
    {
        work();
        return 0;
    }
    catch (const std::bad_alloc&)
    {
        tell("out of memory while drawing");
    }
    catch (const std::exception& failure)
    {
        tell(failure.what());
    }
    catch (...)
    {
        tell("the drawing module failed");
    }
    return 1;
}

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
    return guarded(error, context, [&] { *made = new SemhostDrawCanvas(width, height); });
}

void canvasDestroy(SemhostDrawCanvas* canvas)
{
    delete canvas;
}

int32_t canvasClear(SemhostDrawCanvas* canvas, const float rgba[4], SemhostDrawSink error, void* context)
{
    return guarded(error, context, [&] { canvas->canvas.clear(color(rgba)); });
}

int32_t canvasPushClip(SemhostDrawCanvas* canvas, const float edges[4], SemhostDrawSink error, void* context)
{
    return guarded(error, context, [&] { canvas->canvas.pushClip(rect(edges)); });
}

int32_t canvasPopClip(SemhostDrawCanvas* canvas, SemhostDrawSink error, void* context)
{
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
                       const auto bytes = canvas->canvas.png();
                       png(pngContext, bytes.data(), bytes.size());
                   });
}

int32_t plotCreate(float sampleRate, int64_t length, size_t signals, SemhostDrawPlot** made,
                   SemhostDrawSink error, void* context)
{
    return guarded(error, context, [&] { *made = new SemhostDrawPlot(sampleRate, length, signals); });
}

void plotDestroy(SemhostDrawPlot* plot)
{
    delete plot;
}

int32_t plotWrite(SemhostDrawPlot* plot, size_t signal, const float* samples, int32_t count,
                  SemhostDrawSink error, void* context)
{
    return guarded(error, context, [&] { plot->picture.write(signal, samples, count); });
}

int32_t plotPng(SemhostDrawPlot* plot, const SemhostDrawPlotSignal* signals, size_t count,
                SemhostDrawSink png, void* pngContext, SemhostDrawSink error, void* context)
{
    std::string encoderFailure;
    const auto answer = guarded(
        error, context,
        [&]
        {
            std::vector<semhost::PlotSignal> given(count);
            for (size_t s = 0; s < count; ++s)
            {
                given[s].label = signals[s].label;
                given[s].staticFrom.assign(signals[s].staticFrom,
                                           signals[s].staticFrom + signals[s].staticCount);
            }
            const auto encoded = plot->picture.png(given);
            if (!encoded.error.empty())
            {
                encoderFailure = encoded.error;
                return;
            }
            png(pngContext, reinterpret_cast<const char*>(encoded.bytes.data()), encoded.bytes.size());
        });
    if (answer != 0 || encoderFailure.empty())
        return answer;
    if (error)
        error(context, encoderFailure.data(), encoderFailure.size());
    return 2;
}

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
    plotCreate,
    plotDestroy,
    plotWrite,
    plotPng,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const SemhostDrawInterface*
semhost_draw_interface(uint32_t version)
{
    return version == SEMHOST_DRAW_VERSION ? &drawInterface : nullptr;
}
