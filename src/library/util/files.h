#pragma once

// File and folder helpers. Operating-system failures come back as the IoError kind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "library/error/error.h"

namespace tuvel_library::util {

// Creates the parent folders of `path` (not `path` itself) unless `path` exists.
std::expected<void, error::Error> ensure_dir_exists(const std::filesystem::path& path);

// Makes the parent folders of `path` and runs `create`, which puts a file at `path` (an open
// with O_CREAT, a copy, a rename) and gives the system's error. Empty folders of the masters
// folder are removed by its cleaning while other writers may be about to fill them: when one of
// `path`'s folders goes between the making and the creating (the step fails with ENOENT and the
// parent is gone), the folders are made again and the step run again. Once the file is in its
// folder, the folder is no longer empty and stays. Other failures come back as IoError.
std::expected<void, error::Error> create_in_folder(const std::filesystem::path& path,
                                                   const std::function<std::error_code()>& create);

// Calls `callback` for the entries of `folder` in listing order. Recursive: descends into
// sub-folders where they are met and reports only the other entries; otherwise reports every
// entry. A path that is not a folder gives success without calls. Folder tests follow links; a
// folder already being walked higher up (a link cycle) is not entered again.
std::expected<void, error::Error> visit_files_cb(
    const std::filesystem::path& folder, bool recursive,
    const std::function<void(const std::filesystem::path&)>& callback);

// What a walk could not read, with the system's error.
using UnreadableEntry =
    std::function<void(const std::filesystem::path& path, std::error_code error)>;

// `visit_files_cb` that goes on past what it cannot read and hands that to `unreadable`: a folder
// that cannot be opened or listed (`folder` itself included; the entries listed before a listing
// failed are reported), a recursive walk's entry whose type cannot be read.
void visit_readable_files(const std::filesystem::path& folder, bool recursive,
                          const std::function<void(const std::filesystem::path&)>& callback,
                          const UnreadableEntry& unreadable);

// The paths `visit_files_cb` reports, in its order.
std::expected<std::vector<std::filesystem::path>, error::Error> read_dir(
    const std::filesystem::path& folder, bool recursive);

// `folder`/`name` when free, else stem_1.ext, stem_2.ext, ... (first that does not exist).
std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name);

// Both create the target's folder first and replace an existing target. A move is a rename: it
// never falls back to copying, so it fails across file systems.
// Call it as util::copy_file: with path arguments, std::filesystem::copy_file is found too.
std::expected<void, error::Error> copy_file(const std::filesystem::path& from,
                                            const std::filesystem::path& to);
std::expected<void, error::Error> move_file(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

// The whole file in one allocation of its size and one exact read.
std::expected<std::vector<std::uint8_t>, std::error_code> read_fast(
    const std::filesystem::path& path);
// The same for a file already open for reading (not closed here).
std::expected<std::vector<std::uint8_t>, std::error_code> read_whole(int fd);

// Why `write_file_atomically` failed: the step and the system's error.
struct WriteFailure {
  enum class Step { Create, Write };
  Step step;
  std::error_code error;
};

// Puts `bytes` at `path`, replacing any file there, so that `path` never holds a part of them:
// they go through a pending file (pending_file.h), flushed to the disk and renamed over `path`.
// Nothing is left behind on failure. A missing folder counts as a failure to create the file
// only when it cannot be made.
std::expected<void, WriteFailure> write_file_atomically(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes);

}  // namespace tuvel_library::util
