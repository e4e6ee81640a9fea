// The bytes the process's heap has handed out and not taken back, for tests that look for leaks and
// measure what an instance holds. The packs' operator new draws from the same heap natively; on
// Windows each pack carries its own runtime, so there is no measure from here.
#pragma once

#include <cstdint>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
#include <cstddef>
// From the sanitizer runtime; GCC does not install its interface headers.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace packtest
{

inline std::optional<std::uint64_t> heapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return std::nullopt;
#endif
}

// Growth of the heap since `start`. Freed blocks that the allocator keeps in its per-thread caches
// still count as in use, so the figure wobbles by a few hundred bytes; a leak of even one small block
// per instance shows as thousands over a thousand instances.
inline std::int64_t heapGrowthSince(std::uint64_t start)
{
    return static_cast<std::int64_t>(heapBytesInUse().value_or(start) - start);
}

} // namespace packtest
