// Identifiers and pin indices of the text editing modules, shared by the modules, their tests and the
// benchmarks.
#pragma once

#include <cstdint>

namespace wq::text_append
{
inline constexpr char16_t identifier[] = u"WQ-Text-Append";
enum Pin : int32_t
{
    textOut,
    firstText,
    firstExtraText, // the extra texts are made on demand, from this index up
};
// A set creates every missing extra text up to its index, so the index is what bounds the memory a
// single set can take. 16384 extra texts is far beyond any patch; a set above the last one is refused
// (-1) and creates and stores nothing.
inline constexpr int32_t maxExtraTexts = 16384;
inline constexpr int32_t lastExtraText = firstExtraText + maxExtraTexts - 1;
} // namespace wq::text_append

namespace wq::text_capitals
{
inline constexpr char16_t identifier[] = u"WQ-Text-Capitals";
enum Pin : int32_t
{
    textIn,
    upperCase,
    textOut,
};
} // namespace wq::text_capitals

namespace wq::text_insert
{
inline constexpr char16_t identifier[] = u"WQ-Text-Insert";
enum Pin : int32_t
{
    textIn,
    position,
    insertText,
    textOut,
};
} // namespace wq::text_insert

namespace wq::text_popback
{
inline constexpr char16_t identifier[] = u"WQ-Text-Popback";
enum Pin : int32_t
{
    textIn,
    textOut,
};
} // namespace wq::text_popback
