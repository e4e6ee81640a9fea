// The drawing base: one object behind the GUI and the drawing interfaces, the graphics host kept from
// the hand-over, the hooks guarded, render handed the context it asked for, the defaults of the rest.
#include "fake_gui_host.h"
#include "gmpi/mp_sdk_gfx.h"
#include "probe_modules.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sdk_gui_test
{
namespace
{

using gmpi::MP_FAIL;
using gmpi::MP_NOSUPPORT;
using gmpi::MP_OK;
using gmpi_gui_api::MpRect;
using gmpi_gui_api::MpSize;

// A GUI host that may also offer a graphics host; counts redraw requests and references.
class DrawingHost final : public gmpi_gui_api::IMpGraphicsHost
{
public:
    // The two arguments switch the two halves independently, so a test can offer a GUI host
    // without a graphics host and the other way round.
    DrawingHost(Offers gui, bool graphics) : gui_(gui), graphics_(graphics) {}

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override
    {
        // Only the graphics host is answered by this object. Other identifiers go to gui_, which
        // counts its own references, so the count kept here shows the graphics host's references
        // alone.
        if (graphics_ && iid == gmpi_gui_api::MP_IID_GRAPHICS_HOST)
        {
            *returnInterface = static_cast<gmpi_gui_api::IMpGraphicsHost*>(this);
            addRef();
            return MP_OK;
        }
        return gui_.queryInterface(iid, returnInterface);
    }
    // Plain counting without any deletion, because the test owns the host on its stack and reads
    // the count after the module is gone.
    int32_t addRef() override { return ++references; }
    int32_t release() override { return --references; }

    int32_t getDrawingFactory(gmpi_gui_api::IMpDrawingFactory** returnFactory) override
    {
        *returnFactory = nullptr;
        return MP_FAIL;
    }
    void invalidateRect(const MpRect* invalidRect) override
    {
        ++invalidations;
        // A null rectangle stands for the whole area. The flag keeps only the latest request and
        // stays false when there was none.
        lastWasWholeArea = invalidRect == nullptr;
    }

    int32_t references = 0;
    int invalidations = 0;
    bool lastWasWholeArea = false;

private:
    FakeGuiHost gui_;
    bool graphics_;
};

// A context that only counts the references taken of it.
class CountingContext final : public gmpi_gui_api::IMpDeviceContext
{
public:
    explicit CountingContext(bool offered) : offered_(offered) {}
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override
    {
        *returnInterface = nullptr;
        // With offered_ false even the device context identifier is refused, which lets a test
        // pass a non-null context that still cannot be painted on.
        if (!offered_ || !(iid == gmpi_gui_api::MP_IID_DEVICE_CONTEXT))
            return MP_NOSUPPORT;
        *returnInterface = static_cast<gmpi_gui_api::IMpDeviceContext*>(this);
        addRef();
        return MP_OK;
    }
    int32_t addRef() override { return ++references; }
    int32_t release() override { return --references; }
    int32_t createSolidColorBrush(const gmpi_gui_api::MpColor&,
                                  gmpi_gui_api::IMpSolidColorBrush** brush) override
    {
        *brush = nullptr;
        return MP_FAIL;
    }
    void drawLine(const gmpi_gui_api::MpPoint&, const gmpi_gui_api::MpPoint&, gmpi_gui_api::IMpBrush*, float,
                  gmpi_gui_api::IMpStrokeStyle*) override
    {
    }
    void fillRectangle(const MpRect&, gmpi_gui_api::IMpBrush*) override {}
    void drawTextU(const char*, int32_t, gmpi_gui_api::IMpTextFormat*, const MpRect&, gmpi_gui_api::IMpBrush*,
                   int32_t) override
    {
    }
    void pushAxisAlignedClip(const MpRect&) override {}
    void popAxisAlignedClip() override {}

    int32_t references = 0;

private:
    bool offered_;
};

// Overrides the hooks to log them; `failing` makes each of them throw.
class ProbeDrawing final : public gmpi_gui::MpGuiGfxBase
{
public:
    // Declaring the pin in the constructor gives it index 0, the index the tests notify, and ties
    // it to onPin.
    ProbeDrawing() { declarePin(pin, &ProbeDrawing::onPin); }

    gmpi::MpGuiPin<float> pin;
    bool failing = false;
    std::vector<std::string> log;
    gmpi_gui_api::IMpDeviceContext* renderedOn = nullptr;

private:
    // Turns a pin notification into a redraw request without a rectangle, so the host's
    // invalidation count shows whether the module has a graphics host to ask.
    void onPin() { invalidateRect(); }
    int32_t onArrange(const MpRect&) override
    {
        // Logged before the throw, so the log proves that the hook was entered even when the call
        // answers MP_FAIL.
        log.push_back("arrange");
        if (failing)
            throw std::runtime_error("arrange failed");
        return MP_OK;
    }
    void onRender(gmpi_gui_api::IMpDeviceContext& context) override
    {
        log.push_back("render");
        renderedOn = &context;
        if (failing)
            throw std::runtime_error("render failed");
    }
    int32_t onMeasure(const MpSize& available, MpSize* desired) override
    {
        log.push_back("measure");
        // A different exception type from the other two hooks, so the guard is tried with more
        // than std::runtime_error.
        if (failing)
            throw std::bad_alloc();
        *desired = available;
        return MP_OK;
    }
};

// The base's own hooks, not overridden.
class PlainDrawing final : public gmpi_gui::MpGuiGfxBase
{
};

// Returns the raw pointer together with the reference the successful query added; the caller has
// to release it. The pointer may only be cast to the interface that iid names, since it passes
// through void.
void* query(gmpi::IMpUnknown& object, const gmpi::MpGuid& iid)
{
    void* found = nullptr;
    EXPECT_EQ(object.queryInterface(iid, &found), MP_OK);
    return found;
}

TEST(GfxBase, answers_both_drawing_identifiers_and_the_gui_ones_from_one_counted_object)
{
    auto* module = new ProbeDrawing();
    // The cast names the GUI side explicitly, because the module reaches IMpUnknown through both
    // its GUI and its drawing interface. This pointer is also the one a query for MP_IID_UNKNOWN
    // must return from either side.
    auto* unknown = static_cast<gmpi::IMpUnknown*>(static_cast<gmpi::IMpUserInterface2B*>(module));
    auto* graphics =
        static_cast<gmpi_gui_api::IMpGraphics2*>(query(*unknown, gmpi_gui_api::MP_IID_GRAPHICS2));
    EXPECT_EQ(graphics, static_cast<gmpi_gui_api::IMpGraphics2*>(module));
    EXPECT_EQ(query(*unknown, gmpi_gui_api::MP_IID_GRAPHICS), static_cast<void*>(graphics));
    // From the drawing side back to the GUI side and the common identity.
    EXPECT_EQ(query(*graphics, gmpi::MP_IID_GUI_PLUGIN2B), static_cast<void*>(unknown));
    EXPECT_EQ(query(*graphics, gmpi::MP_IID_UNKNOWN), static_cast<void*>(unknown));
    void* none = nullptr;
    // A refused query must add no reference, otherwise the releases below would come out one too
    // high.
    EXPECT_EQ(graphics->queryInterface(gmpi_gui_api::MP_IID_GRAPHICS_HOST, &none), MP_NOSUPPORT);
    EXPECT_EQ(none, nullptr);

    // One creation reference and four answered queries, released through both sides.
    EXPECT_EQ(graphics->release(), 4);
    EXPECT_EQ(graphics->release(), 3);
    EXPECT_EQ(unknown->release(), 2);
    EXPECT_EQ(unknown->release(), 1);
    // Both sides share one count: 1 + 4 = 5 references, and five releases step through 4, 3, 2, 1
    // and 0, the last of which destroys the module.
    EXPECT_EQ(graphics->release(), 0);
}

TEST(GfxBase, keeps_the_graphics_host_and_answers_what_the_gui_hand_over_answers)
{
    struct Case
    {
        const char* name;
        Offers gui;
        bool graphics;
        int32_t answer;
        int invalidations; // after one notification
    };
    // The answer follows the GUI host alone, while the redraw count follows the graphics host
    // alone. The last case shows both at once: setHost is refused, yet one notification still
    // produces one redraw request.
    const Case cases[] = {
        {"both", Offers::newer, true, MP_OK, 1},
        {"no graphics host: no redraw requests", Offers::newer, false, MP_OK, 0},
        {"no GUI host: refused, graphics host still kept", Offers::neither, true, MP_NOSUPPORT, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared outside the inner scope so that it outlives the module, which gives its
        // reference back on destruction.
        DrawingHost host(c.gui, c.graphics);
        {
            Held<ProbeDrawing> module = makeHeld<ProbeDrawing>();
            EXPECT_EQ(module->setHost(&host), c.answer);
            // Index 0 is the probe's only pin; its handler asks for the redraw.
            EXPECT_EQ(module->notifyPin(0, 0), MP_OK);
            EXPECT_EQ(host.invalidations, c.invalidations);
            EXPECT_EQ(host.lastWasWholeArea, c.invalidations > 0);
            // Only the graphics host's reference appears here, so the count is 1 even when the GUI
            // hand-over was refused.
            EXPECT_EQ(host.references, c.graphics ? 1 : 0);
        }
        EXPECT_EQ(host.references, 0) << "graphics host not released with the module";
    }
}

TEST(GfxBase, render_hands_the_hook_the_queried_context_and_gives_it_back)
{
    Held<ProbeDrawing> module = makeHeld<ProbeDrawing>();
    CountingContext context(true);
    EXPECT_EQ(module->render(&context), MP_OK);
    EXPECT_EQ(module->renderedOn, &context);
    // The query inside render added one reference, and it must be gone again once the call
    // returns.
    EXPECT_EQ(context.references, 0);

    // Without a context there is nothing to paint on: the hook is not run, and the answer is still 0.
    CountingContext refusing(false);
    // Cleared because the successful render above has already logged an entry, which would hide
    // whether the hook runs below.
    module->log.clear();
    EXPECT_EQ(module->render(&refusing), MP_OK);
    EXPECT_EQ(module->render(nullptr), MP_OK);
    EXPECT_TRUE(module->log.empty());
}

TEST(GfxBase, a_throwing_hook_answers_fail_and_nothing_escapes)
{
    Held<ProbeDrawing> module = makeHeld<ProbeDrawing>();
    module->failing = true;
    CountingContext context(true);
    MpSize desired{0.0f, 0.0f};
    EXPECT_EQ(module->measure({10.0f, 20.0f}, &desired), MP_FAIL);
    EXPECT_EQ(module->arrange({0.0f, 0.0f, 10.0f, 20.0f}), MP_FAIL);
    EXPECT_EQ(module->render(&context), MP_FAIL);
    EXPECT_EQ(context.references, 0) << "the context must be released after a failed render too";
    // Each hook was entered exactly once and in call order, so the three failures come from the
    // throws and not from a refusal before the hook.
    EXPECT_EQ(module->log, (std::vector<std::string>{"measure", "arrange", "render"}));
    EXPECT_EQ(module->measure({10.0f, 20.0f}, nullptr), MP_FAIL);
}

TEST(GfxBase, operations_left_to_the_base_answer_their_defaults)
{
    Held<PlainDrawing> module = makeHeld<PlainDrawing>();
    MpSize desired{0.0f, 0.0f};
    // The default takes all the space offered and does not round it: 30 by 0.5 comes back as 30 by
    // 0.5.
    EXPECT_EQ(module->measure({30.0f, 0.5f}, &desired), MP_OK);
    EXPECT_EQ(desired.width, 30.0f);
    EXPECT_EQ(desired.height, 0.5f);
    EXPECT_EQ(module->arrange({1.0f, 2.0f, 3.0f, 4.0f}), MP_OK);
    CountingContext context(true);
    EXPECT_EQ(module->render(&context), MP_OK);
    const gmpi_gui_api::MpPoint point{1.0f, 1.0f};
    // The pointer operations and the hit test answer MP_OK by default, whereas the tooltip answers
    // MP_FAIL.
    EXPECT_EQ(module->onPointerDown(gmpi_gui_api::MP_POINTER_PRIMARY, point), MP_OK);
    EXPECT_EQ(module->onPointerMove(0, point), MP_OK);
    EXPECT_EQ(module->onPointerUp(0, point), MP_OK);
    EXPECT_EQ(module->hitTest(point), MP_OK);
    EXPECT_EQ(module->getToolTip(point, nullptr), MP_FAIL);
    // The GUI side is MpGuiBase2's.
    EXPECT_EQ(module->initialize(), MP_OK);
    EXPECT_EQ(module->receiveMessageFromAudio(0, 0, nullptr), MP_FAIL);
}

} // namespace
} // namespace sdk_gui_test
