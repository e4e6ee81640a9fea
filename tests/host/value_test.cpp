/*
 * Pins down how a value passes between three forms: the literal written in a script, the raw bytes
 * a pin carries and a decoded C++ value. parseValue turns a literal into bytes, formatValue turns
 * bytes back into a literal, and decodeValue reads bytes into a variant. Several tests walk a
 * table of inputs with exact results, while the round-trip tests feed the output of one function
 * to its inverse. The conversions between UTF-8 and UTF-16 come last, with the byte sequences they
 * must refuse.
 */
#include "host_test_support.h"

#include "semhost/error.h"
#include "semhost/utf.h"
#include "semhost/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <variant>

using semhost::Bytes;
using semhost::PinType;

namespace
{

struct GoodLiteral
{
    PinType type;
    const char* literal;
    Bytes bytes;
};

TEST(ValueLiterals, parse_into_the_byte_form_of_the_pin_kind)
{
    // A list item's value is its position here, so Slow becomes 1 and Fast becomes 2.
    const std::vector<std::string> items = {"Off", "Slow", "Fast"};
    // Text is stored as UTF-16, low byte first, with no terminator, so the empty text has no
    // bytes. A character beyond U+FFFF takes two units: U+1F3B5 becomes D83C DFB5, stored as 3C D8
    // B5 DF. The smallest integer is written as -2147483647 - 1 because 2147483648 on its own does
    // not fit an int.
    const GoodLiteral cases[] = {
        {PinType::Float, "1.5", semhost::floatBytes(1.5f)},
        {PinType::Float, "2", semhost::floatBytes(2.0f)},
        {PinType::Float, "+0.25", semhost::floatBytes(0.25f)},
        {PinType::Float, "1e-3", semhost::floatBytes(1e-3f)},
        {PinType::Float, "-0", semhost::floatBytes(-0.0f)},
        {PinType::Float, "inf", semhost::floatBytes(std::numeric_limits<float>::infinity())},
        {PinType::Float, "-inf", semhost::floatBytes(-std::numeric_limits<float>::infinity())},
        {PinType::Float, "1e-40", semhost::floatBytes(1e-40f)}, // a denormal stays a denormal
        {PinType::Audio, "0.5", semhost::floatBytes(0.5f)},
        {PinType::Int, "-7", semhost::intBytes(-7)},
        {PinType::Int, "2147483647", semhost::intBytes(2147483647)},
        {PinType::Int, "-2147483648", semhost::intBytes(-2147483647 - 1)},
        {PinType::List, "2", semhost::intBytes(2)},
        {PinType::List, "Slow", semhost::intBytes(1)},
        {PinType::List, "\"Fast\"", semhost::intBytes(2)},
        {PinType::List, "7", semhost::intBytes(7)}, // modules clamp out-of-range items themselves
        {PinType::Bool, "true", Bytes{1}},
        {PinType::Bool, "false", Bytes{0}},
        {PinType::Text, "\"\"", Bytes{}},
        {PinType::Text, "\"ab\"", Bytes{'a', 0, 'b', 0}},
        {PinType::Text, "\"\\u00e9\"", Bytes{0xE9, 0}},
        {PinType::Text, "\"\xC3\xA9\"", Bytes{0xE9, 0}},
        {PinType::Text, "\"\\ud800\"", Bytes{0x00, 0xD8}}, // a lone surrogate is kept as it is
        {PinType::Text, "\"\xF0\x9F\x8E\xB5\"", Bytes{0x3C, 0xD8, 0xB5, 0xDF}},
        {PinType::Text, "\"a\\\"b\\\\\"", Bytes{'a', 0, '"', 0, 'b', 0, '\\', 0}},
        {PinType::Blob, "hex:", Bytes{}},
        {PinType::Blob, "hex:00Ff10", Bytes{0x00, 0xFF, 0x10}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(semhost::parseValue(c.type, c.literal, &items), c.bytes)
            << semhost::pinTypeName(c.type) << " " << c.literal;
}

TEST(ValueLiterals, nan_parses_as_a_float_nan)
{
    // Kept out of the table above, which compares exact bytes: many bit patterns are NaN, and any
    // of them will do here.
    EXPECT_TRUE(std::isnan(hosttest::floatOf(semhost::parseValue(PinType::Float, "nan"))));
}

TEST(ValueLiterals, reject_what_does_not_fit_the_pin_kind)
{
    // Literals must match as a whole: blanks, trailing letters and doubled signs are refused. So
    // are numbers out of range, such as 1e50 for a float or 2147483648, one above the largest
    // 32-bit integer. The text cases cover a missing closing quote, an unescaped quote, a bad or
    // short escape, cut-off UTF-8 and a raw tab.
    const std::vector<std::string> items = {"Off", "On"};
    const std::pair<PinType, const char*> cases[] = {
        {PinType::Float, ""},        {PinType::Float, "abc"},
        {PinType::Float, "1.5x"},    {PinType::Float, "1e50"},
        {PinType::Float, "++1"},     {PinType::Float, " 1"},
        {PinType::Int, "1.5"},       {PinType::Int, "2147483648"},
        {PinType::Int, "0x10"},      {PinType::Int, "true"},
        {PinType::Int, ""},          {PinType::List, "Loud"},
        {PinType::Bool, "1"},        {PinType::Bool, "True"},
        {PinType::Bool, ""},         {PinType::Text, "abc"},
        {PinType::Text, "\"abc"},    {PinType::Text, "\"a\"b\""},
        {PinType::Text, "\"\\x\""},  {PinType::Text, "\"\\u12\""},
        {PinType::Text, "\"\xC3\""}, {PinType::Text, "\"tab\there\""},
        {PinType::Blob, "hex:0"},    {PinType::Blob, "hex:zz"},
        {PinType::Blob, "00ff"},
    };
    for (const auto& [type, literal] : cases)
        EXPECT_THROW(semhost::parseValue(type, literal, &items), semhost::Error)
            << semhost::pinTypeName(type) << " '" << literal << "'";
}

TEST(ValueLiterals, kind_of_an_unlisted_pin_comes_from_the_literal)
{
    // A decimal point or an exponent makes a number a float, so 3 is an integer but 3.0 and 3e2
    // are not. By the same rule -0 counts as an integer.
    const std::pair<const char*, PinType> cases[] = {
        {"\"x\"", PinType::Text}, {"hex:01", PinType::Blob}, {"true", PinType::Bool},
        {"false", PinType::Bool}, {"3", PinType::Int},       {"-3", PinType::Int},
        {"3.0", PinType::Float},  {"3e2", PinType::Float},   {"nan", PinType::Float},
        {"-inf", PinType::Float}, {"-0", PinType::Int},
    };
    for (const auto& [literal, type] : cases)
        EXPECT_EQ(semhost::guessPinType(literal), type) << literal;
    EXPECT_THROW(semhost::guessPinType("maybe"), semhost::Error);
    EXPECT_THROW(semhost::guessPinType(""), semhost::Error);
}

TEST(ValueFormatting, writes_each_kind_in_its_literal_form)
{
    // A Bool may come as one byte or as four, and 5 reads as true. A lone surrogate has no valid
    // UTF-8 form, so it is written as an escape, while a proper pair is printed as the character
    // itself.
    const std::tuple<PinType, Bytes, const char*> cases[] = {
        {PinType::Float, semhost::floatBytes(0.1f), "0.1"},
        {PinType::Float, semhost::floatBytes(0.995f), "0.995"},
        {PinType::Float, semhost::floatBytes(-0.0f), "-0"},
        {PinType::Float, semhost::floatBytes(std::numeric_limits<float>::quiet_NaN()), "nan"},
        {PinType::Float, semhost::floatBytes(-std::numeric_limits<float>::infinity()), "-inf"},
        {PinType::Float, semhost::floatBytes(1e-40f), "1e-40"},
        {PinType::Int, semhost::intBytes(-12), "-12"},
        {PinType::List, semhost::intBytes(2), "2"},
        {PinType::Bool, Bytes{1}, "true"},
        {PinType::Bool, Bytes{0}, "false"},
        {PinType::Bool, semhost::intBytes(5), "true"},
        {PinType::Text, Bytes{'a', 0, '"', 0}, "\"a\\\"\""},
        {PinType::Text, Bytes{0x00, 0xDC}, "\"\\udc00\""},
        {PinType::Text, Bytes{0x3C, 0xD8, 0xB5, 0xDF}, "\"\xF0\x9F\x8E\xB5\""},
        {PinType::Text, Bytes{0x0A, 0x00, 0x01, 0x00}, "\"\\n\\u0001\""},
        {PinType::Blob, Bytes{0xAB, 0x01}, "hex:ab01"},
        {PinType::Float, Bytes{1, 2}, "hex:0102"}, // a value of the wrong size is shown, not misread
    };
    for (const auto& [type, bytes, text] : cases)
        EXPECT_EQ(semhost::formatValue(type, bytes), text) << semhost::pinTypeName(type);
}

TEST(ValueDecoding, reads_only_bytes_whose_size_fits_the_kind)
{
    using semhost::decodeValue;
    // Both steps check something: value() throws if the bytes were refused, and std::get throws if
    // the variant holds another type. Audio therefore has to decode as a float and List as a
    // 32-bit integer.
    EXPECT_EQ(std::get<float>(decodeValue(PinType::Audio, semhost::floatBytes(0.5f)).value()), 0.5f);
    EXPECT_EQ(std::get<std::int32_t>(decodeValue(PinType::List, semhost::intBytes(3)).value()), 3);
    EXPECT_FALSE(std::get<bool>(decodeValue(PinType::Bool, semhost::intBytes(0)).value()));
    EXPECT_EQ(std::get<std::u16string>(decodeValue(PinType::Text, Bytes{}).value()), u"");
    EXPECT_EQ(std::get<Bytes>(decodeValue(PinType::Blob, Bytes{7}).value()), Bytes{7});

    // Each size is wrong for its kind: two bytes for a Bool, which takes one or four, three for an
    // integer, an odd count for UTF-16 text and none for a float.
    const std::pair<PinType, Bytes> misfits[] = {
        {PinType::Bool, Bytes{0, 1}},
        {PinType::Int, Bytes{1, 2, 3}},
        {PinType::Text, Bytes{'a', 0, 'b'}},
        {PinType::Float, Bytes{}},
    };
    for (const auto& [type, bytes] : misfits)
        EXPECT_FALSE(decodeValue(type, bytes).has_value())
            << semhost::pinTypeName(type) << " of " << bytes.size() << " bytes";
}

TEST(ValueFormatting, floats_round_trip_through_their_shortest_form)
{
    // Chosen from the edges of the format: the smallest normal number, the smallest denormal and
    // the largest finite value. 16777217 is 2^24 + 1, which a float cannot hold; it is rounded to
    // 16777216 before the test begins.
    for (float value : {0.1f, 1.0f / 3.0f, 16777217.0f, 1.17549435e-38f, 1.4e-45f, 3.4028235e38f, -2.5e-7f})
    {
        const auto text = semhost::formatValue(PinType::Float, semhost::floatBytes(value));
        // Comparing bytes rather than floats demands the same bit pattern, not just an equal
        // number.
        EXPECT_EQ(semhost::parseValue(PinType::Float, text), semhost::floatBytes(value)) << text;
    }
}

TEST(ValueFormatting, texts_round_trip_code_unit_for_code_unit)
{
    const std::u16string texts[] = {u"",
                                    u"plain",
                                    u"\u00e9\u4e2d",
                                    u"\U0001F3B5",
                                    std::u16string(1, u'\xD800'),
                                    std::u16string(1, u'\xDFFF') + u"x",
                                    u"quote\" back\\ \t\r\n"};
    for (const auto& text : texts)
        EXPECT_EQ(semhost::parseJsonString(semhost::formatJsonString(text)), text);
}

TEST(Utf, converts_between_utf8_and_utf16)
{
    EXPECT_EQ(semhost::toUtf16("Memory/Reset"), u"Memory/Reset");
    EXPECT_EQ(semhost::toUtf16("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"), u"\u00e9\u20ac\U0001F3B5");
    EXPECT_EQ(semhost::toUtf8(u"\u00e9\u20ac\U0001F3B5"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5");
    // Unlike the JSON form, plain UTF-8 has no escape to fall back on, so a lone surrogate turns
    // into U+FFFD and is lost.
    EXPECT_EQ(semhost::toUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
    // In order: a sequence cut short, an overlong zero, an encoded surrogate (U+D800), a code
    // point above U+10FFFF, a byte that cannot occur in UTF-8, and a continuation byte with no
    // lead.
    for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"})
        EXPECT_THROW(semhost::toUtf16(bad), semhost::Error) << bad;
}

} // namespace
