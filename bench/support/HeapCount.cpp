/*
 * Replaces the C allocation functions and the global operator new and delete, so that each request
 * adds one to a process-wide and a per-thread counter before glibc serves it. Callers read a
 * counter before and after the measured stretch and pass the difference to the report function,
 * which turns it into a benchmark counter and a pass or fail. In builds where a sanitizer is
 * detected the replacements drop out and both counters stay at zero.
 */
#include "bench/support/HeapCount.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HEAP_COUNT_HOOKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
        __has_feature(memory_sanitizer)
#define HEAP_COUNT_HOOKS 0
#endif
#endif
#ifndef HEAP_COUNT_HOOKS
#define HEAP_COUNT_HOOKS 1
#endif

namespace {
// Constant-initialized, so allocations made during static initialization already find a valid
// counter.
std::atomic<uint64_t> gAllocations{0};
// Part of the program's static thread storage: reading it allocates nothing.
thread_local uint64_t tAllocations = 0;
}  // namespace

uint64_t HeapAllocations() { return gAllocations.load(std::memory_order_relaxed); }

uint64_t ThreadHeapAllocations() { return tAllocations; }

bool HeapCountingActive() { return HEAP_COUNT_HOOKS != 0; }

void ReportHeapAllocations(benchmark::State& state, uint64_t allocations) {
    // Zero iterations divide by 1, which avoids a division by zero.
    const double iterations =
            state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["heap_allocs_per_op"] = static_cast<double>(allocations) / iterations;
    if (!HeapCountingActive())
        state.SetLabel("heap not counted under a sanitizer");
    else if (allocations != 0)
        state.SkipWithError("the measured path allocated from the heap");
}

#if HEAP_COUNT_HOOKS

// glibc's own entry points: the replacements below count and forward to them. glibc lets a
// program interpose malloc, and its internal calls go through the interposed symbol too.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

namespace {

// Runs inside malloc itself, so nothing here may allocate, or it would recurse. Relaxed order is
// enough because the counter publishes no other data.
inline void Count() {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    ++tAllocations;
}

// Calls glibc directly rather than malloc above, which would count the same request twice.
void* NewOrThrow(size_t size) {
    Count();
    void* p = __libc_malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* AlignedNewOrThrow(size_t size, std::align_val_t alignment) {
    Count();
    void* p = __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}

// One count per call, even if the block shrinks or stays in place.
void* realloc(void* ptr, size_t size) {
    Count();
    return __libc_realloc(ptr, size);
}

// Frees are not counted, so the counters only grow and a balanced allocate and free pair still
// shows.
void free(void* ptr) { __libc_free(ptr); }

void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    // Rejected alignments return before counting: with 8-byte pointers, 4 is too small, and 24
    // fails because 24 & 23 is 16.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    Count();
    void* p = __libc_memalign(alignment, size);
    // On failure the caller's pointer is left untouched.
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"

void* operator new(size_t size) { return NewOrThrow(size); }
void* operator new[](size_t size) { return NewOrThrow(size); }
void* operator new(size_t size, std::align_val_t a) { return AlignedNewOrThrow(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return AlignedNewOrThrow(size, a); }

// The nothrow forms hand a null pointer to the caller, since an exception may not leave a noexcept
// function.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    Count();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    Count();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    Count();
    return __libc_memalign(static_cast<size_t>(a), size == 0 ? 1 : size);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    Count();
    return __libc_memalign(static_cast<size_t>(a), size == 0 ? 1 : size);
}

// Every form can end in the same call because plain and aligned blocks alike come from glibc's
// allocator, which needs neither size nor alignment to free them and ignores null.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    __libc_free(p);
}

#endif  // HEAP_COUNT_HOOKS
