// Replacement global operator new/delete (every form) that counts calls for alloc_counter, and natively
// replacement malloc-family functions and mutex locks that count and pass on to the C library. Built as
// an object library so that a program linking it always gets this file, whether or not anything names
// a symbol of it.
#include "semhost/alloc_counter.h"

#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SEMHOST_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// A compiler that passes both tests defines the macro twice, which is allowed because the two
// definitions are identical.
#define SEMHOST_UNDER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define SEMHOST_UNDER_TSAN 1
#endif

// A sanitizer owns malloc (and the thread sanitizer the mutex calls it learns the order of threads
// from), and only glibc offers the entry points that a replacement passes on to.
#if defined(__GLIBC__) && !defined(_WIN32) && !defined(SEMHOST_UNDER_ASAN) && !defined(SEMHOST_UNDER_TSAN)
#define SEMHOST_COUNT_MALLOC 1
#include <dlfcn.h>
#include <pthread.h>
#endif

namespace
{

#ifdef SEMHOST_COUNT_MALLOC
// operator new takes its memory from malloc, which counts it; counting here as well would count twice.
void noteNew(std::size_t) {}
void noteDelete(void*) {}
#else
void noteNew(std::size_t size)
{
    semhost::alloc_counter::noteAllocation(size);
}
// Deleting null gives nothing back, so it is not a release; free() below keeps the same rule.
void noteDelete(void* memory)
{
    if (memory)
        semhost::alloc_counter::noteRelease();
}
#endif

// Tries malloc until it succeeds, calling the new handler after each failure, as the standard asks
// of operator new. Where malloc is not counted itself, the request is noted once before the loop,
// with the size as asked, so retries add nothing.
void* allocate(std::size_t size)
{
    noteNew(size);
    // malloc(0) may return null, which the loop would take for a failure, while operator new must
    // return a non-null pointer even for size 0.
    if (size == 0)
        size = 1;
    for (;;)
    {
        if (void* memory = std::malloc(size))
            return memory;
        // Read afresh on each round, since a handler may install another one or remove itself;
        // without one the loop ends in bad_alloc.
        auto handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        // A handler that returns is expected to have made memory available, so the request is
        // tried again. It may also leave by throwing.
        handler();
    }
}

// Works like allocate(), for types aligned more strictly than malloc guarantees. Blocks from here
// must go back through releaseAligned(), because on Windows they come from a different allocator
// than malloc's.
void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    noteNew(size);
    auto align = static_cast<std::size_t>(alignment);
    // posix_memalign refuses an alignment smaller than a pointer. With 8-byte pointers a request
    // for 4 is raised to 8, which still satisfies it.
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
        // With SEMHOST_COUNT_MALLOC this reaches the replacement further down, which does the
        // counting that noteNew() leaves out.
        if (posix_memalign(&memory, align, size) == 0)
            return memory;
#endif
        auto handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void release(void* memory) noexcept
{
    noteDelete(memory);
    std::free(memory);
}

// Counterpart of allocateAligned(). Only Windows needs a different call here; elsewhere free()
// takes blocks from posix_memalign as well.
void releaseAligned(void* memory) noexcept
{
    noteDelete(memory);
#ifdef _WIN32
    _aligned_free(memory);
#else
    std::free(memory);
#endif
}

// Sets the flags while the program's static objects are initialised, so a test can ask for them in
// main(). The macro decides which flags are set, so they match the replacements that were compiled
// in.
struct Installer
{
    Installer()
    {
        semhost::alloc_counter::markInstalled();
#ifdef SEMHOST_COUNT_MALLOC
        semhost::alloc_counter::markMallocCounted();
        semhost::alloc_counter::markLocksCounted();
#endif
    }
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

// Catches everything and not just bad_alloc, since a new handler may throw what it likes and an
// exception leaving a noexcept function would end the program.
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
    release(memory);
}

void operator delete[](void* memory) noexcept
{
    release(memory);
}

// The size is not needed, because the C library finds the extent of a block from its address.
void operator delete(void* memory, std::size_t) noexcept
{
    release(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    release(memory);
}

// A new-expression with nothrow calls this form when the constructor throws, so it must release
// just as the plain one does.
void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    release(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    release(memory);
}

// The aligned forms stay apart from the plain ones so that each block returns to the allocator it
// came from.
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

#ifdef SEMHOST_COUNT_MALLOC

// glibc's own entry points, which its malloc, free, ... are aliases of.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void __libc_free(void* memory);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* memory, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void* __libc_valloc(std::size_t size);
extern "C" void* __libc_pvalloc(std::size_t size);

// Noted before the call, so a request that fails counts too. It goes to glibc's entry point
// directly and not through next(), because dlsym may itself allocate and would come back here.
extern "C" void* malloc(std::size_t size)
{
    semhost::alloc_counter::noteAllocation(size);
    return __libc_malloc(size);
}

extern "C" void free(void* memory)
{
    if (memory)
        semhost::alloc_counter::noteRelease();
    __libc_free(memory);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    semhost::alloc_counter::noteAllocation(count * size);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* memory, std::size_t size)
{
    // Every realloc is a heap call; one that moves or frees a block also gives one back.
    semhost::alloc_counter::noteAllocation(size);
    // So realloc(null, 64) counts one allocation and no release, while resizing an existing block
    // counts one of each, even if glibc grows it in place.
    if (memory)
        semhost::alloc_counter::noteRelease();
    return __libc_realloc(memory, size);
}

extern "C" int posix_memalign(void** memory, std::size_t alignment, std::size_t size)
{
    semhost::alloc_counter::noteAllocation(size);
    // A power of two has a single bit set, so clearing the lowest one leaves zero: 32 & 31 is 0
    // and passes, 24 & 23 is 16 and is refused. Zero already fails the first test. The error is
    // the return value, and `*memory` is written only on success.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* block = __libc_memalign(alignment, size);
    if (!block)
        return 12; // ENOMEM
    *memory = block;
    return 0;
}

// The alignment is passed on unchecked, so glibc decides what it accepts; the request is counted
// either way.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    semhost::alloc_counter::noteAllocation(size);
    return __libc_memalign(alignment, size);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size)
{
    semhost::alloc_counter::noteAllocation(size);
    return __libc_memalign(alignment, size);
}

extern "C" void* valloc(std::size_t size)
{
    semhost::alloc_counter::noteAllocation(size);
    return __libc_valloc(size);
}

extern "C" void* pvalloc(std::size_t size)
{
    semhost::alloc_counter::noteAllocation(size);
    return __libc_pvalloc(size);
}

namespace
{

// The C library's function of that name, found past this program on first use. The lookup takes the
// loader's own lock, not one of these, so it cannot come back here.
template <class Function>
Function next(const char* name, Function& cache)
{
    // Null means not looked up yet. Two threads may both get that far, but they find the same
    // address and store the same value, so no lock is needed, which matters inside a lock
    // function.
    Function found = __atomic_load_n(&cache, __ATOMIC_ACQUIRE);
    if (!found)
    {
        // RTLD_NEXT skips this program's own definition. A plain lookup could find the replacement
        // itself, which would then call itself without end.
        found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        __atomic_store_n(&cache, found, __ATOMIC_RELEASE);
    }
    return found;
}

using MutexCall = int (*)(pthread_mutex_t*);
using TimedMutexCall = int (*)(pthread_mutex_t*, const struct timespec*);
using RwlockCall = int (*)(pthread_rwlock_t*);
using SpinCall = int (*)(pthread_spinlock_t*);
// One cache for each replaced function, constant-initialised to null so that a lock taken by an
// early static initialiser already finds it usable.
MutexCall mutexLock = nullptr, mutexTrylock = nullptr;
TimedMutexCall mutexTimedlock = nullptr;
RwlockCall rwlockRdlock = nullptr, rwlockWrlock = nullptr, rwlockTryrdlock = nullptr,
           rwlockTrywrlock = nullptr;
SpinCall spinLock = nullptr, spinTrylock = nullptr;

} // namespace

// Counts the call before it can block, then passes on the arguments and the result unchanged.
// Unlocking is not replaced and so not counted.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    semhost::alloc_counter::noteLock();
    return next("pthread_mutex_lock", mutexLock)(mutex);
}

