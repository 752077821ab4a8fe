#pragma once

// The shell's file-list block (clipboard format CF_HDROP): a 20-byte DROPFILES head (offset of
// the first name, drop point x and y, non-client flag, wide flag; 32-bit little-endian fields),
// then the names, each ended by a zero unit, then one more zero unit.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tuvel_native::platform {

inline constexpr std::uint32_t kFileListFormat = 15;  // CF_HDROP
inline constexpr std::uint32_t kDropFilesHeadSize = 20;

// The block holding `terminated_names` (UTF-16 units, each already ended by its zero unit), in
// order, with the wide flag set.
std::vector<std::uint8_t> drop_files_block(const std::vector<std::u16string>& terminated_names);

// A file-list block read the way the shell's DragQueryFileW reads one. The list ends at the
// first empty name or at the end of the block; a block too short for its head, or whose names
// would begin outside it, holds none. Names of a block without the wide flag are 8-bit text,
// taken as UTF-8.
class DropFiles {
 public:
  static constexpr std::uint32_t kCount = 0xffffffff;

  explicit DropFiles(std::span<const std::uint8_t> block);

  // With `index` kCount: the number of names. With no buffer: the length of name `index` in
  // units, without its terminator. Otherwise copies at most `capacity` - 1 units of it and a zero
  // unit, and gives the units copied. An index past the list gives 0.
  std::uint32_t query_file(std::uint32_t index, char16_t* buffer, std::uint32_t capacity) const;

 private:
  std::vector<std::u16string> names_;
};

}  // namespace tuvel_native::platform
