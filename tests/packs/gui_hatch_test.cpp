// WQ-Hatch2b through the loaded WQ-GUI pack, rendered into the host's recording context: every call the
// module makes to the graphics host, the drawing factory and the context is compared, in order.
#include "pack_fixture.h"

#include "hatch.h"

#include "semhost/drawing.h"
#include "semhost/error.h"
#include "semhost/gui_host.h"
#include "semhost/utf.h"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using packtest::guiPack;

namespace
{

namespace pin = wq::hatch2;
using semhost::DrawingCall;
using semhost::DrawingOperation;
using semhost::MpRect;
using semhost::MpSize;

// Fed in as rectangle edges, pin values and available sizes, to pin down how the module's
// comparisons and limits treat a value that is unequal to itself.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// An infinite edge makes the width or height infinite too, which would leave a line loop without
// an end if the module did not replace it.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The session takes the module's name as UTF-8, so the module's own constant is converted here
// instead of being spelled a second time.
const std::string& identifier()
{
    // Converted on the first call and kept for the rest of the run, so the returned reference
    // stays valid for every caller.
    static const std::string utf8 = semhost::toUtf8(pin::identifier);
    return utf8;
}

// Text makes whole renders comparable with a single EXPECT_EQ, and a mismatch then prints readable
// calls. It also makes NaN comparable and keeps -0 apart from 0, which comparing floats would not
// do.
std::vector<std::string> described(const std::vector<DrawingCall>& calls)
{
    std::vector<std::string> lines;
    for (const auto& call : calls)
        lines.push_back(semhost::describe(call));
    return lines;
}

// Counts the redraw requests and ignores other calls, so a test can ask how often the module
// wanted repainting without caring about what else was recorded.
std::size_t invalidations(const std::vector<DrawingCall>& calls)
{
    std::size_t count = 0;
    for (const auto& call : calls)
        count += call.operation == DrawingOperation::InvalidateRect ? 1 : 0;
    return count;
}

// Expected lines go through the same describe function as the recorded ones, so the number format
// cannot differ between the two. The brush is the number the recording gave it when it was created
// in that render.
std::string line(float x0, float y0, float x1, float y1, int brush)
{
    semhost::DrawingCall call;
    call.operation = DrawingOperation::DrawLine;
    call.from = {x0, y0};
    call.to = {x1, y1};
    call.brush = brush;
    // The grid's lines, fine and coarse alike, are expected with a stroke one unit wide; they
    // differ only in their brush.
    call.strokeWidth = 1.0f;
    return semhost::describe(call);
}

// A hatch with the graphics host of a host that records everything.
class Hatch : public ::testing::Test
{
protected:
    // Static because it runs inside the initialiser of the session member. The settings carry a
    // pointer obtained from the host, so the host must be there before the session and outlive it.
    static semhost::GuiSettings withGraphics(semhost::GraphicsHost& host)
    {
        semhost::GuiSettings settings;
        settings.graphicsHost = host.unknown();
        return settings;
    }

    // Setting a pin does not run the module's handler; the notification does. Tests that need a
    // value to sit unnoticed call setPin directly instead. A failed ASSERT leaves this helper, not
    // the test that called it.
    void put(pin::Pin index, const semhost::Bytes& value)
    {
        ASSERT_EQ(session.setPin(index, value), 0);
        ASSERT_EQ(session.notifyPin(index), 0);
    }

    // One render; the module must give back every brush and text format it was given.
    std::vector<std::string> render()
    {
        // Drops what was recorded earlier, such as the redraw requests caused by arranging or by
        // pin changes, so the returned list covers exactly one render.
        graphics.takeCalls();
        EXPECT_EQ(graphics.render(view), 0);
        EXPECT_EQ(graphics.heldResources(), 0u) << "brushes or text formats not released";
        return described(graphics.takeCalls());
    }

