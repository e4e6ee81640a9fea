/*
 * Draws plots and PNG images through two shared libraries, each opened the first time something
 * needs it and then kept for the life of the process. A canvas needs its library as soon as it is
 * constructed and turns each drawing operation into a call through the library's table of
 * functions. A plot only gathers samples while they arrive and needs its library at commit, when
 * the samples go over in one call and the resulting picture goes to the output file. Failures come
 * back as a status and a message, which end up as an Error or, for a PNG that could not be
 * encoded, beside the plot.
 */
#include "drawing_module.h"

#include "semhost/draw_module.h"
#include "semhost/error.h"
#include "semhost/plot.h"
#include "semhost/plot_data.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace semhost::cli
{

namespace
{

// Gathers what the module hands back: a message, or a picture's bytes.
void append(void* context, const char* bytes, size_t size)
{
    // Appends, so a message or picture handed over in several pieces comes out whole. The context
    // must be a std::string, since the cast cannot check it.
    static_cast<std::string*>(context)->append(bytes, size);
}

void appendBytes(void* context, const char* bytes, size_t size)
{
    auto& into = *static_cast<std::vector<std::uint8_t>*>(context);
    into.insert(into.end(), bytes, bytes + size);
}

// A drawing module's interface, or why it could not be had.
template <class Interface>
struct Loaded
{
    // Null exactly when `failure` holds the reason, so callers test this one alone.
    const Interface* module = nullptr;
    std::string failure;
};

// Opens `file` (beside the program in a build folder; in the tool's library folder of an installed
// tree) and asks its entry point for its Interface of `version`, one at least as long as ours.
template <class Interface>
Loaded<Interface> loadModule(const char* file, const char* entryName, std::uint32_t version)
{
    Loaded<Interface> made;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto folder = error ? std::filesystem::path() : self.parent_path();
    std::vector<std::filesystem::path> candidates{folder / file};
    const auto installed = (folder / SEMHOST_TOOLDIR_FROM_BINDIR).lexically_normal();
    // Skipped when both folders are the same, so that a failure doesn't name one place twice. With
    // the program in /opt/x/bin and a relative folder of "../lib", `installed` is /opt/x/lib and
    // becomes the second candidate.
    if (installed.lexically_relative(folder) != ".")
        candidates.push_back(installed / file);
    // When no candidate exists the first one is still tried, so that dlopen() supplies the reason
    // for the message.
    auto path = candidates.front();
    for (const auto& candidate : candidates)
        if (std::filesystem::exists(candidate, error))
        {
            path = candidate;
            break;
        }
    // Kept open for the rest of the process, as the libraries under it keep caches of their own.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        // Read before any other dl call, which could replace the text; it may be null.
        const char* reason = dlerror();
        std::string also;
        for (std::size_t c = 1; c < candidates.size(); ++c)
            also += " nor " + candidates[c].string();
        made.failure = "cannot load the drawing module " + path.string() + " (" +
                       (reason ? reason : "no reason given") + (also.empty() ? "" : ";" + also) +
                       "); it comes with semhost and draws the plots and PNG images";
        return made;
    }
    using Entry = const Interface* (*)(std::uint32_t);
    // A missing entry point and a null answer to `version` both leave `answer` null and share one
    // message below.
    const auto entry = reinterpret_cast<Entry>(dlsym(library, entryName));
    const Interface* answer = entry ? entry(version) : nullptr;
    // A longer table is accepted, as ours is then its beginning; with a shorter one, calls through
    // the last members would read past its end.
    if (!answer || answer->size < sizeof(Interface))
        made.failure = "the drawing module " + path.string() +
                       " is not the one this semhost was built with (reinstall both together)";
    else
        made.module = answer;
    return made;
}

const SemhostDrawInterface& drawModule()
{
    // Initialised once, even with several threads calling. A failure is kept as well: the throw
    // comes after the initialisation, so later calls repeat the same message without trying to
    // load again.
    static const auto loaded =
        loadModule<SemhostDrawInterface>("semhost-draw.so", SEMHOST_DRAW_ENTRY, SEMHOST_DRAW_VERSION);
    if (!loaded.module)
        throw Error(loaded.failure);
    return *loaded.module;
}

const SemhostPlotInterface& plotModule()
{
    static const auto loaded =
        loadModule<SemhostPlotInterface>("semhost-plot.so", SEMHOST_PLOT_ENTRY, SEMHOST_PLOT_VERSION);
    if (!loaded.module)
        throw Error(loaded.failure);
    return *loaded.module;
}

// Runs one call of the module, turning a failure into an Error with the module's message.
template <class Call>
void call(const Call& work)
{
    // Filled through append() while the call runs, and looked at only when the status is not 0.
    std::string message;
    if (work(append, &message) != 0)
        throw Error(message);
}

// The order left, top, right, bottom is what the module receives as a bare array, so it must not
// change on this side alone.
void rect(const MpRect& rect, float (&edges)[4])
{
    edges[0] = rect.left;
    edges[1] = rect.top;
    edges[2] = rect.right;
    edges[3] = rect.bottom;
}

void color(const MpColor& color, float (&channels)[4])
{
    channels[0] = color.red;
    channels[1] = color.green;
    channels[2] = color.blue;
    channels[3] = color.alpha;
}

// The plot's data is kept here while the render runs; the module is needed only to draw it.
class ModulePlot final : public PatchPlotWriter
{
public:
    ModulePlot(OutputFile& file, float sampleRate, std::int64_t length, std::size_t signals, unsigned threads)
        : file_(file), data_(sampleRate, length, signals), threads_(threads)
    {
    }

    void write(std::size_t signal, const float* samples, std::int32_t count) override
    {
        data_.write(signal, samples, count);
    }

    void commit(const std::vector<PlotSignal>& signals) override
    {
        const auto& module = plotModule();
        const auto view = data_.view();
        // These lanes only borrow the labels, `staticFrom` arrays and samples, so `signals` and
        // `view` have to stay unchanged until draw() returns.
        std::vector<SemhostPlotLane> lanes(view.lanes.size());
        for (std::size_t l = 0; l < lanes.size(); ++l)
        {
            const auto& lane = view.lanes[l];
            // There may be more lanes than signals: with 3 lanes and 2 signals, lane 2 gets an
            // empty label and no `staticFrom`.
            const auto* signal = l < signals.size() ? &signals[l] : nullptr;
            lanes[l] = {signal ? signal->label.c_str() : "",
                        signal ? signal->staticFrom.data() : nullptr,
                        signal ? signal->staticFrom.size() : 0,
                        lane.samples,
                        lane.sampleCount,
                        lane.low,
                        lane.high,
                        view.raw ? 0 : static_cast<std::size_t>(plotColumns),
                        lane.nonFinite ? 1 : 0};
        }
        PlotPng png;
        std::string message;
        const auto answer = module.draw(view.sampleRate, view.length, view.raw ? 1 : 0, lanes.data(),
                                        lanes.size(), threads_, appendBytes, &png.bytes, append, &message);
        // Thrown before writePlot(), so this failure writes nothing to the file from here.
        if (answer == 1)
            throw Error(message);
        // Not fatal: writePlot() still runs and is given the reason in place of a good picture.
        if (answer == 2)
            png.error = message.empty() ? std::string("the PNG could not be encoded") : message;
        writePlot(file_, png);
    }

private:
    // Borrowed: the file must outlive this writer, as commit() writes to it.
    OutputFile& file_;
    PlotData data_;
    unsigned threads_;
};

} // namespace

