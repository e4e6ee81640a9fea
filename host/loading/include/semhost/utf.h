// UTF-8 <-> UTF-16 conversion for identifiers and text values, which cross the library boundary as
// UTF-16 code units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace semhost
{

// Converts UTF-8 to UTF-16; throws Error on malformed UTF-8 (overlong forms, surrogates, truncation).
std::u16string toUtf16(std::string_view utf8);

// Converts UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view utf16);

// The well-formed UTF-8 sequence at `text[at]` (at < text.size()): its code point and its length in
// bytes, or a length of 0 where the bytes there are not UTF-8 (overlong forms, surrogates, code points
// past U+10FFFF, a bad or missing continuation byte).
struct CodePoint
{
    char32_t code = 0;
    std::size_t length = 0;
};
CodePoint codePointAt(std::string_view text, std::size_t at);

} // namespace semhost
