#pragma once

// Fatal failures. A fatal failure is an error the program does not handle: `panic` throws `Panic`,
// which the thread wrapper (thread.h) and the entry points catch and hand to the failure report. On
// the main thread the process then ends with status 101; on any other thread only that thread ends.
// C++ locks are not poisoned by a failure, so code never has to deal with a poisoned lock.

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace tuvel_base {

class Panic : public std::exception {
 public:
  explicit Panic(std::string message, std::source_location where = std::source_location::current());

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  // Source file from the project's root, e.g. "src/core/shell/app.cpp" (the build maps the root
  // away).
  const std::string& file() const { return file_; }
  unsigned line() const { return line_; }
  // The stack of the failing thread, captured where the failure was raised.
  const std::string& backtrace() const { return backtrace_; }
  // Set once the failure report has been written (by `panic`, at the point of failure).
  bool reported() const { return reported_; }
  void mark_reported() { reported_ = true; }

 private:
  std::string message_;
  std::string file_;
  unsigned line_;
  std::string backtrace_;
  bool reported_ = false;
};

// Reports the failure at once (as the failing thread sees it, before anything unwinds) and
// throws it.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// The current thread's stack, one frame a line.
std::string capture_backtrace(int skip_frames = 1);

// Where failure reports go: standard error until the hook is installed, the log (target "panic",
// error level) afterwards.
void install_failure_hook();

// Writes the report of one fatal failure in the hook's form:
//   thread '<name>' panicked at '<message>': <file>:<line>\n<backtrace>
void report_failure(const Panic& failure);

// Runs `body`, reporting any failure that escapes it and was not reported yet; returns false
// when one did. Exceptions that
// are not `Panic` count as failures too (with their what() text, or "Box<Any>" when they carry none).
template <typename F>
bool run_reporting_failures(F&& body);

namespace detail {
void report_current_exception();
}

template <typename F>
bool run_reporting_failures(F&& body) {
  try {
    body();
    return true;
  } catch (...) {
    detail::report_current_exception();
    return false;
  }
}

}  // namespace tuvel_base
