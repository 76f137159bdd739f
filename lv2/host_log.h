// Messages to the host's log (the log feature, with the URID map to name a
// message's kind), or to standard error when the host offers no log. For the
// plug-in's and the window's entry points, which report what went wrong
// there instead of letting it cross the C interface. Not for run(): a host's
// log may take a lock.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstdarg>

namespace klarvex::lv2 {

class HostLog {
 public:
  HostLog() = default;
  explicit HostLog(const LV2_Feature* const* features);

  // printf-like; the message gets the plug-in's name in front and a newline.
  void Error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void Warning(const char* format, ...) const __attribute__((format(printf, 2, 3)));

 private:
  void Write(LV2_URID type, const char* kind, const char* format, va_list arguments) const;

  const LV2_Log_Log* log_ = nullptr;
  LV2_URID error_ = 0, warning_ = 0;
};

// Runs body() and returns its result; an exception that body lets out is
// logged as what failed in `what` and gives fallback instead. Every entry
// point of the plug-in and of its window goes through here: nothing the C++
// side throws may reach the host.
template <typename Result, typename Body>
Result Guarded(const HostLog* log, const char* what, Result fallback, Body&& body) noexcept;
template <typename Body>
void Guarded(const HostLog* log, const char* what, Body&& body) noexcept;

// Logs the exception in flight (call inside a catch block).
void LogCurrentException(const HostLog* log, const char* what) noexcept;

template <typename Result, typename Body>
Result Guarded(const HostLog* log, const char* what, Result fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    LogCurrentException(log, what);
    return fallback;
  }
}

template <typename Body>
void Guarded(const HostLog* log, const char* what, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    LogCurrentException(log, what);
  }
}

}  // namespace klarvex::lv2
