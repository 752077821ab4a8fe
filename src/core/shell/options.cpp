/*
 * Gathers the start-up options from the environment and the command line and turns them into
 * library preferences. Environment names are looked up in `kFields` and stored by kind, while
 * arguments are compared with five fixed names. The two results are meant to be merged first, then
 * completed with default folders, and only then passed to `preferences`, which copies what is set
 * at that moment. Bad input comes back as error text, but a default folder that cannot be worked
 * out panics.
 */
#include "core/shell/options.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "base/panic.h"
#include "base/text/utf8.h"

namespace tuvel_core {
namespace {

constexpr std::string_view kPrefix = "TUVEL_";

// The client secret is a setting like any other TUVEL_ variable but must never be shown.
constexpr std::string_view kSecretVariable = "TUVEL_CLIENT_SECRET";

// A new field needs a row in `kFields`, a case in `is_set`, and one in either `text_field` or
// `flag_field`. A field in neither of those two is parsed as an integer and stored in `task_id`.
enum class Field {
  Version, Path, TaskId, LogDir, MasterDir, UseCustomDns, IgnoreSystemProxy, FilenameAsDesc,
  HttpProxy, RemoveDir
};

struct FieldName {
  std::string_view name;
  Field field;
};

constexpr std::array<FieldName, 10> kFields{{
    {"version", Field::Version},
    {"path", Field::Path},
    {"task_id", Field::TaskId},
    {"log_dir", Field::LogDir},
    {"master_dir", Field::MasterDir},
    {"use_custom_dns", Field::UseCustomDns},
    {"ignore_system_proxy", Field::IgnoreSystemProxy},
    {"filename_as_desc", Field::FilenameAsDesc},
    {"http_proxy", Field::HttpProxy},
    {"remove_dir", Field::RemoveDir},
}};

// Compares exactly, so the caller has to lower the name first.
std::optional<Field> match_option(std::string_view name) {
  for (const auto& f : kFields) {
    if (f.name == name) return f.field;
  }
  return std::nullopt;
}

std::string_view field_name(Field field) {
  for (const auto& f : kFields) {
    if (f.field == field) return f.name;
  }
  return "";
}

bool is_set(const Options& o, Field field) {
  switch (field) {
    case Field::Version: return o.version.has_value();
    case Field::Path: return o.path.has_value();
    case Field::TaskId: return o.task_id.has_value();
    case Field::LogDir: return o.log_dir.has_value();
    case Field::MasterDir: return o.master_dir.has_value();
    case Field::UseCustomDns: return o.use_custom_dns.has_value();
    case Field::IgnoreSystemProxy: return o.ignore_system_proxy.has_value();
    case Field::FilenameAsDesc: return o.filename_as_desc.has_value();
    case Field::HttpProxy: return o.http_proxy.has_value();
    case Field::RemoveDir: return o.remove_dir.has_value();
  }
  return false;
}

// Null for the flags and the task id, which sends set_from_text on to the next kind.
std::optional<std::string>* text_field(Options& o, Field field) {
  switch (field) {
    case Field::Version: return &o.version;
    case Field::Path: return &o.path;
    case Field::LogDir: return &o.log_dir;
    case Field::MasterDir: return &o.master_dir;
    case Field::HttpProxy: return &o.http_proxy;
    case Field::RemoveDir: return &o.remove_dir;
    default: return nullptr;
  }
}

std::optional<bool>* flag_field(Options& o, Field field) {
  switch (field) {
    case Field::UseCustomDns: return &o.use_custom_dns;
    case Field::IgnoreSystemProxy: return &o.ignore_system_proxy;
    case Field::FilenameAsDesc: return &o.filename_as_desc;
    default: return nullptr;
  }
}

// Changes A to Z only, whatever the locale; the bytes of a multi-byte UTF-8 character pass
// unchanged.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::expected<void, std::string> set_from_text(Options& o, Field field, const std::string& variable,
                                               const std::string& value) {
  if (auto* text = text_field(o, field)) {
    *text = value;
    return {};
  }
  if (auto* flag = flag_field(o, field)) {
    // Just these two spellings count: "True" or "1" is an error and not false.
    if (value == "true" || value == "false") {
      *flag = value == "true";
      return {};
    }
    return std::unexpected(fmt::format(
        "invalid value \"{}\" for {}: provided string was not `true` or `false`", value, variable));
  }
  // TaskId is the one field that is neither text nor flag, so the value must be a number.
  auto id = parse_i64(value);
  if (!id) return std::unexpected(fmt::format("invalid value \"{}\" for {}: {}", value, variable, id.error()));
  o.task_id = *id;
  return {};
}

}  // namespace

