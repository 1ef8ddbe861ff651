// A program-wide operator new that refuses allocations of at least
// g_refuse_from bytes once a test sets it (0: none refused): how the tests
// show what a call does without memory. Include it in one source of a test
// program only: it replaces the global operator new.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <new>

// GCC sees, once these are inlined, the pointer of a replaced operator new
// handed to free(), and takes it for a mismatch: here malloc() made it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Allocations of at least this many bytes fail, once a test sets it (0: none
// fail).
std::atomic<size_t> g_refuse_from{0};

void* operator new(size_t n) {
    const size_t limit = g_refuse_from.load();
    if (limit != 0 && n >= limit)
        throw std::bad_alloc();
    if (void* p = malloc(n != 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete(void* p, size_t) noexcept {
    free(p);
}
