// Identifiers and pin indices of the geometry converters, shared by the modules and their tests.
#pragma once

#include <cstdint>

namespace wq::distance3d
{
inline constexpr char16_t identifier[] = u"WQ-3Ddistance";
enum Pin : int32_t
{
    x,
    y,
    z,
    distance,
};
} // namespace wq::distance3d

namespace wq::carttopolar
{
inline constexpr char16_t identifier[] = u"WQ-CartToPolar-GUI";
enum Pin : int32_t
{
    angleOffset,
    x,
    y,
    radius,
    angle,
};
} // namespace wq::carttopolar
