// A switch that makes the next heap allocation of this test program fail.
//
// The program defines malloc, calloc, realloc and free itself, forwarding to
// the C library's own entry points, so that a test can see how code behaves
// when memory runs out and which blocks it frees. Sanitizer builds bring their
// own allocator, which must own every block; there the interposer and the
// tests that need it are left out (KLARVEX_TEST_FAILING_ALLOCATION is 0).
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KLARVEX_TEST_FAILING_ALLOCATION 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KLARVEX_TEST_FAILING_ALLOCATION 0
#endif
#endif
#if !defined(KLARVEX_TEST_FAILING_ALLOCATION)
#if defined(__GLIBC__) || (defined(__linux__) && !defined(__ANDROID__))
#define KLARVEX_TEST_FAILING_ALLOCATION 1
#else
#define KLARVEX_TEST_FAILING_ALLOCATION 0
#endif
#endif

#if KLARVEX_TEST_FAILING_ALLOCATION
namespace klarvex::test::allocation {

// The next malloc, calloc or realloc (of any size, from any code in the
// process) returns null.
void FailNext();
// True while the armed failure has not happened yet.
bool FailPending();
// The size asked for by the allocation that failed last.
std::size_t LastFailedSize();
// Counts the calls of free on one address from now on.
void WatchFrees(const void* address);
int FreesOfWatched();

}  // namespace klarvex::test::allocation
#endif
