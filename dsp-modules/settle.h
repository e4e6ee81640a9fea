// The settle-and-sleep pattern shared by the filters, the integrator and the gliders: once the watched
// input is static and the output has come to rest, the output is marked static and the module sleeps.
#pragma once

#include <cmath>
#include <cstdint>

enum class SettleState : int32_t
{
    Following = 0, // the watched input streams
    Settling = 1,  // the input is static; every output sample is tested for having settled
    Settled = 2,   // the output is static, sleep is allowed, the routine writes a constant
};

// Every settle test is an equality in which the unordered outcome counts as equal, so a NaN settles.
inline bool equalOrUnordered(float a, float b)
{
    return a == b || std::isunordered(a, b);
}
