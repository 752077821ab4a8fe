/*
 * Builds and reads the file-list block byte by byte, so its layout depends neither on the host's
 * byte order nor on struct padding. drop_files_block writes wide names only, while DropFiles takes
 * wide and 8-bit ones and keeps both as UTF-16. The constructor does all the parsing, and
 * query_file only looks into the finished list.
 */
#include "native/platform/drop_files.h"

#include <algorithm>
#include <string_view>

#include "native/platform/wide.h"

namespace tuvel_native::platform {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Reads from the highest byte down. The caller makes sure that four bytes exist from `at` on.
std::uint32_t get_u32(std::span<const std::uint8_t> block, std::size_t at) {
  std::uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = (value << 8) | block[at + static_cast<std::size_t>(k)];
  return value;
}

}  // namespace

std::vector<std::uint8_t> drop_files_block(const std::vector<std::u16string>& terminated_names) {
  // Starts at 1 for the zero unit that ends the list; the names bring their own. One name "a" with
  // its terminator makes 3 units, so the block is 20 + 2 * 3 = 26 bytes.
  std::size_t units = 1;
  for (const auto& name : terminated_names) units += name.size();
  std::vector<std::uint8_t> block;
  block.reserve(kDropFilesHeadSize + 2 * units);
  put_u32(block, kDropFilesHeadSize);  // pFiles
  put_u32(block, 0);                   // pt.x
  put_u32(block, 0);                   // pt.y
  put_u32(block, 0);                   // fNC
  put_u32(block, 1);                   // fWide
  for (const auto& name : terminated_names) {
    for (char16_t unit : name) {
      block.push_back(static_cast<std::uint8_t>(unit & 0xff));
      block.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
  }
  block.push_back(0);
  block.push_back(0);
  return block;
}

DropFiles::DropFiles(std::span<const std::uint8_t> block) {
  if (block.size() < kDropFilesHeadSize) return;
  std::uint32_t offset = get_u32(block, 0);
  bool wide = get_u32(block, 16) != 0;
  // An offset equal to the block's size passes and gives an empty list; a larger one would make
  // subspan undefined.
  if (offset < kDropFilesHeadSize || offset > block.size()) return;
  auto names = block.subspan(offset);
  if (wide) {
    std::u16string name;
    // Stops before an odd last byte, which is no whole unit.
    for (std::size_t i = 0; i + 1 < names.size(); i += 2) {
      auto unit = static_cast<char16_t>(names[i] | (names[i + 1] << 8));
      if (unit != 0) {
        name += unit;
        continue;
      }
      if (name.empty()) return;
      names_.push_back(std::move(name));
      name.clear();
    }
    // A last name that the block cuts off before its zero unit still counts.
    if (!name.empty()) names_.push_back(std::move(name));
    return;
  }
  std::string_view text(reinterpret_cast<const char*>(names.data()), names.size());
  while (!text.empty() && text.front() != '\0') {
    std::size_t end = std::min(text.find('\0'), text.size());
    names_.push_back(to_utf16(text.substr(0, end)));
    // Steps over the name and its zero byte, but no further than the end when that byte is
    // missing.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

std::uint32_t DropFiles::query_file(std::uint32_t index, char16_t* buffer,
                                    std::uint32_t capacity) const {
  if (index == kCount) return static_cast<std::uint32_t>(names_.size());
  if (index >= names_.size()) return 0;
  const std::u16string& name = names_[index];
  if (buffer == nullptr) return static_cast<std::uint32_t>(name.size());
  if (capacity == 0) return 0;
  // Keeps one unit for the terminator: a name of 5 units with capacity 4 gives 3 units and a zero.
  // Capacity 0 has returned above, so the subtraction cannot wrap.
  auto copied = static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), capacity - 1));
  std::copy_n(name.data(), copied, buffer);
  buffer[copied] = 0;
  return copied;
}

}  // namespace tuvel_native::platform
