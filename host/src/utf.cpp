/*
 * Converts between UTF-8 and UTF-16 and makes arbitrary bytes fit to print. Bad input is treated
 * differently in each direction: toUtf16() throws with the byte offset, toUtf8() puts U+FFFD in
 * place of a lone surrogate, and printableMessage() escapes the offending byte and carries on. No
 * state is kept between calls.
 */
#include "semhost/utf.h"

#include "semhost/error.h"

namespace semhost
{

// The lead byte gives the length and the top bits, and each continuation byte adds six more. E2 82
// AC starts with 2, becomes 0x82 and ends as 0x20AC.
std::u16string toUtf16(std::string_view utf8)
{
    std::u16string out;
    // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size())
    {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t code = 0;
        std::size_t length = 0;
        // The smallest code point that needs this many bytes. C0 80 decodes to 0, which is below
        // 0x80, and is refused as overlong.
        char32_t minimum = 0;
        if (lead < 0x80)
        {
            code = lead;
            length = 1;
        }
        else if ((lead & 0xE0) == 0xC0)
        {
            code = lead & 0x1Fu;
            length = 2;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            code = lead & 0x0Fu;
            length = 3;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            code = lead & 0x07u;
            length = 4;
            minimum = 0x10000;
        }
        else
            throw Error("malformed UTF-8 at byte " + std::to_string(i));
        // Has to come before the loop, which reads every byte the lead promised.
        if (i + length > utf8.size())
            throw Error("truncated UTF-8 at byte " + std::to_string(i));
        for (std::size_t k = 1; k < length; ++k)
        {
            const auto continuation = static_cast<unsigned char>(utf8[i + k]);
            if ((continuation & 0xC0) != 0x80)
                throw Error("malformed UTF-8 at byte " + std::to_string(i + k));
            code = (code << 6) | (continuation & 0x3Fu);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            throw Error("malformed UTF-8 at byte " + std::to_string(i));
        if (code >= 0x10000)
        {
            // Splits the remaining 20 bits into two halves of ten. U+1F600 leaves 0xF600, whose
            // halves 0x3D and 0x200 give D83D DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
        else
            out.push_back(static_cast<char16_t>(code));
        i += length;
    }
    return out;
}

std::string toUtf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i)
    {
        char32_t code = utf16[i];
        // Only a high surrogate directly followed by a low one is joined, and the second unit is
        // then skipped. A lone one is replaced by itself, so the unit after it is still read in
        // its own right.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF)
        {
            code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u);
            ++i;
        }
        else if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;

        // No surrogate value is left at this point, so each branch writes well-formed UTF-8.
        if (code < 0x80)
            out.push_back(static_cast<char>(code));
        else if (code < 0x800)
        {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else if (code < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

namespace
{

// The length of the well-formed UTF-8 sequence at `text[at]` and its code point; 0 when it is not one.
std::size_t decodeOne(std::string_view text, std::size_t at, char32_t& code)
{
    // Applies the same rules as toUtf16() but reports instead of throwing. `at` must lie inside
    // the text, and `code` may hold a partial value when the result is 0.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80)
    {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0)
    {
        code = lead & 0x1Fu;
        length = 2;
        minimum = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        code = lead & 0x0Fu;
        length = 3;
        minimum = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        code = lead & 0x07u;
        length = 4;
        minimum = 0x10000;
    }
    else
        return 0;
    if (at + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
    {
        const auto continuation = static_cast<unsigned char>(text[at + k]);
        if ((continuation & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (continuation & 0x3Fu);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// C1 controls, the byte order mark, line and paragraph separators and the marks that steer text
// direction. They would not show, or would reorder the text around them.
bool invisible(char32_t code)
{
    return (code >= 0x80 && code <= 0x9F) || code == 0xFEFF || code == 0x200E || code == 0x200F ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

} // namespace

std::string printableMessage(std::string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        char32_t code = 0;
        const auto length = decodeOne(text, i, code);
        if (length == 0 || code < 0x20 || code == 0x7F)
        {
            // Only one byte is used up, even for a broken longer sequence: E2 82 at the end of the
            // text becomes \xe2\x82.
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte == '\t')
                out += "\\t";
            else if (byte == '\n')
                out += "\\n";
            else if (byte == '\r')
                out += "\\r";
            else
            {
                out += "\\x";
                out.push_back(digits[byte >> 4]);
                out.push_back(digits[byte & 0x0F]);
            }
            ++i;
            continue;
        }
        if (invisible(code))
        {
            out += "\\u{";
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(digits[(code >> shift) & 0x0F]);
            out += "}";
        }
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace semhost
