// Identifiers and pin indices of the value converters: math functions, range rescaling and the
// level/decibel converter, shared by the modules and their tests.
#pragma once

#include <cstdint>

namespace wq::math
{
inline constexpr char16_t identifier[] = u"WQ-Math-GUI";
// The spare pins are never used; they only hold the working pins at the indices 2, 4 and 5.
enum Pin : int32_t
{
    spareInt,
    spareText1,
    function,
    spareText2,
    valueIn,
    valueOut,
};
// Values of the `function` pin; any other value computes nothing.
enum Function : int32_t
{
    sine,
    cosine,
    arcTangent,
    tangent,
    hyperbolicTangent,
    exponential,
    naturalLogarithm,
    decimalLogarithm,
};
} // namespace wq::math

namespace wq::rescale
{
inline constexpr char16_t identifier[] = u"WQ-Rescale2";
enum Pin : int32_t
{
    valueOut,
    inStart,
    inEnd,
    outStart,
    outEnd,
    valueIn,
};
} // namespace wq::rescale

namespace wq::voltstodb
{
inline constexpr char16_t identifier[] = u"WQ-VoltsTodB-GUI";
enum Pin : int32_t
{
    volts,
    decibels,
};
} // namespace wq::voltstodb
