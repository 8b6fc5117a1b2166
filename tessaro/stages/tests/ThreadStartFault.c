// Lets a test make the next thread creations of the process fail, as they do when the
// system runs out of threads. Defined in the test program, it stands before the C
// library's pthread_create (and a sanitizer's) for every caller, std::thread included.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>

static atomic_int g_failures;

void FailNextThreadStarts(int count) { atomic_store(&g_failures, count); }

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
    int left = atomic_load(&g_failures);
    while (left > 0) {
        if (atomic_compare_exchange_weak(&g_failures, &left, left - 1)) return EAGAIN;
    }
    typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static CreateFn real;
    if (!real) {
        // A sanitizer runtime linked into the program (clang's) keeps its own under this
        // name; the next pthread_create would bypass it.
        real = (CreateFn)dlsym(RTLD_DEFAULT, "__interceptor_pthread_create");
        if (!real) real = (CreateFn)dlsym(RTLD_NEXT, "pthread_create");
    }
    return real(thread, attr, start, arg);
}
