/*
 * Turns a list of file names into one run of the clipboard helper, and the helper's output back
 * into a list. The overloads without a Helper build one for the program beside the running
 * executable and call the overload that takes it. Writing passes the names through refusal and
 * then joins them; reading cuts the output at its NULs. Both end in run, which turns a failed
 * start, a timeout or a bad exit into an Error. No state is kept between calls.
 */
#include "core/library/actions/pasteboard.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/platform/helper_process.h"
#include "base/platform/os_error.h"
#include "base/platform/paths.h"
#include "base/text/debug_quoted.h"
#include "base/text/utf8.h"

namespace tuvel_core::library::actions::pasteboard {
namespace {

using tuvel_base::debug_quoted;
using tuvel_base::platform::HelperFailure;

constexpr std::string_view kSeparator = ";;;";

// The helper splits its list at every ";;;" from the left, so a name must not hold one, and a
// ";" at a name's edge would join the separator beside it and move the split. No path holds a
// NUL, and the helper's answer ends each name with one.
std::optional<error::Error> refusal(const std::vector<std::string>& paths) {
  // The first bad name ends the search, and one refused name refuses the whole list, so the helper
  // is never started for a part of it.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string_view name = paths[i];
    std::string_view problem;
    if (name.find('\0') != std::string_view::npos) {
      problem = "holds a NUL character";
    } else if (!tuvel_base::is_valid_utf8(name)) {
      problem = "is not valid UTF-8";
    } else if (name.find(kSeparator) != std::string_view::npos) {
      problem = "holds \";;;\", which separates the names for the clipboard helper";
    } else if ((i > 0 && name.starts_with(';')) || (i + 1 < paths.size() && name.ends_with(';'))) {
      // The names "a;" and "b" would join to "a;;;;b", which splits from the left into "a" and
      // ";b". The first name may start with ";" and the last may end with one, since no separator
      // stands there; a single name may do both.
      problem = "has a \";\" next to the \";;;\" that separates the names for the clipboard helper";
    }
    if (!problem.empty()) {
      return error::Error::pasteboard(fmt::format("File name {}: {}", problem, debug_quoted(name)));
    }
  }
  return std::nullopt;
}

std::expected<std::string, error::Error> run(const Helper& helper, std::vector<std::string> args,
                                             std::optional<std::string> input) {
  auto finished = tuvel_base::platform::run_helper({
      .program = helper.program,
      .args = std::move(args),
      .input = std::move(input),
      .capture_output = true,
      .time_limit = helper.time_limit,
  });
  if (!finished) {
    const HelperFailure& failure = finished.error();
    switch (failure.kind) {
      case HelperFailure::Kind::Start:
        return std::unexpected(error::Error::pasteboard(fmt::format(
            "Cannot start the clipboard helper {}: {}", debug_quoted(helper.program.string()),
            tuvel_base::platform::os_error_text(failure.os_code))));
      case HelperFailure::Kind::TimedOut:
        return std::unexpected(error::Error::pasteboard(
            fmt::format("The clipboard helper did not end within {} ms and was stopped",
                        helper.time_limit.count())));
      case HelperFailure::Kind::Io:
        return std::unexpected(
            error::Error::io(tuvel_base::platform::os_error_text(failure.os_code)));
    }
  }
  // An empty optional compares unequal to 0, so a helper that left no exit code fails here too and
  // reads as "None"; exit code 2 reads as "Some(2)".
  if (finished->code != 0) {
    std::string code = finished->code ? fmt::format("Some({})", *finished->code) : "None";
    return std::unexpected(error::Error::pasteboard("Exited with status code: " + code));
  }
  return std::move(finished->output);
}

std::expected<Helper, error::Error> beside_executable() {
  auto program = tuvel_native_exe();
  if (!program) return std::unexpected(program.error());
  return Helper{.program = std::move(*program)};
}

}  // namespace

std::expected<std::filesystem::path, error::Error> tuvel_native_exe() {
  std::filesystem::path self = tuvel_base::platform::executable_path();
  // Without a parent folder the result would be a bare "tuvel-native", a relative name not tied to
  // the folder of this program.
  if (self.empty() || !self.has_parent_path()) {
    return std::unexpected(error::Error::pasteboard("The path of the running program is unknown"));
  }
  return self.parent_path() / "tuvel-native";
}

std::expected<void, error::Error> write_files(std::vector<std::string> paths) {
  // Tested before the helper is looked up, so an empty list succeeds even when the path of the
  // running program is unknown.
  if (paths.empty()) return {};
  auto helper = beside_executable();
  if (!helper) return std::unexpected(helper.error());
  return write_files(std::move(paths), *helper);
}

std::expected<void, error::Error> write_files(std::vector<std::string> paths,
                                              const Helper& helper) {
  if (paths.empty()) return {};
  if (auto refused = refusal(paths)) return std::unexpected(std::move(*refused));
  std::string joined;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) joined += kSeparator;
    joined += paths[i];
  }
  // The size is read before either branch moves the list away. A list of exactly kMaxArgumentBytes
  // still goes as an argument; one byte more goes to standard input, under a different flag.
  auto done = joined.size() <= kMaxArgumentBytes
                  ? run(helper, {"--copy_files", std::move(joined)}, std::nullopt)
                  : run(helper, {"--copy_files_stdin"}, std::move(joined));
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<std::vector<std::string>, error::Error> read_files() {
  auto helper = beside_executable();
  if (!helper) return std::unexpected(helper.error());
  return read_files(*helper);
}

std::expected<std::vector<std::string>, error::Error> read_files(const Helper& helper) {
  // Each name ends with a NUL, which no path holds: names come back whole, line breaks and
  // blanks at either end included.
  auto output = run(helper, {"--read_files_nul"}, std::nullopt);
  if (!output) return std::unexpected(output.error());
  if (!tuvel_base::is_valid_utf8(*output)) {
    return std::unexpected(error::Error::io("stream did not contain valid UTF-8"));
  }
  std::string_view rest = *output;
  if (!rest.empty() && !rest.ends_with('\0')) {
    // Cut short: the last name may not be the one on the clipboard.
    return std::unexpected(error::Error::io("the clipboard helper's list ends inside a name"));
  }
  std::vector<std::string> names;
  while (!rest.empty()) {
    // The check above guarantees a NUL at the end, so find succeeds on each pass and end + 1 stays
    // within rest. Names "a" and "b", each followed by its NUL, take two passes; empty output
    // takes none and gives an empty list.
    const std::size_t end = rest.find('\0');
    names.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return names;
}

}  // namespace tuvel_core::library::actions::pasteboard
