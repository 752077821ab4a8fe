// tuvel-native's readers of outside input on arbitrary bytes: its argument scan (the rest cut
// into arguments at each zero byte) and the file-list block it reads off the clipboard. The first
// byte picks the reader. No input may crash or read outside its bytes; every option found is the
// argument after its name, a file list split at its separators joins back to its text, the names
// of a block come out as the clipboard read copies them, and a block written for names reads them
// back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/utf8.h"
#include "native/args.h"
#include "native/platform/drop_files.h"
#include "native/platform/wide.h"

namespace native = tuvel_native;
namespace platform = tuvel_native::platform;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Whether `value` is the argument right after some argument named `name`.
bool follows(const std::vector<std::string_view>& args, std::string_view name,
             const std::optional<std::string>& value) {
  if (!value) return true;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == name && args[i + 1] == *value) return true;
  }
  return false;
}

bool has(const std::vector<std::string_view>& args, std::string_view name) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == name) return true;
  }
  return false;
}

void arguments(std::string_view bytes) {
  std::vector<std::string_view> args{"tuvel-native"};
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    args.push_back(bytes.substr(0, end));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  const native::Options options = native::scan(args);
  check(follows(args, "--copy_files", options.copy_files));
  check(follows(args, "--set_folder_icon", options.set_folder_icon));
  check(follows(args, "--hide_extension", options.hide_extension));
  check(!options.read_files || has(args, "--read_files"));
  check(!options.copy_files_from_stdin || has(args, "--copy_files_stdin"));
  check(!(options.copy_files_from_stdin && options.copy_files));
  for (const auto& value : {options.copy_files, options.set_folder_icon}) {
    if (!value) continue;
    const std::vector<std::string> paths = native::split_paths(*value);
    std::string joined;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      check(paths[i].find(";;;") == std::string::npos);
      if (i > 0) joined += ";;;";
      joined += paths[i];
    }
    check(joined == *value);
  }
}

// The names as the clipboard read takes them: the count, then each name's length and units.
std::vector<std::u16string> names_of(const platform::DropFiles& list) {
  const std::uint32_t count = list.query_file(platform::DropFiles::kCount, nullptr, 0);
  std::vector<std::u16string> names;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t length = list.query_file(i, nullptr, 0);
    check(length > 0);
    std::u16string buffer(length + 1, u'\x7f');
    check(list.query_file(i, buffer.data(), length + 1) == length);
    check(buffer[length] == u'\0' && buffer.find(u'\0') == length);
    if (length > 1) {
      std::u16string cut(length, u'\x7f');
      check(list.query_file(i, cut.data(), length) == length - 1);
      check(cut.compare(0, length - 1, buffer, 0, length - 1) == 0 && cut[length - 1] == u'\0');
    }
    names.push_back(buffer.substr(0, length));
  }
  check(list.query_file(count, nullptr, 0) == 0);
  return names;
}

void file_list(std::span<const std::uint8_t> block) {
  for (const std::u16string& name : names_of(platform::DropFiles(block))) {
    if (auto text = platform::from_utf16(name)) {
      check(tuvel_base::is_valid_utf8(*text) && platform::to_utf16(*text) == name);
    }
  }
}

// The block as names: each run of units up to a zero unit that is not empty.
void written_list(std::span<const std::uint8_t> bytes) {
  std::vector<std::u16string> names;
  std::u16string name;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (unit != 0) {
      name += unit;
    } else if (!name.empty()) {
      names.push_back(name);
      name.clear();
    }
  }
  if (!name.empty()) names.push_back(name);
  std::vector<std::u16string> terminated = names;
  for (auto& n : terminated) n += u'\0';
  check(names_of(platform::DropFiles(platform::drop_files_block(terminated))) == names);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      arguments(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
      break;
    case 1:
      file_list(rest);
      break;
    default:
      written_list(rest);
      break;
  }
  return 0;
}