ModuleCanvas::ModuleCanvas(std::int32_t width, std::int32_t height) : module_(drawModule())
{
    // If this throws, the destructor doesn't run, so canvasDestroy only gets a canvas whose
    // creation succeeded.
    call([&](SemhostDrawSink error, void* context)
         { return module_.canvasCreate(width, height, &canvas_, error, context); });
}

ModuleCanvas::~ModuleCanvas()
{
    module_.canvasDestroy(canvas_);
}

void ModuleCanvas::clear(const MpColor& given)
{
    float channels[4];
    color(given, channels);
    call([&](SemhostDrawSink error, void* context)
         { return module_.canvasClear(canvas_, channels, error, context); });
}

void ModuleCanvas::pushClip(const MpRect& given)
{
    float edges[4];
    rect(given, edges);
    call([&](SemhostDrawSink error, void* context)
         { return module_.canvasPushClip(canvas_, edges, error, context); });
}

void ModuleCanvas::popClip()
{
    call([&](SemhostDrawSink error, void* context)
         { return module_.canvasPopClip(canvas_, error, context); });
}

void ModuleCanvas::fillRectangle(const MpRect& givenRect, const MpColor& givenColor)
{
    float edges[4], channels[4];
    rect(givenRect, edges);
    color(givenColor, channels);
    call([&](SemhostDrawSink error, void* context)
         { return module_.canvasFillRectangle(canvas_, edges, channels, error, context); });
}

void ModuleCanvas::drawLine(const MpPoint& from, const MpPoint& to, const MpColor& givenColor, float width)
{
    const float start[2] = {from.x, from.y}, end[2] = {to.x, to.y};
    float channels[4];
    color(givenColor, channels);
    call([&](SemhostDrawSink error, void* context)
         { return module_.canvasDrawLine(canvas_, start, end, channels, width, error, context); });
}

void ModuleCanvas::drawText(std::string_view utf8, const TextFormatSpec& format, const MpRect& layout,
                            const MpColor& givenColor, std::int32_t options)
{
    // Borrows the family name from `format` by pointer and length, which is enough because it is
    // used only within this call.
    const SemhostDrawTextFormat given{format.fontFamily.data(),
                                      format.fontFamily.size(),
                                      format.weight,
                                      format.style,
                                      format.stretch,
                                      format.size};
    float edges[4], channels[4];
    rect(layout, edges);
    color(givenColor, channels);
    call(
        [&](SemhostDrawSink error, void* context)
        {
            return module_.canvasDrawText(canvas_, utf8.data(), utf8.size(), &given, edges, channels, options,
                                          error, context);
        });
}

std::string ModuleCanvas::png() const
{
    std::string bytes;
    // append() serves twice here, with `bytes` for the picture and the message string for an
    // error. A std::string holds the zero bytes of a PNG, and a failure throws, so partial bytes
    // are not returned.
    call([&](SemhostDrawSink error, void* context)
         { return module_.canvasPng(canvas_, append, &bytes, error, context); });
    return bytes;
}

PatchFiles::PlotOpener modulePlots(unsigned threads)
{
    // `threads` is captured by value because the opener outlives this call. Opening a plot loads
    // nothing, so a missing plot module shows up only at commit().
    return [threads](OutputFile& file, float sampleRate, std::int64_t length, std::size_t signals)
    { return std::make_unique<ModulePlot>(file, sampleRate, length, signals, threads); };
}

} // namespace semhost::cli
