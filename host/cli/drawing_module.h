// The drawing module (semhost-draw.so, beside the program), opened only by the commands that draw: a
// canvas for `semhost render` and the plots of `semhost patch`, with the interface of the library's
// own CairoCanvas and openPlotFile.
#pragma once

#include "semhost/drawing.h"
#include "semhost/patch.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct SemhostDrawCanvas;
struct SemhostDrawInterface;

namespace semhost
{
class OutputFile;
}

namespace semhost::cli
{

class ModuleCanvas final : public Painter
{
public:
    // A transparent image; throws Error when the module is missing or makes no canvas of that size.
    ModuleCanvas(std::int32_t width, std::int32_t height);
    ~ModuleCanvas() override;
    ModuleCanvas(const ModuleCanvas&) = delete;
    ModuleCanvas& operator=(const ModuleCanvas&) = delete;

    void clear(const MpColor& color);
    void pushClip(const MpRect& rect) override;
    void popClip() override;
    void fillRectangle(const MpRect& rect, const MpColor& color) override;
    void drawLine(const MpPoint& from, const MpPoint& to, const MpColor& color, float width) override;
    void drawText(std::string_view utf8, const TextFormatSpec& format, const MpRect& layout,
                  const MpColor& color, std::int32_t options) override;
    std::string png() const;

private:
    const SemhostDrawInterface& module_;
    SemhostDrawCanvas* canvas_ = nullptr;
};

// openPlotFile's plot, drawn by the module.
std::unique_ptr<PatchPlotWriter> openModulePlot(OutputFile& file, float sampleRate, std::int64_t length,
                                                std::size_t signals);

} // namespace semhost::cli
