// The WQ-Text editing modules through the loaded WQ-GUI pack. Text-Append runs on the older interface
// and makes its extra texts when the host first sets them, so its cases also say which sets and
// notifications it refuses; the join runs at the set, which is why its cases store and notify apart.
#include "gui_cases.h"

#include "text_editing.h"

#include "semhost/error.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

using namespace guitest;
namespace append = wq::text_append;
namespace capitals = wq::text_capitals;
namespace insert = wq::text_insert;
namespace popback = wq::text_popback;

// The two extremes serve as pin indices and as insert positions, where index arithmetic or a clamp
// could overflow: kIntMax + 1 and -kIntMin do not fit in 32 bits.
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Turns a zero-based number of an extra text into its pin index: extra(0) is pin 2 and extra(2) is
// pin 4. It does not check the bound, so a result may name a pin that has not been made or never
// can be.
constexpr std::int32_t extra(std::int32_t k)
{
    return append::firstExtraText + k;
}

// Every extra text but the last left empty, the last holding «z»: two spaces for each empty one.
std::u16string joinUpToTheBound()
{
    // Each empty text below the last adds two spaces and the last adds one before its «z» and one
    // after. With a bound of 3 that is 2 * 2 + 1 = 5 spaces, then «z» and a space. The first text
    // must be empty too, or its characters would come first.
    return std::u16string(2 * (append::maxExtraTexts - 1) + 1, u' ') + u"z ";
}

class TextAppend : public ::testing::TestWithParam<Case>
{
};

// Here the expected pins are attached to the steps, not listed for the whole case, because a join
// sent at the set rather than at the following notification is just what these cases must tell
// apart.
TEST_P(TextAppend, sends_exactly_the_expected_pins_at_each_step)
{
    runCase(GetParam());
}

// The join is the first text followed by a space, the text and a space for each extra one, so A, B
// and C give «A B  C ». Setting pin 4 alone makes 2 and 3 as empty texts, hence five spaces before
// D. Notifying textOut splits: what stands before its first space goes into firstText, and the
// next notified join uses it. Initialising joins and then splits, so «A B» is sent whole and
// firstText is cut to «A»; a second run sends the shorter join, and its split finds nothing to
// change.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextAppend,
    ::testing::Values(
        Case{"first_text_alone_joins_to_itself",
             append::identifier,
             {store(append::firstText, asText(u"A")),
              notify(append::firstText, {{append::textOut, asText(u"A")}}), notify(append::firstText)}},
        Case{"one_extra_text_gets_a_space_on_both_sides",
             append::identifier,
             {store(append::firstText, asText(u"A")),
              store(extra(0), asText(u"B"), {{append::textOut, asText(u"A B ")}}), notify(extra(0))}},
        Case{"two_extra_texts_have_two_spaces_between_them",
             append::identifier,
             {store(append::firstText, asText(u"A")),
              store(extra(0), asText(u"B"), {{append::textOut, asText(u"A B ")}}),
              store(extra(1), asText(u"C"), {{append::textOut, asText(u"A B  C ")}})}},
        Case{"an_empty_extra_text_still_adds_its_two_spaces",
             append::identifier,
             {store(append::firstText, asText(u"A")),
              store(extra(0), asText(u""), {{append::textOut, asText(u"A  ")}})}},
        Case{"a_set_on_pin_4_makes_pins_2_to_4",
             append::identifier,
             {store(append::firstText, asText(u"A")),
              store(extra(2), asText(u"D"), {{append::textOut, asText(u"A     D ")}}), notify(extra(0)),
              notify(extra(1)), refusedNotify(extra(3))}},
        Case{"extra_texts_keep_their_values_and_an_unchanged_join_sends_nothing",
             append::identifier,
             {store(extra(1), asText(u"C"), {{append::textOut, asText(u"   C ")}}),
              store(extra(0), asText(u"B"), {{append::textOut, asText(u" B  C ")}}),
              store(extra(1), asText(u"C")),
              put(append::firstText, asText(u"A"), {{append::textOut, asText(u"A B  C ")}})}},
        // Sets on pins 0 and 1 neither make pins nor join; their handlers run on notification.
        Case{"sets_on_the_declared_pins_make_nothing",
             append::identifier,
             {store(append::textOut, asText(u"x y")), store(append::firstText, asText(u"A")),
              refusedNotify(extra(0))}},
        Case{"split_takes_the_first_word_and_does_not_rejoin",
             append::identifier,
             {store(append::firstText, asText(u"A")),
              put(append::textOut, asText(u"hello big world"), {{append::firstText, asText(u"hello")}}),
              notify(append::firstText, {{append::textOut, asText(u"hello")}})}},
        Case{"split_without_a_space_takes_the_whole_text",
             append::identifier,
             {put(append::textOut, asText(u"word"), {{append::firstText, asText(u"word")}})}},
        Case{"split_of_a_leading_space_is_the_empty_text",
             append::identifier,
             {store(append::firstText, asText(u"A")),
              put(append::textOut, asText(u" lead"), {{append::firstText, asText(u"")}})}},
        Case{"split_leaves_the_extra_texts_alone",
             append::identifier,
             {store(extra(0), asText(u"x"), {{append::textOut, asText(u" x ")}}),
              put(append::textOut, asText(u"a b"), {{append::firstText, asText(u"a")}}),
              notify(append::firstText, {{append::textOut, asText(u"a x ")}})}},
        Case{"initialise_cuts_the_first_text_to_its_first_word",
             append::identifier,
             {store(append::firstText, asText(u"A B")),
              initialize({{append::textOut, asText(u"A B")}, {append::firstText, asText(u"A")}}),
              // The cut first text now joins to itself.
              initialize({{append::textOut, asText(u"A")}})}},
        Case{"initialise_with_an_extra_text_joined_already",
             append::identifier,
             {store(append::firstText, asText(u"A B")),
              store(extra(0), asText(u"C"), {{append::textOut, asText(u"A B C ")}}),
              initialize({{append::firstText, asText(u"A")}})}},
        Case{"initialise_of_a_fresh_module_sends_nothing", append::identifier, {initialize()}},
        Case{"the_last_extra_text_is_made_with_every_one_below_it",
             append::identifier,
             {store(append::lastExtraText, asText(u"z"), {{append::textOut, asText(joinUpToTheBound())}}),
              notify(extra(0)), refusedStore(append::lastExtraText + 1, asText(u"y")),
              refusedNotify(append::lastExtraText + 1)}},
        // Beyond the bound, and at negative indices, nothing is made, stored or joined.
        Case{"indices_beyond_the_bound_or_negative_make_nothing",
             append::identifier,
             {refusedStore(append::lastExtraText + 1, asText(u"y")), refusedStore(kIntMax, asText(u"y")),
              refusedStore(-1, asText(u"y")), refusedStore(kIntMin, asText(u"y")), refusedNotify(extra(0)),
              refusedNotify(-1), store(append::firstText, asText(u"A")),
              notify(append::firstText, {{append::textOut, asText(u"A")}})}}),
    caseName);

