// Replacement global operator new/delete (every form) that counts calls for alloc_counter. Built as an
// object library so that a program linking it always gets this file, whether or not anything names a
// symbol of it.
#include "semhost/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace
{

// Shared by the forms without an alignment. The request is noted once, however many attempts
// follow. The loop ends with memory, with an exception from the new-handler, or with bad_alloc
// once no handler is installed.
void* allocate(std::size_t size)
{
    semhost::alloc_counter::noteAllocation(size);
    // malloc(0) may return null, which would look like a failure here, while operator new has to
    // return a usable pointer even for zero bytes. The counter has already seen the size as
    // requested.
    if (size == 0)
        size = 1;
    for (;;)
    {
        if (void* memory = std::malloc(size))
            return memory;
        auto handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    semhost::alloc_counter::noteAllocation(size);
    auto align = static_cast<std::size_t>(alignment);
    // posix_memalign refuses alignments below the size of a pointer. With 8-byte pointers, a
    // request for 4 becomes 8, which satisfies it as well.
    if (align < sizeof(void*))
        align = sizeof(void*);
    if (size == 0)
        size = 1;
    for (;;)
    {
#ifdef _WIN32
        if (void* memory = _aligned_malloc(size, align))
            return memory;
#else
        void* memory = nullptr;
        // Failure is told by the return value alone, so the pointer is not used to decide.
        if (posix_memalign(&memory, align, size) == 0)
            return memory;
#endif
        auto handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        // The handler may free memory, install another handler or throw; if it returns, the
        // allocation is tried again.
        handler();
    }
}

// Counterpart of allocateAligned: _aligned_malloc memory must go back through _aligned_free,
// whereas posix_memalign memory belongs to free().
void releaseAligned(void* memory) noexcept
{
#ifdef _WIN32
    _aligned_free(memory);
#else
    std::free(memory);
#endif
}

// Its constructor runs during static initialisation, which is how installed() learns that these
// replacements are linked in.
struct Installer
{
    Installer() { semhost::alloc_counter::markInstalled(); }
};
const Installer installer;

} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

// The nothrow forms turn bad_alloc, and whatever a new-handler throws, into null; an exception
// leaving a noexcept function would terminate the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned(size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned(size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

// Called when a constructor throws inside a new (std::nothrow) expression, to give the memory
// back.
void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::align_val_t) noexcept
{
    releaseAligned(memory);
}

void operator delete[](void* memory, std::align_val_t) noexcept
{
    releaseAligned(memory);
}

void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    releaseAligned(memory);
}

void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    releaseAligned(memory);
}

void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    releaseAligned(memory);
}

void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    releaseAligned(memory);
}
