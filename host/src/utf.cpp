#include "semhost/utf.h"

#include "semhost/error.h"

namespace semhost
{

std::u16string toUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size())
    {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t code = 0;
        std::size_t length = 0;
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

} // namespace semhost