// A plain TEST beside the TextAppend fixture is fine, because the table's suite carries the prefix
// Cases/. It checks what the host learns before any session exists, then the one condition under
// which no session can be made.
TEST(TextAppend, is_registered_and_described_for_the_older_interface_and_refuses_a_host_without_it)
{
    // The reverse of the switches: this module is found under interface 1 and not under 2.
    EXPECT_NO_THROW(guiPack().module("WQ-Text-Append", 1));
    EXPECT_THROW(guiPack().module("WQ-Text-Append", 2), semhost::Error);
    // The description tells the host which indices a set may make.
    const auto& made = guiPack().module("WQ-Text-Append", 1).onDemandPins;
    // Has to be an ASSERT: the lines below dereference made, which must not happen if the
    // description has no such entry.
    ASSERT_TRUE(made);
    EXPECT_EQ(made->first, append::firstExtraText);
    // The range includes its last index: the table shows a set on lastExtraText accepted and one
    // on the index after it refused.
    EXPECT_EQ(made->last, append::lastExtraText);
    // One pin description stands for the whole range, so every pin made on demand is a Text.
    EXPECT_EQ(made->pin.type, semhost::PinType::Text);

    semhost::GuiSettings bare;
    // The only setting changed from the defaults, so the exception expected below is tied to the
    // absent host interfaces. The sessions in the table get them and start normally.
    bare.offerHostInterfaces = false;
    // The constructor itself must throw; no pin is set or notified first, so the module fails at
    // creation and not at its first use.
    EXPECT_THROW(semhost::GuiSession(guiPack(), "WQ-Text-Append", bare), semhost::Error);
}

// Shared by Text-Capitals, Text-Insert and Text-Popback, whose pins are all declared in advance: a
// stored value sends nothing, and work starts at the notification.
class TextEditing : public ::testing::TestWithParam<Case>
{
};

