/*
 * Replaces the process's malloc, calloc, realloc and free with forwarders to the C library, so
 * that a test can fail one allocation and count the frees of one block. FailNext arms a flag that
 * ShouldFail consumes; WatchFrees sets the address that NoteFree compares. The shared state is
 * atomic because several threads may allocate at once.
 */
#include "tests/support/failing_allocation.h"

#if KLARVEX_TEST_FAILING_ALLOCATION

#include <atomic>

// The C library's allocator under its own names.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace klarvex::test::allocation {
namespace {

// Constant-initialised: malloc runs before any constructor of this program.
constinit std::atomic<bool> failNext{false};
constinit std::atomic<std::size_t> lastFailedSize{0};
constinit std::atomic<const void*> watched{nullptr};
constinit std::atomic<int> watchedFrees{0};

}  // namespace

void FailNext() { failNext.store(true); }
bool FailPending() { return failNext.load(); }
std::size_t LastFailedSize() { return lastFailedSize.load(); }
void WatchFrees(const void* address) {
  watched.store(address);
  watchedFrees.store(0);
}
int FreesOfWatched() { return watchedFrees.load(); }

// The exchange reads and clears the flag in one step, so only one of several concurrent
// allocations fails.
bool ShouldFail(std::size_t size) {
  if (!failNext.exchange(false)) return false;
  lastFailedSize.store(size);
  return true;
}

// The null test keeps free(nullptr) from matching the initial null watch.
void NoteFree(const void* p) {
  if (p && p == watched.load()) watchedFrees.fetch_add(1);
}

}  // namespace klarvex::test::allocation

namespace allocation = klarvex::test::allocation;

extern "C" {

void* malloc(std::size_t size) { return allocation::ShouldFail(size) ? nullptr : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size) {
  return allocation::ShouldFail(count * size) ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) {
  // Returning before the C library is called leaves the old block valid, as a failed realloc must.
  if (allocation::ShouldFail(size)) return nullptr;
  return __libc_realloc(p, size);
}

void free(void* p) {
  allocation::NoteFree(p);
  __libc_free(p);
}

}  // extern "C"

#endif  // KLARVEX_TEST_FAILING_ALLOCATION
