// WQ-Text-Replace and WQ-Text-Substr through the loaded WQ-GUI pack: first occurrence only, the empty
// search text, the enable gate, clamped starts and counts, and the length sent before the piece.
#include "gui_cases.h"

#include "text_search.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

using namespace guitest;
namespace replace = wq::text_replace;
namespace substr = wq::text_substr;

// The two ends of the 32-bit range serve as start and count in the substring cases. Adding start
// and count before clamping them would overflow there, as with a start of kIntMax and a count of
// 3.
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// One parameter is a whole case: its name, the identifier of the module and the steps to run in
// order. The fixture itself holds no state, so a case has to set up every pin it depends on.
class TextReplace : public ::testing::TestWithParam<Case>
{
};

// The comparison is exact, so a put without a list of outputs is an assertion too: that step must
// send nothing.
TEST_P(TextReplace, sends_exactly_the_expected_pins_at_each_step)
{
    runCase(GetParam());
}

// The module starts disabled.
const Step enabled = store(replace::enable, asBool(true));

// A result equal to the one already sent is not sent again, so searching "abc" for "abcd" after
// "x" expects silence. Removing "ab" from "aabb" leaves "ab", which is not searched again. While
// disabled the inputs are still kept: enabling works on the latest text, "abcd", and gives "aXcd".
// For "aabaaab" in "aabaabaaab" the match at 0 fails at its sixth unit, yet the occurrence starts
// at 3, inside the part already compared, which leaves "aab" before the X. U+1F600 is the pair
// D83D DE00, so replacing DE00 leaves D83D.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextReplace,
    ::testing::Values(
        Case{"replaces_the_first_occurrence_only",
             replace::identifier,
             {enabled, store(replace::searchText, asText(u"-")), store(replace::replaceText, asText(u"+")),
              put(replace::textIn, asText(u"a-b-c"), {{replace::textOut, asText(u"a+b-c")}})}},
        Case{"an_occurrence_formed_by_the_replacement_stays",
             replace::identifier,
             {enabled, store(replace::searchText, asText(u"ab")), store(replace::replaceText, asText(u"")),
              put(replace::textIn, asText(u"aabb"), {{replace::textOut, asText(u"ab")}})}},
        Case{"not_found_writes_the_input_unchanged",
             replace::identifier,
             {enabled, store(replace::searchText, asText(u"x")), store(replace::replaceText, asText(u"y")),
              put(replace::textIn, asText(u"abc"), {{replace::textOut, asText(u"abc")}}),
              put(replace::searchText, asText(u"abcd"))}},
        Case{"empty_search_text_puts_the_replacement_in_front",
             replace::identifier,
             {enabled, store(replace::replaceText, asText(u"Z")),
              put(replace::textIn, asText(u"abc"), {{replace::textOut, asText(u"Zabc")}}),
              put(replace::textIn, asText(u""), {{replace::textOut, asText(u"Z")}})}},
        Case{"disabled_writes_nothing_until_enabled",
             replace::identifier,
             {store(replace::searchText, asText(u"b")), store(replace::replaceText, asText(u"X")),
              put(replace::textIn, asText(u"abc")), put(replace::textIn, asText(u"abcd")),
              put(replace::enable, asBool(true), {{replace::textOut, asText(u"aXcd")}}),
              put(replace::enable, asBool(false)), put(replace::textIn, asText(u"b"))}},
        Case{"matching_is_case_sensitive",
             replace::identifier,
             {enabled, store(replace::searchText, asText(u"b")), store(replace::replaceText, asText(u"X")),
              put(replace::textIn, asText(u"ABC"), {{replace::textOut, asText(u"ABC")}}),
              put(replace::searchText, asText(u"B"), {{replace::textOut, asText(u"AXC")}})}},
        // A partial match that fails must not hide an occurrence that starts inside it.
        Case{"finds_an_occurrence_overlapping_a_failed_match",
             replace::identifier,
             {enabled, store(replace::searchText, asText(u"aabaaab")),
              store(replace::replaceText, asText(u"X")),
              put(replace::textIn, asText(u"aabaabaaab"), {{replace::textOut, asText(u"aabX")}}),
              put(replace::searchText, asText(u"abab"), {{replace::textOut, asText(u"aabaabaaab")}}),
              put(replace::textIn, asText(u"abacabab"), {{replace::textOut, asText(u"abacX")}}),
              put(replace::searchText, asText(u"abacababc"), {{replace::textOut, asText(u"abacabab")}})}},
        // Exact code units: half a surrogate pair matches the same half.
        Case{"matching_is_by_code_unit",
             replace::identifier,
             {enabled, store(replace::searchText, asText(u"\xDE00")),
              store(replace::replaceText, asText(u"?")),
              put(replace::textIn, asText(u"a\U0001F600"), {{replace::textOut, asText(u"a\xD83D?")}})}}),
    caseName);

