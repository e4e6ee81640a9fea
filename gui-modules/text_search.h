// Identifiers and pin indices of the text search modules, shared by the modules and their tests.
#pragma once

#include <cstdint>

namespace wq::text_replace
{
inline constexpr char16_t identifier[] = u"WQ-Text-Replace";
enum Pin : int32_t
{
    textIn,
    searchText,
    replaceText,
    enable,
    textOut,
};
} // namespace wq::text_replace

namespace wq::text_substr
{
inline constexpr char16_t identifier[] = u"WQ-Text-Substr";
enum Pin : int32_t
{
    textIn,
    start,
    count,
    textOut,
    length,
};
} // namespace wq::text_substr
