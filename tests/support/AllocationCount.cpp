/*
 * Counts heap requests per thread, either by defining malloc, calloc and realloc over glibc's own
 * or through the sanitizer's hooks. Both paths feed counted(), which adds to the thread's totals
 * while an AllocationCount lives.
 */
#include "support/AllocationCount.h"

#include <cstddef>

namespace {

// Plain values, no constructor: read and written from inside malloc, where nothing may allocate.
thread_local bool t_counting = false;
thread_local qint64 t_bytes = 0;
thread_local qint64 t_calls = 0;

void counted(size_t size)
{
    if (t_counting) {
        t_bytes += qint64(size);
        ++t_calls;
    }
}

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*onMalloc)(const volatile void *, size_t), void (*onFree)(const volatile void *));

namespace {
void installHooks()
{
    // A static local, so the hooks are installed once however many counters are made.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void *, size_t size) { counted(size); }, [](const volatile void *) {});
    Q_UNUSED(installed);
}
} // namespace

#else

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);

void *malloc(size_t size)
{
    counted(size);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    counted(count * size);
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
    // Adds the whole new size, not the growth: enlarging 100 bytes to 150 counts 150.
    counted(size);
    return __libc_realloc(pointer, size);
}
}

namespace {
void installHooks() { }
} // namespace

#endif

namespace kestrune::test {

AllocationCount::AllocationCount()
{
    installHooks();
    // Cleared before counting starts; the totals belong to the thread, so a second counter would
    // wipe the first one's.
    t_bytes = 0;
    t_calls = 0;
    t_counting = true;
}

AllocationCount::~AllocationCount()
{
    t_counting = false;
}

qint64 AllocationCount::bytes() const
{
    return t_bytes;
}

qint64 AllocationCount::calls() const
{
    return t_calls;
}

} // namespace kestrune::test
