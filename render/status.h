// The outcome of a step that can fail: empty when it worked, otherwise one
// line saying what is wrong (the program runs without exceptions).
#pragma once

#include <string>
#include <utility>

namespace klarvex::render {

class Status {
 public:
  Status() = default;
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return message_.empty(); }
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : message_(std::move(message)) {
    if (message_.empty()) message_ = "unknown error";
  }
  std::string message_;
};

// The program's exit status for a failure of the command line, and for one
// of the render.
inline constexpr int kUsageError = 2;
inline constexpr int kRenderError = 1;

// "klarvex-render: warning: ..." on standard error.
void Warn(const std::string& warning);

}  // namespace klarvex::render