// Every attempt counts, including one that finds the mutex taken.
extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    semhost::alloc_counter::noteLock();
    return next("pthread_mutex_trylock", mutexTrylock)(mutex);
}

extern "C" int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* until)
{
    semhost::alloc_counter::noteLock();
    return next("pthread_mutex_timedlock", mutexTimedlock)(mutex, until);
}

// Shared and exclusive locks go into the same count as mutexes.
extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    semhost::alloc_counter::noteLock();
    return next("pthread_rwlock_rdlock", rwlockRdlock)(lock);
}

extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    semhost::alloc_counter::noteLock();
    return next("pthread_rwlock_wrlock", rwlockWrlock)(lock);
}

extern "C" int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock)
{
    semhost::alloc_counter::noteLock();
    return next("pthread_rwlock_tryrdlock", rwlockTryrdlock)(lock);
}

extern "C" int pthread_rwlock_trywrlock(pthread_rwlock_t* lock)
{
    semhost::alloc_counter::noteLock();
    return next("pthread_rwlock_trywrlock", rwlockTrywrlock)(lock);
}

// Spin locks count as locks too, whether or not the thread has to wait.
extern "C" int pthread_spin_lock(pthread_spinlock_t* lock)
{
    semhost::alloc_counter::noteLock();
    return next("pthread_spin_lock", spinLock)(lock);
}

extern "C" int pthread_spin_trylock(pthread_spinlock_t* lock)
{
    semhost::alloc_counter::noteLock();
    return next("pthread_spin_trylock", spinTrylock)(lock);
}

#endif