TEST_P(TextEditing, sends_exactly_the_expected_pins_at_each_step)
{
    runCase(GetParam());
}

// The characters ` and { stand directly before a and after z, so they catch a range that is off by
// one. Insert positions are clamped to 0 and the length: in «abc», 99 and kIntMax both act as 3
// and repeat the previous result, so nothing is sent, while kIntMin acts as 0. An empty insertText
// is not an empty textIn: it sends the text unchanged. The emoji takes two code units, so position
// 2 in «a» plus emoji falls between its halves, and Popback removes just the second half. Popping
// «a» sends an empty text, whereas popping an empty text sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextEditing,
    ::testing::Values(
        // Text-Capitals: a to z only, and only when enabled.
        Case{"capitals_of_a_to_z",
             capitals::identifier,
             {store(capitals::upperCase, asBool(true)),
              put(capitals::textIn, asText(u"abc xyz 1"), {{capitals::textOut, asText(u"ABC XYZ 1")}}),
              put(capitals::textIn, asText(u"`az{@"), {{capitals::textOut, asText(u"`AZ{@")}})}},
        Case{
            "capitals_leave_other_letters_alone",
            capitals::identifier,
            {store(capitals::upperCase, asBool(true)),
             put(capitals::textIn, asText(u"\u00e9t\u00e9"), {{capitals::textOut, asText(u"\u00e9T\u00e9")}}),
             put(capitals::textIn, asText(u"\u00e9"), {{capitals::textOut, asText(u"\u00e9")}})}},
        Case{"capitals_disabled_pass_the_text_unchanged",
             capitals::identifier,
             {store(capitals::textIn, asText(u"Ab")),
              put(capitals::upperCase, asBool(true), {{capitals::textOut, asText(u"AB")}}),
              put(capitals::upperCase, asBool(false), {{capitals::textOut, asText(u"Ab")}}),
              put(capitals::textIn, asText(u""), {{capitals::textOut, asText(u"")}}),
              put(capitals::textIn, asText(u""))}},
        // Text-Insert: positions are clamped to the text; an empty text writes nothing.
        Case{"insert_clamps_the_position",
             insert::identifier,
             {store(insert::textIn, asText(u"abc")), store(insert::insertText, asText(u"XY")),
              put(insert::position, asInt(-5), {{insert::textOut, asText(u"XYabc")}}),
              put(insert::position, asInt(1), {{insert::textOut, asText(u"aXYbc")}}),
              put(insert::position, asInt(3), {{insert::textOut, asText(u"abcXY")}}),
              put(insert::position, asInt(99)), put(insert::position, asInt(kIntMax)),
              put(insert::position, asInt(kIntMin), {{insert::textOut, asText(u"XYabc")}})}},
        Case{"insert_into_an_empty_text_writes_nothing",
             insert::identifier,
             {store(insert::position, asInt(2)), store(insert::insertText, asText(u"XY")),
              put(insert::textIn, asText(u"abc"), {{insert::textOut, asText(u"abXYc")}}),
              put(insert::textIn, asText(u"")), put(insert::insertText, asText(u"Q")),
              put(insert::position, asInt(0))}},
        Case{"insert_counts_code_units",
             insert::identifier,
             {store(insert::position, asInt(2)), store(insert::insertText, asText(u"X")),
              put(insert::textIn, asText(u"a\U0001F600"), {{insert::textOut, asText(u"a\xD83DX\xDE00")}}),
              put(insert::insertText, asText(u""), {{insert::textOut, asText(u"a\U0001F600")}})}},
        // Text-Popback: one code unit off the end; an empty text leaves the output as it was.
        Case{"popback_removes_one_code_unit",
             popback::identifier,
             {put(popback::textIn, asText(u"abc"), {{popback::textOut, asText(u"ab")}}),
              put(popback::textIn, asText(u"ab"), {{popback::textOut, asText(u"a")}}),
              put(popback::textIn, asText(u"")),
              put(popback::textIn, asText(u"a"), {{popback::textOut, asText(u"")}})}},
        Case{"popback_splits_a_surrogate_pair",
             popback::identifier,
             {put(popback::textIn, asText(u"x\U0001F600"), {{popback::textOut, asText(u"x\xD83D")}})}},
        Case{"popback_of_an_empty_text_on_a_fresh_module_sends_nothing",
             popback::identifier,
             {notify(popback::textIn)}}),
    caseName);

} // namespace
