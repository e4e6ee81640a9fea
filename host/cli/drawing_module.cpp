#include "drawing_module.h"

#include "semhost/draw_module.h"
#include "semhost/error.h"
#include "semhost/plot.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace semhost::cli
{

namespace
{

constexpr const char* moduleFile = "semhost-draw.so";

// Gathers what the module hands back.
void append(void* context, const char* bytes, size_t size)
{
    static_cast<std::string*>(context)->append(bytes, size);
}

const SemhostDrawInterface& drawModule()
{
    struct Loaded
    {
        const SemhostDrawInterface* module = nullptr;
        std::string failure;
    };
    static const Loaded loaded = []
    {
        Loaded made;
        // Beside the program in a build folder; in the tool's library folder of an installed tree.
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        const auto folder = error ? std::filesystem::path() : self.parent_path();
        std::vector<std::filesystem::path> candidates{folder / moduleFile};
        const auto installed = (folder / SEMHOST_TOOLDIR_FROM_BINDIR).lexically_normal();
        if (installed.lexically_relative(folder) != ".")
            candidates.push_back(installed / moduleFile);
        auto path = candidates.front();
        for (const auto& candidate : candidates)
            if (std::filesystem::exists(candidate, error))
            {
                path = candidate;
                break;
            }
        // Kept open for the rest of the process, as cairo and fontconfig keep caches of their own.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
        {
            const char* reason = dlerror();
            std::string also;
            for (std::size_t c = 1; c < candidates.size(); ++c)
                also += " nor " + candidates[c].string();
            made.failure = "cannot load the drawing module " + path.string() + " (" +
                           (reason ? reason : "no reason given") + (also.empty() ? "" : ";" + also) +
                           "); it comes with semhost and draws the plots and PNG images";
            return made;
        }
        const auto entry = reinterpret_cast<SemhostDrawEntry>(dlsym(library, SEMHOST_DRAW_ENTRY));
        made.module = entry ? entry(SEMHOST_DRAW_VERSION) : nullptr;
        if (!made.module || made.module->size < sizeof(SemhostDrawInterface))
        {
            made.module = nullptr;
            made.failure = "the drawing module " + path.string() +
                           " is not the one this semhost was built with (reinstall both together)";
        }
        return made;
    }();
    if (!loaded.module)
        throw Error(loaded.failure);
    return *loaded.module;
}

// Runs one call of the module, turning a failure into an Error with the module's message.
template <class Call>
void call(const Call& work)
{
    std::string message;
    if (work(append, &message) != 0)
        throw Error(message);
}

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

class ModulePlot final : public PatchPlotWriter
{
public:
    ModulePlot(OutputFile& file, float sampleRate, std::int64_t length, std::size_t signals)
        : module_(drawModule()), file_(file)
    {
        call([&](SemhostDrawSink error, void* context)
             { return module_.plotCreate(sampleRate, length, signals, &plot_, error, context); });
    }

    ~ModulePlot() override { module_.plotDestroy(plot_); }

    void write(std::size_t signal, const float* samples, std::int32_t count) override
    {
        call([&](SemhostDrawSink error, void* context)
             { return module_.plotWrite(plot_, signal, samples, count, error, context); });
    }

    void commit(const std::vector<PlotSignal>& signals) override
    {
        std::vector<SemhostDrawPlotSignal> given(signals.size());
        for (std::size_t s = 0; s < signals.size(); ++s)
            given[s] = {signals[s].label.c_str(), signals[s].staticFrom.data(), signals[s].staticFrom.size()};
        PlotPng png;
        std::string bytes, message;
        const auto answer =
            module_.plotPng(plot_, given.data(), given.size(), append, &bytes, append, &message);
        if (answer == 1)
            throw Error(message);
        if (answer == 2)
            png.error = message.empty() ? std::string("the PNG could not be encoded") : message;
        else
            png.bytes.assign(bytes.begin(), bytes.end());
        writePlot(file_, png);
    }

private:
    const SemhostDrawInterface& module_;
    OutputFile& file_;
    SemhostDrawPlot* plot_ = nullptr;
};

} // namespace

ModuleCanvas::ModuleCanvas(std::int32_t width, std::int32_t height) : module_(drawModule())
{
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
    call([&](SemhostDrawSink error, void* context)
         { return module_.canvasPng(canvas_, append, &bytes, error, context); });
    return bytes;
}

std::unique_ptr<PatchPlotWriter> openModulePlot(OutputFile& file, float sampleRate, std::int64_t length,
                                                std::size_t signals)
{
    return std::make_unique<ModulePlot>(file, sampleRate, length, signals);
}

} // namespace semhost::cli
