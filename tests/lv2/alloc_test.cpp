// run() allocates nothing and takes no lock, the inline display's hand-over
// and its call of the host's queue_draw included: this program replaces the
// allocation functions and pthread_mutex_lock for the whole process (the
// plug-in's shared object included) and counts the calls made while run()
// executes, over block lengths that need one chunk, many chunks and a part
// chunk, with control changes between runs so that ticks happen too.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "lv2/inline_display_api.h"
#include "lv2/ports.h"
#include "tests/lv2/lv2_support.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
// Only the thread that calls run() counts: the inline display's curve is
// measured meanwhile on threads of the plug-in's own, which may allocate.
thread_local bool counting = false;
long drawsQueued = 0;
void QueueDraw(void*) { ++drawsQueued; }
long allocations = 0;
long locks = 0;

void Note() {
  if (counting) ++allocations;
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  Note();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  Note();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  Note();
  return __libc_realloc(pointer, size);
}
void free(void* pointer) {
  if (pointer) Note();
  __libc_free(pointer);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  Note();
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  Note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  Note();
  *result = __libc_memalign(alignment, size);
  return *result ? 0 : ENOMEM;
}
int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static Lock real = nullptr;  // no guarded static: its guard might lock
  if (!real) real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (counting) ++locks;
  return real(mutex);
}
}

// operator new and delete usually end in malloc and free; counting them here
// too catches an allocator that does not.
void* operator new(std::size_t size) {
  Note();
  if (void* p = __libc_malloc(size ? size : 1)) return p;
  std::abort();  // built without exceptions
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* pointer) noexcept {
  if (pointer) Note();
  __libc_free(pointer);
}
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { operator delete(pointer); }

int main() {
  using namespace klarvex;
  using namespace klarvex::lv2test;
  Bundle bundle(KLARVEX_LV2_SO);
  if (!bundle.error().empty()) {
    std::fprintf(stderr, "%s\n", bundle.error().c_str());
    return 1;
  }
  const Setting settings[] = {
      MakeSetting("hilbert-deess", {{kFollower, 1}, {kDeEss, 4000}, {kTreshold, -30}, {kAtckSmth, 64}}),
      MakeSetting("peak-envelope", {{kFollower, 0}, {kDeEss, 300}, {kBypass, 0}, {kRatio, 20}, {kGain, 10}}),
  };
  int failures = 0;
  for (const std::uint32_t channels : {1u, 2u}) {
    constexpr std::uint32_t kMaxBlock = 16384;
    const Audio signal = TestSignal(channels, 44100, 1.0);
    std::vector<std::vector<float>> in(channels, std::vector<float>(kMaxBlock)), out = in;
    for (std::uint32_t c = 0; c < channels; ++c)
      for (std::uint32_t f = 0; f < kMaxBlock; ++f) in[c][f] = signal.samples[f * channels + c];
    const float* inPointers[2] = {in[0].data(), in[channels - 1].data()};
    float* outPointers[2] = {out[0].data(), out[channels - 1].data()};

    KlarvexInlineDisplay queue{nullptr, QueueDraw};
    const LV2_Feature queueFeature{KLARVEX_INLINEDISPLAY_QUEUE_DRAW, &queue};
    const LV2_Feature* const features[] = {&queueFeature, nullptr};
    Instance instance(bundle.Find(channels == 1 ? lv2::kMonoUri : lv2::kStereoUri), channels, 44100, features);
    instance.ConnectAudio(inPointers, outPointers);
    instance.Activate();
    // A render first, so that the curve is being measured while run() runs.
    auto* display = static_cast<const KlarvexInlineDisplayInterface*>(
        bundle.Find(channels == 1 ? lv2::kMonoUri : lv2::kStereoUri)->extension_data(KLARVEX_INLINEDISPLAY_INTERFACE));
    if (!display || !display->render(instance.handle(), 100, 100)) {
      std::printf("FAIL no inline display\n");
      ++failures;
    }
    for (const std::uint32_t block : {1u, 37u, 256u, 300u, 4096u, kMaxBlock}) {
      for (const Setting& setting : settings) {
        instance.Set(setting);
        counting = true;
        instance.Run(block);
        instance.Run(block);
        counting = false;
        if (allocations || locks) {
          std::printf("FAIL %s, %u channel(s), block %u: %ld allocation calls, %ld locks in run()\n", setting.name,
                      channels, block, allocations, locks);
          ++failures;
        }
        allocations = locks = 0;
      }
    }
  }
  // The hand-over ran: the meters moved, so it asked for new pictures.
  if (drawsQueued < 2) {
    std::printf("FAIL run() asked for %ld inline display renders\n", drawsQueued);
    ++failures;
  }
  // The counters must see what they are meant to see.
  counting = true;
  std::vector<int>* probe = new std::vector<int>(100);
  delete probe;
  counting = false;
  if (allocations < 2) {
    std::printf("FAIL the interceptor did not see a known allocation\n");
    ++failures;
  }
  std::printf("%s\n", failures ? "run() allocates or locks" : "run() allocated nothing and took no lock");
  return failures ? 1 : 0;
}