std::string quote_path(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // For example, C:\logs comes out as "C:\\logs".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

Environment read_environment(char** envp) {
  Environment env;
  // The list ends with a null entry; a null `envp` gives an empty environment.
  for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // Splits at the first equals sign, so A=b=c gives the name A and the value b=c. An entry
    // without one is skipped.
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

std::expected<std::int64_t, std::string> parse_i64(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  bool negative = false;
  std::string_view digits = text;
  // One sign is taken off; a sign with no digit after it is an error, and so is a second sign.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  }
  // Accumulate towards the sign so that the most negative value reads too.
  std::int64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    int d = c - '0';
    if (negative) {
      // Tests before multiplying, because signed overflow is undefined. With value
      // -922337203685477580, the digit 8 gives exactly that limit and is accepted, ending at the
      // minimum; the digit 9 gives the limit -922337203685477579, and the number is refused.
      if (value < (kMin + d) / 10) return std::unexpected(std::string("number too small to fit in target type"));
      value = value * 10 - d;
    } else {
      // The mirror case: after 922337203685477580 the digit 7 still fits and gives the maximum,
      // while 8 is refused.
      if (value > (kMax - d) / 10) return std::unexpected(std::string("number too large to fit in target type"));
      value = value * 10 + d;
    }
  }
  return value;
}

std::expected<Options, std::string> options_from_environment(const Environment& env) {
  Options options;
  for (const auto& [name, value] : env) {
    std::string_view rest(name);
    // The prefix must be in capitals, but the rest may be in either case. It is stripped as often
    // as it repeats, so TUVEL_TUVEL_Path also means path.
    if (!rest.starts_with(kPrefix)) continue;
    while (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
    auto field = match_option(lower_ascii(rest));
    // Other TUVEL_ variables, such as TUVEL_LOG, are not options and are passed over without an
    // error.
    if (!field) continue;
    // Two variables can name the same field, for example TUVEL_PATH and TUVEL_Path; that is an
    // error, so the result does not depend on their order.
    if (is_set(options, *field)) {
      return std::unexpected(fmt::format("duplicate field `{}`", field_name(*field)));
    }
    if (auto set = set_from_text(options, *field, name, value); !set) return std::unexpected(set.error());
  }
  return options;
}

std::expected<Options, std::string> options_from_arguments(std::span<const std::string> args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string>* target = nullptr;
    bool is_task = false;
    if (arg == "--path") target = &options.path;
    else if (arg == "--log_dir") target = &options.log_dir;
    else if (arg == "--http_proxy") target = &options.http_proxy;
    else if (arg == "--remove_dir") target = &options.remove_dir;
    else if (arg == "--task") is_task = true;
    else continue;
    if (i + 1 >= args.size()) break;  // an option without its value is ignored
    // The next argument is taken as the value whatever it looks like: in "--path --log_dir x" the
    // path becomes "--log_dir" and x is skipped. If an option is repeated, its last value stands.
    const std::string& value = args[++i];
    if (is_task) {
      auto id = parse_i64(value);
      if (!id) return std::unexpected(fmt::format("invalid task id: {}", id.error()));
      options.task_id = *id;
    } else {
      *target = value;
    }
  }
  return options;
}

// Covers the five fields that options_from_arguments can set. A new command-line option needs a
// line here too, or its value is lost.
Options merge_options(Options from_env, const Options& from_args) {
  if (from_args.path) from_env.path = from_args.path;
  if (from_args.task_id) from_env.task_id = from_args.task_id;
  if (from_args.log_dir) from_env.log_dir = from_args.log_dir;
  if (from_args.http_proxy) from_env.http_proxy = from_args.http_proxy;
  if (from_args.remove_dir) from_env.remove_dir = from_args.remove_dir;
  return from_env;
}

std::filesystem::path default_data_path(const HomeLookup& home) {
  auto dir = home();
  if (!dir) tuvel_base::panic("Failed to get user home dir");
  return *dir / "AppData" / "Roaming" / "Nuvolk";
}

void apply_default_dirs(Options& options, const HomeLookup& home) {
  auto as_text = [](const std::filesystem::path& p) {
    std::string text = p.string();
    // The options hold folders as text, so a path that is not UTF-8 stops the start here and is
    // not passed on.
    if (!tuvel_base::is_valid_utf8(text)) {
      tuvel_base::panic(fmt::format("default directory is not valid unicode: {}", quote_path(text)));
    }
    return text;
  };
  // Only an absent option is filled in; one that was given as an empty string counts as present
  // and stays.
  if (!options.path) options.path = as_text(default_data_path(home) / "tuvel");
  if (!options.log_dir) options.log_dir = as_text(default_data_path(home) / "logs");
}

std::string environment_dump(const Environment& env) {
  std::string out = "========== env ==========\n";
  for (const auto& [name, value] : env) {
    if (!name.starts_with(kPrefix)) continue;
    // The mask has a fixed length, so the secret's length does not show either.
    out += fmt::format("* {}: {}\n", name, name == kSecretVariable ? "********" : value);
  }
  out += "========== end env ==========\n";
  return out;
}

tuvel_library::Preferences preferences(const Options& options) {
  tuvel_library::Preferences prefs(options.path.value_or(""));
  // An unset option makes no call, which leaves the value Preferences was built with. The version,
  // task id, proxy address and remove folder are not passed on here.
  if (options.use_custom_dns) prefs.set_use_custom_dns(*options.use_custom_dns);
  if (options.ignore_system_proxy) prefs.set_ignore_system_proxy(*options.ignore_system_proxy);
  if (options.filename_as_desc) prefs.set_filename_as_desc(*options.filename_as_desc);
  if (options.master_dir) prefs.set_master_dir(*options.master_dir);
  if (options.log_dir) prefs.set_log_dir(*options.log_dir);
  return prefs;
}

}  // namespace tuvel_core
