/*
 * Walks folders, makes parent folders, picks free names, and copies, moves, reads and writes whole
 * files. Both visitors and read_dir go through walk, which either stops at the first error or
 * hands errors to a callback. Copying and moving run as steps inside create_in_folder, which
 * repeats them when the target's folder vanishes. Reading and writing loop over raw descriptors
 * until the whole content is through, and a write ends with the commit of a pending file.
 */
#include "library/util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <utility>

#include "library/util/pending_file.h"

namespace tuvel_library::util {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must be called right after the failing system call, before another can
// overwrite it.
std::error_code last_os_error() { return {errno, std::generic_category()}; }

using FolderId = std::pair<dev_t, ino_t>;

// Without `unreadable`, the first error ends the walk and is returned. With it, what cannot be
// read is handed to it and the walk goes on: a folder that cannot be opened or listed (with
// what was listed of it before), an entry whose type cannot be read.
std::expected<void, error::Error> walk(const fs::path& folder, bool recursive,
                                       const std::function<void(const fs::path&)>& callback,
                                       const UnreadableEntry* unreadable,
                                       std::set<FolderId>& open_folders) {
  // Strict mode turns the error into the walk's result; tolerant mode reports it and returns
  // success, so the parent folder's loop carries on.
  const auto failed = [&](const fs::path& path,
                          std::error_code ec) -> std::expected<void, error::Error> {
    if (unreadable == nullptr) return std::unexpected(error::Error(ec));
    (*unreadable)(path, ec);
    return {};
  };
  // stat follows links, so a link and the folder it points to share one device and inode pair,
  // which is how a cycle is recognized.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return failed(folder, last_os_error());
  const FolderId id{st.st_dev, st.st_ino};
  if (!open_folders.insert(id).second) return {};

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    if (recursive) {
      std::error_code type_ec;
      const bool is_folder = fs::is_directory(path, type_ec);  // follows links
      // A dangling link, or an entry removed since it was listed, has no target to test; that is
      // not an error here, and it goes to the callback like a file.
      if (type_ec && type_ec != std::errc::no_such_file_or_directory) {
        if (unreadable == nullptr) {
          ec = type_ec;
          break;
        }
        (*unreadable)(path, type_ec);
        continue;
      }
      if (is_folder) {
        // Only strict mode can fail here, and the whole walk then ends, so the ids left in the set
        // no longer matter.
        if (auto r = walk(path, recursive, callback, unreadable, open_folders); !r) return r;
        continue;
      }
    }
    callback(path);
  }
  // The set holds just the chain of folders being walked: one reached again later through another
  // link is walked again.
  open_folders.erase(id);
  if (ec) return failed(folder, ec);
  return {};
}

// The stem and extension of a file name: the extension is what follows the last dot, unless that
// dot opens the name.
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
  // The last dot of ".." is not its first character, so the test below would split it.
  if (name == "..") return {name, {}};
  const auto dot = name.rfind('.');
  // ".bashrc" stays whole as the stem; "a.tar.gz" splits into "a.tar" and "gz".
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::expected<void, error::Error> ensure_dir_exists(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return {};
  const fs::path parent = path.parent_path();
  // A bare file name has no parent and the root is its own parent; neither leaves a folder to
  // make.
  if (parent.empty() || parent == path) return {};
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(error::Error(ec));
  return {};
}

std::expected<void, error::Error> create_in_folder(const fs::path& path,
                                                   const std::function<std::error_code()>& create) {
  // Each round needs a cleaning to run exactly between two system calls of this writer; the
  // bound only keeps a cleaner that never stops from holding the writer for ever.
  constexpr int kRounds = 64;
  // ENOENT alone is not enough: a copy or rename whose source is missing gives it too, and with
  // the folder still there a retry would not help.
  const auto folder_gone = [&path](const std::error_code& ec) {
    std::error_code ignored;
    return ec == std::errc::no_such_file_or_directory &&
           !fs::is_directory(path.parent_path(), ignored);
  };
  std::error_code ec;
  for (int round = 1; round <= kRounds; ++round) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
      fs::create_directories(parent, ec);
      if (ec) {
        // A folder made on the way removed before its child was made.
        if (ec == std::errc::no_such_file_or_directory) continue;
        return std::unexpected(error::Error(ec));
      }
    }
    ec = create();
    if (!ec) return {};
    if (!folder_gone(ec)) break;
  }
  return std::unexpected(error::Error(ec));
}

std::expected<void, error::Error> visit_files_cb(
    const fs::path& folder, bool recursive, const std::function<void(const fs::path&)>& callback) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  std::set<FolderId> open_folders;
  return walk(folder, recursive, callback, nullptr, open_folders);
}

void visit_readable_files(const fs::path& folder, bool recursive,
                          const std::function<void(const fs::path&)>& callback,
                          const UnreadableEntry& unreadable) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  std::set<FolderId> open_folders;
  (void)walk(folder, recursive, callback, &unreadable, open_folders);
}

std::expected<std::vector<fs::path>, error::Error> read_dir(const fs::path& folder,
                                                            bool recursive) {
  std::vector<fs::path> out;
  auto r = visit_files_cb(folder, recursive, [&](const fs::path& p) { out.push_back(p); });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

fs::path unique_file_path(const fs::path& folder, std::string_view name) {
  const auto [stem, ext] = split_name(name);
  for (std::uint64_t n = 0;; ++n) {
    std::string candidate(stem);
    if (n > 0) {
      candidate += '_';
      candidate += std::to_string(n);
    }
    if (!ext.empty()) {
      candidate += '.';
      candidate += ext;
    }
    fs::path path = folder / candidate;
    std::error_code ec;
    if (!fs::exists(path, ec)) return path;
  }
}

std::expected<void, error::Error> copy_file(const fs::path& from, const fs::path& to) {
  return create_in_folder(to, [&] {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return ec;
  });
}

std::expected<void, error::Error> move_file(const fs::path& from, const fs::path& to) {
  return create_in_folder(to, [&] {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_fast(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  // read_whole has already stored its error code when close runs, so close cannot change it.
  auto bytes = read_whole(fd);
  ::close(fd);
  return bytes;
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  // The size is taken once: bytes appended later are not read, and an empty file returns without a
  // read. Reading starts at the descriptor's current position, so that must be the start of the
  // file.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    // The file became shorter than its size said.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    done += static_cast<std::size_t>(n);
  }
  return out;
}

std::expected<void, WriteFailure> write_file_atomically(const fs::path& path,
                                                        std::span<const std::uint8_t> bytes) {
  using Step = WriteFailure::Step;
  // Gets the system's code back out of the library error, or io_error when it carries none.
  const auto code_of = [](const error::Error& e) {
    const std::error_code* code = e.cause<std::error_code>();
    return code != nullptr ? *code : std::make_error_code(std::errc::io_error);
  };
  auto pending = PendingFile::create(path);
  if (!pending) return std::unexpected(WriteFailure{Step::Create, code_of(pending.error())});
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(pending->fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(WriteFailure{Step::Write, last_os_error()});
    }
    done += static_cast<std::size_t>(n);
  }
  // Empty input skips the loop and still commits an empty file. A failed commit counts as the
  // Write step.
  if (auto placed = pending->commit(); !placed) {
    return std::unexpected(WriteFailure{Step::Write, code_of(placed.error())});
  }
  return {};
}

}  // namespace tuvel_library::util
