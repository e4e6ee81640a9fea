// The drawing modules (beside the program), opened only by the commands that draw: semhost-draw.so, a
// canvas for `semhost render` with the interface of the library's own CairoCanvas, and semhost-plot.so,
// which draws the plots of `semhost patch` (openPlotFile's, drawn there).
#pragma once

#include "semhost/drawing.h"
#include "semhost/patch.h"
#include "semhost/patch_files.h"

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

// openPlotFile's plots, drawn by the module on up to `threads` threads.
PatchFiles::PlotOpener modulePlots(unsigned threads);

} // namespace semhost::cli
