/*
 * Turns a command line into a clipboard action and an exit status. The arguments are checked as
 * UTF-8 and scanned, then the first choice that applies runs: copy a list from standard input,
 * copy a list from an argument, or print the clipboard's files. Both copy routes meet in copy, and
 * failures end in fail, whose result the callers return as the exit status.
 */
#include "native/app.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/platform/os_error.h"
#include "base/text/debug_quoted.h"
#include "base/text/utf8.h"
#include "native/args.h"
#include "native/win/clipboard.h"

namespace tuvel_native {
namespace {

constexpr int kFailureStatus = 101;

int fail(std::string_view report) {
  std::string line = fmt::format("Error: {}\n", report);
  // One write may take only part of the line, so the loop goes on with the rest. When standard
  // error itself fails, the report is given up and the status still tells of the failure.
  for (std::string_view rest = line; !rest.empty();) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return kFailureStatus;
}

std::expected<std::string, int> read_standard_input() {
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<void, int> write_standard_output(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

int copy(std::string_view value) {
  if (auto written = win::clipboard::write_files(split_paths(value)); !written) {
    return fail(written.error().debug());
  }
  return 0;
}

// Each name gets `end` after it, the last one too: "a" and "b" with a line feed print "a\nb\n". An
// empty list prints nothing and succeeds.
int read(char end) {
  auto names = win::clipboard::read_files();
  if (!names) return fail(names.error().debug());
  std::string text;
  for (const auto& name : *names) {
    text += name;
    text += end;
  }
  if (auto written = write_standard_output(text); !written) {
    return fail(fmt::format("failed printing to stdout: {}",
                            tuvel_base::platform::os_error_text(written.error())));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away is a failed write (status 101), not a silent death by signal.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!tuvel_base::is_valid_utf8(args[i])) {
      return fail(fmt::format("argument {} is not valid Unicode: {}", i,
                              tuvel_base::debug_quoted(args[i])));
    }
  }
  Options options = scan(args);
  if (options.copy_files_from_stdin) {
    auto input = read_standard_input();
    if (!input) {
      return fail(fmt::format("failed reading stdin: {}",
                              tuvel_base::platform::os_error_text(input.error())));
    }
    // Checked only once all input is in, because a character may lie across two reads.
    if (!tuvel_base::is_valid_utf8(*input)) return fail("standard input is not valid Unicode");
    return copy(*input);
  }
  // Copying comes before reading: with both asked for, only the copy runs.
  if (options.copy_files) return copy(*options.copy_files);
  if (options.read_files) return read(options.read_files_nul ? '\0' : '\n');
  return 0;
}

}  // namespace tuvel_native
