/*
 * Converts text between UTF-8 and UTF-16 and shortens or escapes text before it goes into a
 * message. decodeOne does the checked reading of UTF-8 for codePointAt, toUtf16 and
 * printableMessage, which differ in what they make of a bad sequence: the first reports it by its
 * length, the second throws, the third escapes it and reads on. MessageList gathers entries up to
 * a size limit and counts the rest.
 */
#include "semhost/utf.h"

#include "semhost/error.h"

namespace semhost
{

namespace
{

// The well-formed UTF-8 sequence at `text[at]`: its length and code point, or a length of 0 with the
// byte where it goes wrong (and whether the text ends inside it).
struct Decoded
{
    std::size_t length = 0;
    char32_t code = 0;
    std::size_t badByte = 0;
    bool truncated = false;
};

// `at` must lie inside the text, as the lead byte is read unchecked. The lead's high bits give the
// length and its low bits start the code; each continuation byte adds six bits, so E2 82 AC gives
// 0x2, then 0x82, then 0x20AC.
Decoded decodeOne(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    Decoded bad;
    bad.badByte = at;
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead < 0x80)
        return {1, lead, 0, false};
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
        return bad;
    // The loop below relies on this check: it reads length - 1 further bytes without looking for
    // the end.
    if (at + length > text.size())
    {
        bad.truncated = true;
        return bad;
    }
    for (std::size_t k = 1; k < length; ++k)
    {
        const auto continuation = static_cast<unsigned char>(text[at + k]);
        if ((continuation & 0xC0) != 0x80)
        {
            bad.badByte = at + k;
            return bad;
        }
        code = (code << 6) | (continuation & 0x3Fu);
    }
    // The minimum turns away overlong forms: C0 80 decodes to 0, below the 0x80 that needs two
    // bytes. For these and for surrogates, badByte stays at the lead byte.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return bad;
    return {length, code, 0, false};
}

} // namespace

// Tell a bad sequence by its length of 0, not by the code: a code of 0 with length 1 is a real NUL
// character.
CodePoint codePointAt(std::string_view text, std::size_t at)
{
    const Decoded decoded = decodeOne(text, at);
    return {decoded.length ? decoded.code : 0, decoded.length};
}

std::u16string toUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size())
    {
        const Decoded decoded = decodeOne(utf8, i);
        if (decoded.length == 0)
            throw Error(std::string(decoded.truncated ? "truncated" : "malformed") + " UTF-8 at byte " +
                        std::to_string(decoded.badByte));
        char32_t code = decoded.code;
        if (code >= 0x10000)
        {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits
            // 0x200 give DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
        else
            out.push_back(static_cast<char16_t>(code));
        i += decoded.length;
    }
    return out;
}

// Bad input raises no error here: a surrogate without its partner becomes U+FFFD, so such text
// does not convert back to the same units.
std::string toUtf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i)
    {
        char32_t code = utf16[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF)
        {
            code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u);
            ++i;
        }
        else if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;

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

// All these codes lie below 0x10000, so the four hex digits printableMessage writes for them are
// enough.
bool invisible(char32_t code)
{
    return (code >= 0x80 && code <= 0x9F) || code == 0xFEFF || code == 0x200E || code == 0x200F ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

} // namespace

std::string cutValue(std::string_view value)
{
    if (value.size() <= maximumQuotedBytes)
        return std::string(value);
    // Cut between characters, not inside one.
    std::size_t cut = maximumQuotedBytes;
    // value[cut] is the first byte left out, and it exists because the value is longer than the
    // limit. While it continues a character, that character would be split, so the cut moves back.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(value.substr(0, cut)) + "... (" + std::to_string(value.size()) + " bytes)";
}

std::string quoteValue(std::string_view value)
{
    if (value.size() <= maximumQuotedBytes)
        return "'" + std::string(value) + "'";
    std::size_t cut = maximumQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
    return "'" + std::string(value.substr(0, cut)) + "...' (" + std::to_string(value.size()) + " bytes)";
}

// The first entry goes in whole, however long it is. Once one entry has been left out, every later
// one is only counted, even if it would fit, so the listed entries are an unbroken beginning of
// the list.
void MessageList::add(std::string_view entry)
{
    if (left_ > 0 || (written_ > 0 && text_.size() + separator_.size() + entry.size() > maximumListedBytes))
    {
        ++left_;
        return;
    }
    if (written_ > 0)
        text_ += separator_;
    text_ += entry;
    ++written_;
}

// The closing count comes on top of maximumListedBytes, which add applies to the entries and
// separators alone.
std::string MessageList::text() const
{
    return left_ == 0 ? text_ : text_ + separator_ + "... and " + std::to_string(left_) + " more";
}

std::string printableMessage(std::string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        const Decoded decoded = decodeOne(text, i);
        const std::size_t length = decoded.length;
        const char32_t code = decoded.code;
        if (length == 0 || code < 0x20 || code == 0x7F)
        {
            // A control character is a single byte, so text[i] is all of it. Of a bad sequence
            // only this one byte is escaped, and decoding tries again at the next, so good text
            // after it survives.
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
