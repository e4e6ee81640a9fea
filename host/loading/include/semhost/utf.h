// UTF-8 <-> UTF-16 conversion for identifiers and text values, which cross the library boundary as
// UTF-16 code units.
#pragma once

#include <string>
#include <string_view>

namespace semhost
{

// Converts UTF-8 to UTF-16; throws Error on malformed UTF-8 (overlong forms, surrogates, truncation).
std::u16string toUtf16(std::string_view utf8);

// Converts UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view utf16);

} // namespace semhost