    // The order of these three members matters: the session is built from the graphics host and
    // the view from the session. Destruction runs the other way round, so the view goes first and
    // the host last.
    semhost::GraphicsHost graphics;
    semhost::GuiSession session{guiPack(), identifier(), withGraphics(graphics)};
    semhost::DrawingView view{session};
};

// The one test that spells out a full render, including the order of creation and release of the
// clip. The rectangle cases further down compare a shorter summary instead.
TEST_F(Hatch, renders_the_200_by_100_rectangle_call_by_call)
{
    ASSERT_EQ(view.arrange({0.0f, 0.0f, 200.0f, 100.0f}), 0);
    // Not initialised: the drawing state still holds its initial colours.
    std::vector<std::string> expected = {
        "pushAxisAlignedClip 0 0 200 100",
        "getDrawingFactory",
        "createTextFormat \"Sans Serif\" collection none weight 400 style 0 stretch 5 size 12 locale none -> "
        "textFormat 0",
        "createSolidColorBrush 1 1 1 1 -> brush 0",
        "createSolidColorBrush 0.11 1 1 1 -> brush 1",
        "createSolidColorBrush 0.415 0 0 0 -> brush 2",
        "createSolidColorBrush 0.915 1 1 1 -> brush 3",
        "fillRectangle 20 20 201 101 brush 2",
    };
    // Fine horizontal lines start at the margin of 20 and step by 10 while they are within the
    // height: 20, 30, up to and including 100, which makes 9.
    for (float y = 20.0f; y <= 100.0f; y += 10.0f)
        expected.push_back(line(20.0f, y, 200.0f, y, 1));
    // The same step across the width: 20 up to and including 200, which makes 19 lines.
    for (float x = 20.0f; x <= 200.0f; x += 10.0f)
        expected.push_back(line(x, 20.0f, x, 100.0f, 1));
    // Coarse lines step by 40 from the same margin. They come after the fine ones, so they are
    // painted over every fourth of them.
    for (const float y : {20.0f, 60.0f, 100.0f})
        expected.push_back(line(20.0f, y, 200.0f, y, 3));
    // Stops at 180, because the next position, 220, lies beyond the width of 200.
    for (const float x : {20.0f, 60.0f, 100.0f, 140.0f, 180.0f})
        expected.push_back(line(x, 20.0f, x, 100.0f, 3));
    // The texts show the size less the margin: 200 - 20 = 180 and 100 - 20 = 80. The number after
    // the quoted text is its length in characters, so it must change along with the text.
    expected.push_back("drawText \"W 180\" 5 textFormat 0 5 0 10005 10000 brush 0 options 0");
    expected.push_back("drawText \"H 80\" 4 textFormat 0 50 0 10050 10000 brush 0 options 0");
    expected.push_back("popAxisAlignedClip");
    // Checks the expectation itself: 8 calls up to the background, 9 + 19 fine lines, 3 + 5 coarse
    // lines, then two texts and the end of the clip. If a loop above ran one step too far or too
    // short, this would fail before the render is compared.
    ASSERT_EQ(expected.size(), 8u + 9u + 19u + 3u + 5u + 3u);

    EXPECT_EQ(render(), expected);
}

// Gives the shortest text that reads back as the same float, so 10 appears as "10" and 100000 as
// "1e+05". to_chars writes no terminating zero, hence the string is built from the returned end
// pointer.
std::string number(float value)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// What one render painted, per kind of call: the clip, the background and the texts as they were
// called, and each family of lines as "<count> every <spacing> at <first line> to <last position>".
std::vector<std::string> summary(const std::vector<DrawingCall>& calls)
{
    // Filled as the brushes are created, so a line's family can be told from its brush. The module
    // must create all four before it draws a line, otherwise a coarse line would be counted as
    // fine.
    std::vector<std::int32_t> brushes;              // text, fine, background, coarse: the order of creation
    // Points into the caller's vector, which outlives this function, so the calls need not be
    // copied even when a wide rectangle produces thousands of them.
    std::vector<const DrawingCall*> families[2][2]; // [fine, coarse][horizontal, vertical]
    std::vector<std::string> lines;
    for (const auto& call : calls)
    {
        if (call.operation == DrawingOperation::CreateSolidColorBrush)
            brushes.push_back(call.brush);
        else if (call.operation == DrawingOperation::DrawLine)
            families[brushes.size() == 4 && call.brush == brushes[3] ? 1 : 0]
                    [call.from.y == call.to.y ? 0 : 1]
                        .push_back(&call);
        else if (call.operation == DrawingOperation::PushAxisAlignedClip ||
                 call.operation == DrawingOperation::FillRectangle ||
                 call.operation == DrawingOperation::DrawText)
            lines.push_back(semhost::describe(call));
    }
    // The four family lines come after the clip, background and text lines, in a fixed order and
    // also when a family is empty. The expected lists therefore always end with fine horizontal,
    // fine vertical, coarse horizontal and coarse vertical.
    for (int kind = 0; kind < 2; ++kind)
        for (int direction = 0; direction < 2; ++direction)
        {
            const auto& family = families[kind][direction];
            std::string text = std::string(kind == 0 ? "fine" : "coarse") +
                               (direction == 0 ? " horizontal " : " vertical ") +
                               std::to_string(family.size());
            // A spacing needs two lines. A single one is reported without "every", as in "coarse
            // horizontal 1 at 20 20 1000 20 to 20".
            if (family.size() > 1)
            {
                // Reads the coordinate in which a family advances: y for horizontal lines, x for
                // vertical ones.
                const auto along = [&](std::size_t n)
                { return direction == 0 ? family[n]->from.y : family[n]->from.x; };
                // The first gap is the reference for all the others. Comparing floats exactly
                // works here because multiples of 10 up to 100000 have no rounding error.
                const float spacing = along(1) - along(0);
                // One odd gap replaces the whole summary with a message, so the comparison fails
                // and names the family at fault.
                for (std::size_t n = 1; n < family.size(); ++n)
                    if (along(n) - along(n - 1) != spacing)
                        return {"uneven spacing in " + text};
                text += " every " + number(spacing);
            }
            if (!family.empty())
            {
                // The first line is given with both its ends and the last only by its position.
                // With the even spacing checked above, that fixes where each line of the family
                // lies.
                const DrawingCall& first = *family.front();
                const DrawingCall& last = *family.back();
                text += " at " + number(first.from.x) + " " + number(first.from.y) + " " +
                        number(first.to.x) + " " + number(first.to.y) + " to " +
                        number(direction == 0 ? last.from.y : last.from.x);
            }
            lines.push_back(text);
        }
    return lines;
}

// One rectangle and the summary its render must give. The name becomes part of the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct RectangleCase
{
    const char* name;
    // Kept apart from an empty rectangle, since arranging is itself a call that can change the
    // module's state.
    std::optional<MpRect> arranged; // none: never arranged
    std::vector<std::string> expected;
};

// Hatch already derives from the gtest Test class, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class HatchRectangles : public Hatch, public ::testing::WithParamInterface<RectangleCase>
{
};

TEST_P(HatchRectangles, paint_the_grid_the_rectangle_sizes)
{
    const RectangleCase& c = GetParam();
    // Skipping the call leaves the module with the rectangle it starts with, which the expected
    // clip shows to be all zeros.
    if (c.arranged)
    {
        ASSERT_EQ(view.arrange(*c.arranged), 0);
    }
    graphics.takeCalls();
    // Renders directly rather than through the fixture's helper, because the summary needs the
    // recorded calls and not their text.
    ASSERT_EQ(graphics.render(view), 0);
    EXPECT_EQ(summary(graphics.takeCalls()), c.expected);
}

// Sizes are right minus left and bottom minus top. At a width of 15 the text is 15 - 20 = -5 and
// the background ends at 15 + 1 = 16; no vertical line fits, yet the horizontal ones are drawn,
// running back from 20 to 15, since their number depends on the height alone. At the limit of
// 100000 there are (100000 - 20) / 10 + 1 = 9999 fine vertical lines. The limit also holds
// downwards: -3e9 becomes -100000, shown as -100020.
INSTANTIATE_TEST_SUITE_P(
    Cases, HatchRectangles,
    ::testing::Values(
        RectangleCase{"fifteen_wide",
                      MpRect{0.0f, 0.0f, 15.0f, 100.0f},
                      {"pushAxisAlignedClip 0 0 15 100", "fillRectangle 20 20 16 101 brush 2",
                       "drawText \"W -5\" 4 textFormat 0 5 0 10005 10000 brush 0 options 0",
                       "drawText \"H 80\" 4 textFormat 0 50 0 10050 10000 brush 0 options 0",
                       "fine horizontal 9 every 10 at 20 20 15 20 to 100", "fine vertical 0",
                       "coarse horizontal 3 every 40 at 20 20 15 20 to 100", "coarse vertical 0"}},
        RectangleCase{"never_arranged_draws_no_lines_under_an_empty_clip",
                      std::nullopt,
                      {"pushAxisAlignedClip 0 0 0 0", "fillRectangle 20 20 1 1 brush 2",
                       "drawText \"W -20\" 5 textFormat 0 5 0 10005 10000 brush 0 options 0",
                       "drawText \"H -20\" 5 textFormat 0 50 0 10050 10000 brush 0 options 0",
                       "fine horizontal 0", "fine vertical 0", "coarse horizontal 0", "coarse vertical 0"}},
        RectangleCase{"wide_and_low",
                      MpRect{0.0f, 0.0f, 1000.0f, 50.0f},
                      {"pushAxisAlignedClip 0 0 1000 50", "fillRectangle 20 20 1001 51 brush 2",
                       "drawText \"W 980\" 5 textFormat 0 5 0 10005 10000 brush 0 options 0",
                       "drawText \"H 30\" 4 textFormat 0 50 0 10050 10000 brush 0 options 0",
                       "fine horizontal 4 every 10 at 20 20 1000 20 to 50",
                       "fine vertical 99 every 10 at 20 20 20 50 to 1000",
                       "coarse horizontal 1 at 20 20 1000 20 to 20",
                       "coarse vertical 25 every 40 at 20 20 20 50 to 980"}},
        // The rectangle clips and sizes the grid; its corner does not move it.
        RectangleCase{"offset_rectangle_is_not_shifted",
                      MpRect{100.0f, 50.0f, 300.0f, 150.0f},
                      {"pushAxisAlignedClip 100 50 300 150", "fillRectangle 20 20 201 101 brush 2",
                       "drawText \"W 180\" 5 textFormat 0 5 0 10005 10000 brush 0 options 0",
                       "drawText \"H 80\" 4 textFormat 0 50 0 10050 10000 brush 0 options 0",
                       "fine horizontal 9 every 10 at 20 20 200 20 to 100",
                       "fine vertical 19 every 10 at 20 20 20 100 to 200",
                       "coarse horizontal 3 every 40 at 20 20 200 20 to 100",
                       "coarse vertical 5 every 40 at 20 20 20 100 to 180"}},
        // Sizes beyond 100000 units count as 100000, so the render ends and the texts stay defined.
        RectangleCase{"huge_width_is_bounded",
                      MpRect{0.0f, 0.0f, 3e9f, 100.0f},
                      {"pushAxisAlignedClip 0 0 3e+09 100", "fillRectangle 20 20 100001 101 brush 2",
                       "drawText \"W 99980\" 7 textFormat 0 5 0 10005 10000 brush 0 options 0",
                       "drawText \"H 80\" 4 textFormat 0 50 0 10050 10000 brush 0 options 0",
                       "fine horizontal 9 every 10 at 20 20 1e+05 20 to 100",
                       "fine vertical 9999 every 10 at 20 20 20 100 to 1e+05",
                       "coarse horizontal 3 every 40 at 20 20 1e+05 20 to 100",
                       "coarse vertical 2500 every 40 at 20 20 20 100 to 99980"}},
        RectangleCase{"huge_negative_height_is_bounded",
                      MpRect{0.0f, 3e9f, 200.0f, 0.0f},
                      {"pushAxisAlignedClip 0 3e+09 200 0", "fillRectangle 20 20 201 -99999 brush 2",
                       "drawText \"W 180\" 5 textFormat 0 5 0 10005 10000 brush 0 options 0",
                       "drawText \"H -100020\" 9 textFormat 0 50 0 10050 10000 brush 0 options 0",
                       "fine horizontal 0", "fine vertical 0", "coarse horizontal 0", "coarse vertical 0"}},
        // A non-finite width or height counts as 0.
        RectangleCase{"infinite_right_edge",
                      MpRect{0.0f, 0.0f, kInf, 100.0f},
                      {"pushAxisAlignedClip 0 0 inf 100", "fillRectangle 20 20 1 101 brush 2",
                       "drawText \"W -20\" 5 textFormat 0 5 0 10005 10000 brush 0 options 0",
                       "drawText \"H 80\" 4 textFormat 0 50 0 10050 10000 brush 0 options 0",
                       "fine horizontal 0", "fine vertical 0", "coarse horizontal 0", "coarse vertical 0"}},
        RectangleCase{"nan_right_edge",
                      MpRect{0.0f, 0.0f, kNaN, 100.0f},
                      {"pushAxisAlignedClip 0 0 nan 100", "fillRectangle 20 20 1 101 brush 2",
                       "drawText \"W -20\" 5 textFormat 0 5 0 10005 10000 brush 0 options 0",
                       "drawText \"H 80\" 4 textFormat 0 50 0 10050 10000 brush 0 options 0",
                       "fine horizontal 0", "fine vertical 0", "coarse horizontal 0", "coarse vertical 0"}},
        RectangleCase{"infinite_left_and_bottom_edges",
                      MpRect{-kInf, 0.0f, 200.0f, kInf},
                      {"pushAxisAlignedClip -inf 0 200 inf", "fillRectangle 20 20 1 1 brush 2",
                       "drawText \"W -20\" 5 textFormat 0 5 0 10005 10000 brush 0 options 0",
                       "drawText \"H -20\" 5 textFormat 0 50 0 10050 10000 brush 0 options 0",
                       "fine horizontal 0", "fine vertical 0", "coarse horizontal 0", "coarse vertical 0"}}),
    [](const ::testing::TestParamInfo<RectangleCase>& rectangle)
    { return std::string(rectangle.param.name); });

// The values are deliberately odd: negative, above 1, NaN, -0 and huge. They must reach the
// brushes unchanged, which shows that nothing limits or repairs a colour on the way.
TEST_F(Hatch, initialise_copies_each_pin_into_its_colour_channel_with_a_redraw_each)
{
    // Stored without notification, so only initialise can bring them into the drawing state.
    const float values[12] = {0.5f,   0.25f, 0.125f, 2.0f,  -1.0f, 0.75f,
                              0.375f, kNaN,  3.5f,   -0.0f, 1e30f, 0.0625f};
    // The pin number is also the index into the values, so the twelve colour pins must stay
    // consecutive and start at 0. They run alpha, red, green, blue for the fine, then the coarse,
    // then the background colour.
    for (std::int32_t index = pin::fineAlpha; index <= pin::backBlue; ++index)
        ASSERT_EQ(session.setPin(index, semhost::floatBytes(values[index])), 0);
    // The module starts out showing the texts, so a 0 here makes it visible whether initialise
    // copied this pin as well.
    ASSERT_EQ(session.setPin(pin::showSize, semhost::intBytes(0)), 0);
    ASSERT_EQ(view.arrange({0.0f, 0.0f, 60.0f, 60.0f}), 0);
    // Arranging asks for a redraw of its own, which must not count among those of initialise.
    graphics.takeCalls();

    ASSERT_EQ(session.initialize(), 0);
    // Twelve colour channels and showSize, with one request each and no other call in between.
    EXPECT_EQ(described(graphics.takeCalls()), std::vector<std::string>(13, "invalidateRect all"));

    // Brushes in the order text, fine, background, coarse; each colour red, green, blue, alpha,
    // exactly as the pins held them.
    std::vector<std::string> brushes;
    // Remembers whether any text was drawn in the render, for the check at the end.
    bool drewText = false;
    for (const auto& call : render())
    {
        // rfind with position 0 tests for a prefix. The part from " ->" on is cut off, because
        // only the colour matters here and not the brush's number.
        if (call.rfind("createSolidColorBrush", 0) == 0)
            brushes.push_back(call.substr(0, call.find(" ->")));
        drewText = drewText || call.rfind("drawText", 0) == 0;
    }
    // The pins hold alpha first while the brush takes it last: pins 0 to 3 with 0.5, 0.25, 0.125,
    // 2 become "0.25 0.125 2 0.5". The background's pins follow the coarse ones, but its brush is
    // created before the coarse brush.
    EXPECT_EQ(brushes, (std::vector<std::string>{
                           "createSolidColorBrush 1 1 1 1",
                           "createSolidColorBrush 0.25 0.125 2 0.5",
                           "createSolidColorBrush -0 1e+30 0.0625 3.5",
                           "createSolidColorBrush 0.75 0.375 nan -1",
                       }));
    EXPECT_FALSE(drewText) << "showSize 0 was copied too";
}

// Any value other than 0 shows both texts, negative ones included, so a test for "greater than 0"
// in the module would fail here.
TEST_F(Hatch, show_size_hides_the_texts_only_when_zero)
{
    ASSERT_EQ(view.arrange({0.0f, 0.0f, 100.0f, 100.0f}), 0);
    const struct
    {
        std::int32_t showSize;
        // The closing 0 repeats the first case after the texts have been shown, so hiding them is
        // also checked as a change back.
        std::size_t texts;
    } cases[] = {{0, 0}, {1, 2}, {-1, 2}, {2, 2}, {std::numeric_limits<std::int32_t>::min(), 2}, {0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.showSize);
        put(pin::showSize, semhost::intBytes(c.showSize));
        std::size_t texts = 0;
        for (const auto& call : render())
            texts += call.rfind("drawText", 0) == 0 ? 1 : 0;
        EXPECT_EQ(texts, c.texts);
    }
}

// Arranging compares with the stored rectangle, while a notification asks for a redraw without
// comparing anything.
TEST_F(Hatch, redraws_on_every_notification_and_on_arrange_only_when_the_rectangle_changes)
{
    struct Step
    {
        const char* name;
        std::function<void()> action;
        std::size_t redraws;
    };
    // The steps share one module and build on one another, so their order is part of the test. The
    // lone NaN edge counts as no change and the old rectangle stays; the step that also moves the
    // right edge from 200 to 250 stores the NaN, and that is what lets the top of 7 go unnoticed
    // afterwards.
    const Step steps[] = {
        {"first arrange",
         [&] {
             view.arrange({0.0f, 0.0f, 200.0f, 100.0f});
         },
         1},
        {"same rectangle",
         [&] {
             view.arrange({0.0f, 0.0f, 200.0f, 100.0f});
         },
         0},
        {"one edge moves",
         [&] {
             view.arrange({0.0f, 0.0f, 200.0f, 101.0f});
         },
         1},
        {"-0 equals 0",
         [&] {
             view.arrange({-0.0f, 0.0f, 200.0f, 101.0f});
         },
         0},
        {"a NaN edge counts as unchanged",
         [&] {
             view.arrange({0.0f, kNaN, 200.0f, 101.0f});
         },
         0},
        {"NaN beside a moved edge",
         [&] {
             view.arrange({0.0f, kNaN, 250.0f, 101.0f});
         },
         1},
        // The NaN is now stored, and compares equal with anything on its side.
        {"after a stored NaN",
         [&] {
             view.arrange({0.0f, 7.0f, 250.0f, 101.0f});
         },
         0},
        {"set without notify", [&] { session.setPin(pin::fineRed, semhost::floatBytes(0.5f)); }, 0},
        {"notify", [&] { session.notifyPin(pin::fineRed); }, 1},
        {"notify again, value unchanged", [&] { session.notifyPin(pin::fineRed); }, 1},
        {"notify showSize", [&] { session.notifyPin(pin::showSize); }, 1},
        {"render", [&] { graphics.render(view); }, 0},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        // Empties the recording before the action, so each step is charged only with its own
        // requests.
        graphics.takeCalls();
        step.action();
        EXPECT_EQ(invalidations(graphics.calls()), step.redraws);
    }
}

// Width and height are limited separately: 1.5 by 0.5 gives 1.5 by 1. A NaN becomes 1, while
// positive infinity is passed on as it is.
TEST_F(Hatch, measure_asks_for_the_available_size_but_at_least_one_unit)
{
    const struct
    {
        MpSize available;
        MpSize desired;
    } cases[] = {
        {{200.0f, 100.0f}, {200.0f, 100.0f}}, {{1.0f, 1.0f}, {1.0f, 1.0f}}, {{1.5f, 0.5f}, {1.5f, 1.0f}},
        {{0.0f, -30.0f}, {1.0f, 1.0f}},       {{kNaN, kInf}, {1.0f, kInf}}, {{-kInf, 1e30f}, {1.0f, 1e30f}},
    };
    for (const auto& c : cases)
    {
        // Starts from a size that no case expects, so a result the module failed to write cannot
        // pass by chance.
        MpSize desired{-7.0f, -7.0f};
        EXPECT_EQ(view.measure(c.available, desired), 0);
        EXPECT_EQ(desired.width, c.desired.width) << c.available.width;
        EXPECT_EQ(desired.height, c.desired.height) << c.available.height;
    }
    EXPECT_TRUE(graphics.calls().empty()) << "measuring asks for nothing";
}

TEST(HatchWithoutGraphicsHost, still_renders_with_no_text_format_and_never_asks_for_redraws)
{
    // The module has no graphics host to ask; the host still renders it through a context of its own.
    semhost::GraphicsHost contextOnly;
    // Made without settings, so the module is given no graphics host. The recording host above
    // merely supplies the context for the render.
    semhost::GuiSession session(guiPack(), identifier());
    semhost::DrawingView view(session);
    // Initialise copies this pin into the drawing state, so it is set beforehand to have the two
    // texts drawn whatever the pin held.
    ASSERT_EQ(session.setPin(pin::showSize, semhost::intBytes(1)), 0);
    ASSERT_EQ(session.initialize(), 0);
    ASSERT_EQ(view.arrange({0.0f, 0.0f, 40.0f, 30.0f}), 0);
    ASSERT_EQ(contextOnly.render(view), 0);
    const auto calls = described(contextOnly.calls());
    EXPECT_EQ(invalidations(contextOnly.calls()), 0u);
    // For 40 by 30: the clip, four brushes, the background, fine lines at y 20, 30 and x 20, 30,
    // 40, one coarse line each way, two texts and the end of the clip. The calls for the drawing
    // factory and the text format are absent. Being an ASSERT, it also guards the indexing below.
    ASSERT_EQ(calls.size(), 1u + 4u + 1u + (2u + 3u) + (1u + 1u) + 2u + 1u);
    EXPECT_EQ(calls[1], "createSolidColorBrush 1 1 1 1 -> brush 0");
    // Third from the end, ahead of the height text and the end of the clip. The width text is
    // still drawn, but with no format.
    EXPECT_EQ(calls.end()[-3], "drawText \"W 20\" 4 textFormat none 5 0 10005 10000 brush 0 options 0");
    EXPECT_EQ(contextOnly.heldResources(), 0u);
}

TEST(HatchModule, answers_both_drawing_identifiers_and_draws_nothing_without_a_context)
{
    semhost::GraphicsHost graphics;
    semhost::GuiSettings settings;
    settings.graphicsHost = graphics.unknown();
    semhost::GuiSession session(guiPack(), identifier(), settings);
    // Both identifiers must be answered, so that a host asking for either the older or the newer
    // drawing interface finds the module.
    for (const auto& iid : {gmpi_gui_api::MP_IID_GRAPHICS, gmpi_gui_api::MP_IID_GRAPHICS2})
    {
        // A successful query hands out a reference, which the release below gives back.
        void* found = nullptr;
        ASSERT_EQ(session.queryInterface(iid, &found), 0);
        ASSERT_NE(found, nullptr);
        static_cast<gmpi::IMpUnknown*>(found)->release();
    }

    // A render argument that offers no drawing context.
    struct Nothing final : gmpi::IMpUnknown
    {
        int32_t queryInterface(const gmpi::MpGuid&, void** returnInterface) override
        {
            *returnInterface = nullptr;
            // Clears the caller's pointer as well as reporting the failure, so the module cannot
            // go on with an old value.
            return gmpi::MP_NOSUPPORT;
        }
        // The object lives on the stack, so references are not counted and nothing ever deletes
        // it.
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
    } nothing;
    semhost::DrawingView view(session);
    // Starts from an empty recording, so the final check sees only what the two renders add.
    graphics.takeCalls();
    // Having no context is no error: the module reports success and draws nothing, both for this
    // object and for a null argument.
    EXPECT_EQ(view.graphics().render(&nothing), 0);
    EXPECT_EQ(view.graphics().render(nullptr), 0);
    EXPECT_TRUE(graphics.calls().empty());
}

// The refusal comes when the view is constructed, before anything could be arranged or rendered.
TEST(HatchModule, a_module_that_does_not_draw_is_refused_by_name)
{
    semhost::GuiSession session(guiPack(), "WQ-Switch-Float");
    try
    {
        semhost::DrawingView view(session);
        // Reached only if the constructor accepted the module; without it the test would pass
        // silently when nothing is thrown.
        FAIL() << "a switch was taken for a drawing module";
    }
    catch (const semhost::Error& error)
    {
        // The try block is used instead of EXPECT_THROW to get at the message, which must name
        // both the module and the interface it lacks.
        EXPECT_STREQ(error.what(), "module 'WQ-Switch-Float' does not draw (it offers no IMpGraphics)");
    }
}

} // namespace
