/*
 * Builds, formats and routes reports of fatal failures. panic() captures the stack in the
 * exception, reports it and marks it before throwing, so report_current_exception() does not
 * report it again further up. Exceptions of other types are first seen where they are caught, so
 * their trace shows the catching stack. Reports end in emit(), which picks the log or standard
 * error by one atomic flag.
 */
#include "base/panic.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "base/thread.h"

namespace tuvel_base {
namespace {

std::atomic<bool> hook_installed{false};

// "binary(mangled+0x1f) [0x...]" -> "binary(demangled+0x1f) [0x...]"
std::string demangle_frame(const char* frame) {
  std::string text(frame);
  auto open = text.find('(');
  // The search starts at the parenthesis, so a '+' in the binary's path is not taken for the
  // offset.
  auto plus = text.find('+', open == std::string::npos ? 0 : open);
  // A frame without a symbol, such as "app(+0x1f)", has nothing between the two marks and stays as
  // it is.
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return text;
  std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
  // Names that are not mangled C++, such as "main", fail here and keep their raw text.
  if (status != 0 || !name) return text;
  return text.substr(0, open + 1) + name.get() + text.substr(plus);
}

void emit(std::string_view thread, std::string_view message, std::string_view location,
          std::string_view trace) {
  std::string record = location.empty()
                           ? fmt::format("thread '{}' panicked at '{}'\n{}", thread, message, trace)
                           : fmt::format("thread '{}' panicked at '{}': {}\n{}", thread, message,
                                         location, trace);
  while (!record.empty() && record.back() == '\n') record.pop_back();
  if (hook_installed.load(std::memory_order_acquire)) {
    log::write(log::Level::Error, "panic", record);
  } else {
    std::fprintf(stderr, "%s\n", record.c_str());
    std::fflush(stderr);
  }
}

}  // namespace

Panic::Panic(std::string message, std::source_location where)
    : message_(std::move(message)),
      file_(where.file_name()),
      line_(where.line()),
      backtrace_(capture_backtrace(2)) {}

void panic(std::string message, std::source_location where) {
  Panic failure(std::move(message), where);
  report_failure(failure);
  // The throw below makes its own exception object from this one, so the mark has to be set first.
  failure.mark_reported();
  throw failure;
}

std::string capture_backtrace(int skip_frames) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  // The strings lie in the same allocation as the array, so one free releases both. When it is
  // null, raw addresses are printed.
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
  std::string out = "stack backtrace:\n";
  // Frame 0 is this function itself. Numbering restarts after the skipped frames: 10 frames with 2
  // skipped print as 0 to 7.
  for (int i = skip_frames; i < count; ++i) {
    out += fmt::format("  {:>2}: {}\n", i - skip_frames,
                       symbols ? demangle_frame(symbols.get()[i]) : fmt::format("{}", frames[i]));
  }
  return out;
}

void install_failure_hook() { hook_installed.store(true, std::memory_order_release); }

void report_failure(const Panic& failure) {
  emit(current_thread_name(), failure.message(),
       fmt::format("{}:{}", failure.file(), failure.line()), failure.backtrace());
}

namespace detail {
void report_current_exception() {
  try {
    // Rethrows the exception being handled to learn its type, so this must run inside a catch
    // block; with none active the process terminates.
    throw;
  } catch (const Panic& failure) {
    if (!failure.reported()) report_failure(failure);
  } catch (const std::exception& e) {
    emit(current_thread_name(), e.what(), "", capture_backtrace(2));
  } catch (...) {
    emit(current_thread_name(), "Box<Any>", "", capture_backtrace(2));
  }
}
}  // namespace detail

}  // namespace tuvel_base