// Kept apart from TextReplace so that each module has its own suite and its cases can be run
// alone.
class TextSubstr : public ::testing::TestWithParam<Case>
{
};

TEST_P(TextSubstr, sends_exactly_the_expected_pins_at_each_step)
{
    runCase(GetParam());
}

// With "abcdef", start 2 and count 3 give "cde". A start of -4 counts as 0 and one of 10 as 6, the
// text's length, so the put of 6 that follows finds the piece already empty and sends nothing. Any
// negative count means the rest, as does one past the end: -1, 100, kIntMax and kIntMin all give
// "cdef", and just the first sends it. The emoji takes two units, hence length 3 with the "!". In
// the last case the count is left at its initial value, for which "ab" yields an empty piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextSubstr,
    ::testing::Values(
        Case{"cuts_start_and_count_and_sends_the_length_first",
             substr::identifier,
             {store(substr::start, asInt(2)), store(substr::count, asInt(3)),
              put(substr::textIn, asText(u"abcdef"),
                  {{substr::length, asInt(6)}, {substr::textOut, asText(u"cde")}})}},
        Case{"start_is_clamped_and_alone_sends_no_length",
             substr::identifier,
             {store(substr::count, asInt(3)),
              put(substr::textIn, asText(u"abcdef"),
                  {{substr::length, asInt(6)}, {substr::textOut, asText(u"abc")}}),
              put(substr::start, asInt(-4)), put(substr::start, asInt(10), {{substr::textOut, asText(u"")}}),
              put(substr::start, asInt(6)),
              put(substr::start, asInt(kIntMin), {{substr::textOut, asText(u"abc")}}),
              put(substr::start, asInt(kIntMax), {{substr::textOut, asText(u"")}})}},
        Case{"negative_or_oversized_count_takes_the_rest",
             substr::identifier,
             {store(substr::textIn, asText(u"abcdef")), store(substr::start, asInt(2)),
              put(substr::count, asInt(-1), {{substr::length, asInt(6)}, {substr::textOut, asText(u"cdef")}}),
              put(substr::count, asInt(100)), put(substr::count, asInt(kIntMax)),
              put(substr::count, asInt(kIntMin)),
              put(substr::count, asInt(0), {{substr::textOut, asText(u"")}})}},
        Case{"empty_text_sets_length_zero_and_empties_the_piece",
             substr::identifier,
             {store(substr::count, asInt(-1)),
              put(substr::textIn, asText(u"abc"),
                  {{substr::length, asInt(3)}, {substr::textOut, asText(u"abc")}}),
              put(substr::textIn, asText(u""), {{substr::length, asInt(0)}, {substr::textOut, asText(u"")}}),
              put(substr::textIn, asText(u""))}},
        Case{"a_fresh_module_with_an_empty_text_sends_nothing", substr::identifier, {notify(substr::textIn)}},
        Case{"counts_code_units",
             substr::identifier,
             {store(substr::start, asInt(1)), store(substr::count, asInt(1)),
              put(substr::textIn, asText(u"\U0001F600!"),
                  {{substr::length, asInt(3)}, {substr::textOut, asText(u"\xDE00")}})}},
        // The outputs have empty handlers: a value the host writes there changes nothing.
        Case{"outputs_run_nothing",
             substr::identifier,
             {put(substr::textOut, asText(u"x")), put(substr::length, asInt(9)),
              put(substr::textIn, asText(u"ab"),
                  {{substr::length, asInt(2)}, {substr::textOut, asText(u"")}})}}),
    caseName);

} // namespace
