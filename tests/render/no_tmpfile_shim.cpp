// Loaded with LD_PRELOAD: every open that asks for a file without a name
// (O_TMPFILE) fails with EOPNOTSUPP, as on file systems that have none (NFS,
// SMB, FAT), so that the tests see the named temporaries those get.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

// RTLD_NEXT finds the next definition after this library in the search order. A plain call to the
// same name would come back to the wrapper and recurse without end.
template <typename Open>
Open Next(const char* name) {
  return reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
}

// O_TMPFILE contains the O_DIRECTORY bit, so all its bits must be set; a test for any of them
// would also refuse ordinary directory opens.
bool Nameless(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

// Callers pass a mode only with O_CREAT or O_TMPFILE. Reading an argument that was not passed is
// undefined, so other opens get 0.
mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) || Nameless(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

// The next function is looked up once, at the first call that is not refused, and kept. Passing
// mode each time does no harm, as open ignores it when nothing is created.
#define KLARVEX_REFUSING_OPEN(name)                                          \
  int name(const char* path, int flags, ...) {                              \
    va_list arguments;                                                       \
    va_start(arguments, flags);                                              \
    const mode_t mode = ModeOf(flags, arguments);                            \
    va_end(arguments);                                                       \
    if (Nameless(flags)) {                                                   \
      errno = EOPNOTSUPP;                                                    \
      return -1;                                                             \
    }                                                                        \
    static const auto next = Next<int (*)(const char*, int, ...)>(#name);    \
    return next(path, flags, mode);                                          \
  }

// The same for the forms that take a folder descriptor, which is handed on unchanged.
#define KLARVEX_REFUSING_OPENAT(name)                                            \
  int name(int folder, const char* path, int flags, ...) {                      \
    va_list arguments;                                                           \
    va_start(arguments, flags);                                                  \
    const mode_t mode = ModeOf(flags, arguments);                                \
    va_end(arguments);                                                           \
    if (Nameless(flags)) {                                                       \
      errno = EOPNOTSUPP;                                                        \
      return -1;                                                                 \
    }                                                                            \
    static const auto next = Next<int (*)(int, const char*, int, ...)>(#name);   \
    return next(folder, path, flags, mode);                                      \
  }

// C linkage keeps these names unmangled, so they take the place of the C library's. The 64
// variants are separate symbols, used by programs built for large files.
KLARVEX_REFUSING_OPEN(open)
KLARVEX_REFUSING_OPEN(open64)
KLARVEX_REFUSING_OPENAT(openat)
KLARVEX_REFUSING_OPENAT(openat64)
}
