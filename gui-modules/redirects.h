// Identifiers and pin indices of the redirects, shared by the modules and their tests. Every member of
// the family has the same four pins: two links of two pins each.
#pragma once

#include <cstdint>

namespace wq::redirects
{
inline constexpr char16_t blobIdentifier[] = u"WQ-Redir-Blob";
inline constexpr char16_t boolIdentifier[] = u"WQ-Redir-Bool";
inline constexpr char16_t floatIdentifier[] = u"WQ-Redir-Float";
inline constexpr char16_t intIdentifier[] = u"WQ-Redir-Int";
inline constexpr char16_t textIdentifier[] = u"WQ-Redir-Text";
enum Pin : int32_t
{
    linkA1,
    linkA2,
    linkB1,
    linkB2,
};
} // namespace wq::redirects
