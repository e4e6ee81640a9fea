// The interfaces between semhost and its two drawing modules: semhost-draw.so, the cairo canvas of
// `semhost render`, and semhost-plot.so, the waveform plots of `semhost patch` (FreeType and zlib
// only). The program opens a module (from its own folder) only when a command draws with it, so that
// every other command starts without cairo, fontconfig, FreeType, libpng and what they load, and a
// plot without cairo.
//
// Plain C: the module catches everything inside it, and a failure comes back as a non-zero answer with
// its message given to the caller's sink. Nothing but fixed-width types, raw pointers and UTF-8 bytes
// crosses it, so the two sides need no shared C++ runtime state (no exception, no allocation freed on
// the other side).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

// Raised whenever a function below changes its meaning; a module of another version is refused.
#define SEMHOST_DRAW_VERSION 2
#define SEMHOST_PLOT_VERSION 1
// The one symbol each module exports.
#define SEMHOST_DRAW_ENTRY "semhost_draw_interface"
#define SEMHOST_PLOT_ENTRY "semhost_plot_interface"

    // Takes bytes from the module: a failure's message (UTF-8) or the bytes of a PNG, perhaps in pieces.
    typedef void (*SemhostDrawSink)(void* context, const char* bytes, size_t size);

    typedef struct SemhostDrawCanvas SemhostDrawCanvas;

    typedef struct SemhostDrawTextFormat
    {
        const char* family; // UTF-8
        size_t familySize;
        int32_t weight;
        int32_t style;
        int32_t stretch;
        float size;
    } SemhostDrawTextFormat;

    // Every function answering int32_t answers 0 when it succeeded, else 1 after giving the reason to
    // `error` (the message a semhost::Error of the host library would carry). Rectangles are left, top,
    // right, bottom; points x, y; colours red, green, blue, alpha.
    typedef struct SemhostDrawInterface
    {
        uint32_t version; // SEMHOST_DRAW_VERSION
        uint32_t size;    // sizeof(SemhostDrawInterface)

        int32_t (*canvasCreate)(int32_t width, int32_t height, SemhostDrawCanvas** made,
                                SemhostDrawSink error, void* context);
        void (*canvasDestroy)(SemhostDrawCanvas* canvas);
        int32_t (*canvasClear)(SemhostDrawCanvas* canvas, const float color[4], SemhostDrawSink error,
                               void* context);
        int32_t (*canvasPushClip)(SemhostDrawCanvas* canvas, const float rect[4], SemhostDrawSink error,
                                  void* context);
        int32_t (*canvasPopClip)(SemhostDrawCanvas* canvas, SemhostDrawSink error, void* context);
        int32_t (*canvasFillRectangle)(SemhostDrawCanvas* canvas, const float rect[4], const float color[4],
                                       SemhostDrawSink error, void* context);
        int32_t (*canvasDrawLine)(SemhostDrawCanvas* canvas, const float from[2], const float to[2],
                                  const float color[4], float width, SemhostDrawSink error, void* context);
        int32_t (*canvasDrawText)(SemhostDrawCanvas* canvas, const char* utf8, size_t size,
                                  const SemhostDrawTextFormat* format, const float layout[4],
                                  const float color[4], int32_t options, SemhostDrawSink error,
                                  void* context);
        // The image as PNG bytes (8-bit RGBA), all given to `png` before the answer.
        int32_t (*canvasPng)(SemhostDrawCanvas* canvas, SemhostDrawSink png, void* pngContext,
                             SemhostDrawSink error, void* context);

    } SemhostDrawInterface;

    // The module's interface of `version`, or null when it has none of that version.
    typedef const SemhostDrawInterface* (*SemhostDrawEntry)(uint32_t version);

    // One signal of a plot, as semhost kept it while the render ran (semhost::PlotData): every sample
    // of a short render, or the lowest and highest finite value of each of a longer one's 1100
    // columns (low above high where a column has none).
    typedef struct SemhostPlotLane
    {
        const char* label; // UTF-8, NUL-terminated
        const int64_t* staticFrom;
        size_t staticCount;
        const float* samples;
        size_t sampleCount;
        const float* low;
        const float* high;
        size_t columns;    // of low and high: 1100, or 0 for a short render
        int32_t nonFinite; // a value that was not finite was left out
    } SemhostPlotLane;

    // As above, every function answering int32_t answers 0 when it succeeded, else 1 after giving the
    // reason to `error`.
    typedef struct SemhostPlotInterface
    {
        uint32_t version; // SEMHOST_PLOT_VERSION
        uint32_t size;    // sizeof(SemhostPlotInterface)

        // The picture of `count` lanes over `length` samples at `sampleRate` as PNG bytes, all given to
        // `png` before the answer; its bands are encoded on up to `threads` threads, to the same bytes
        // for any count. `raw` says the lanes hold every sample. Answers 2 when the encoder failed: its
        // reason, given to `error`, is the encoder's alone, and the caller names the file.
        int32_t (*draw)(float sampleRate, int64_t length, int32_t raw, const SemhostPlotLane* lanes,
                        size_t count, uint32_t threads, SemhostDrawSink png, void* pngContext,
                        SemhostDrawSink error, void* context);
    } SemhostPlotInterface;

    typedef const SemhostPlotInterface* (*SemhostPlotEntry)(uint32_t version);

#ifdef __cplusplus
}
#endif
