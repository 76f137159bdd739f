#include "lv2/host_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace klarvex::lv2 {

HostLog::HostLog(const LV2_Feature* const* features) {
  const LV2_URID_Map* map = nullptr;
  for (; features && *features; ++features) {
    if (std::strcmp((*features)->URI, LV2_LOG__log) == 0) log_ = static_cast<const LV2_Log_Log*>((*features)->data);
    if (std::strcmp((*features)->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>((*features)->data);
  }
  // The log names a message's kind by URID; without a map it cannot be used.
  if (!map || !map->map || !log_ || !log_->vprintf) {
    log_ = nullptr;
    return;
  }
  error_ = map->map(map->handle, LV2_LOG__Error);
  warning_ = map->map(map->handle, LV2_LOG__Warning);
}

void HostLog::Write(LV2_URID type, const char* kind, const char* format, va_list arguments) const {
  // One line, formatted here: the host's vprintf gets "%s" and the text, so a
  // message is whole whatever the host does with formats.
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  if (log_) {
    log_->printf(log_->handle, type, "klarvex: %s\n", text);
    return;
  }
  std::fprintf(stderr, "klarvex: %s: %s\n", kind, text);
}

void HostLog::Error(const char* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  Write(error_, "error", format, arguments);
  va_end(arguments);
}

void HostLog::Warning(const char* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  Write(warning_, "warning", format, arguments);
  va_end(arguments);
}

void LogCurrentException(const HostLog* log, const char* what) noexcept {
  const HostLog fallback;
  if (!log) log = &fallback;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    log->Error("%s: out of memory", what);
  } catch (const std::exception& e) {
    log->Error("%s: %s", what, e.what());
  } catch (...) {
    log->Error("%s: an unknown error", what);
  }
}

}  // namespace klarvex::lv2
