#pragma once

// The file-hash store "hash.db": one row per pin with its content key and image hash, to find the
// pins that already hold a file. Copies of the handle share one connection behind one lock, held
// for each operation's database work; hashing a file happens outside it. SQLite failures are the
// library error's `Sqlite` kind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/error/error.h"

namespace tuvel_library::models {
struct Pin;
}

namespace tuvel_library::file_hasher {

struct Hash {
  std::int64_t id = 0;
  std::optional<std::string> sha1;  // the content key
  std::optional<std::string> img_hash;

  // "Hash { id: 5, sha1: Some(\"ab\"), img_hash: None }".
  std::string debug() const;
  bool operator==(const Hash&) const = default;
};

class FileHasher {
 public:
  // Opens or creates the store; ":memory:" is a private one. Every open sets a 60000 ms busy
  // time-out and the write-ahead log; the table and its index are made only in a new file.
  static std::expected<FileHasher, error::Error> open(const std::string& path);

  const std::string& path() const { return path_; }

  // The rows whose content key is the file's: the SHA-1 of its whole content in lower-case
  // hexadecimal followed by its length in lower-case hexadecimal. IoError when it cannot be read.
  std::expected<std::vector<Hash>, error::Error> detect(const std::filesystem::path& file) const;
  // Stores the row unless the pin's stored row is the same; gives the rows that now share its
  // content key (itself among them), or nothing when nothing was written or it has no key. A row
  // without a key keeps the key stored for the pin (here and in `batch_insert`): the content key
  // an import stored for a pin the service does not know yet stays until the pin is deleted.
  std::expected<std::vector<Hash>, error::Error> insert(const Hash& hash) const;
  // Every row in one transaction; the first failure rolls the whole batch back.
  std::expected<void, error::Error> batch_insert(std::span<const Hash> hashes) const;
  // The number of rows removed.
  std::expected<std::uint64_t, error::Error> delete_hash(std::int64_t id) const;
  std::expected<std::vector<Hash>, error::Error> get_hash_by_sha1(const std::string& key) const;
  // The content key stored for the pin; none when it has no row or a row without key.
  std::expected<std::optional<std::string>, error::Error> stored_key(std::int64_t id) const;

  struct Impl;

 private:
  FileHasher(std::string path, std::shared_ptr<Impl> impl)
      : path_(std::move(path)), impl_(std::move(impl)) {}

  std::string path_;
  std::shared_ptr<Impl> impl_;
};

// The content key of a file: hexadecimal SHA-1 and length, read to its end; IoError on failure.
std::expected<std::string, error::Error> content_key(const std::filesystem::path& file);

// A file read once to its end: its content key, its length and its first bytes (at most
// `head_limit` of them).
struct ReadFile {
  std::string key;
  std::uint64_t length = 0;
  std::vector<std::uint8_t> head;
};

struct ReadOptions {
  std::size_t head_limit = 0;
  // The bytes read are also written there as they come (its folders made, a file there
  // replaced), so a copy costs no second reading.
  const std::filesystem::path* copy_to = nullptr;
  // Given the first `check_bytes` bytes (all of a shorter file) before anything is written to
  // `copy_to`; an error it returns ends the read as `Refused`.
  std::size_t check_bytes = 0;
  std::function<std::expected<void, error::Error>(std::span<const std::uint8_t>)> check_head;
};

struct ReadError {
  enum class Why {
    NotRegular,  // a device, a FIFO, a socket or a folder: nothing is read from it
    Refused,     // `check_head` refused the first bytes; nothing was copied
    Io,
  };
  Why why;
  error::Error error;
};

// Only a regular file is read, and only as far as its size when it was opened: a device that never
// ends, a FIFO no one writes to or a file that grows while it is read cannot hold the reader or
// fill the copy's disk. A copy cut short is removed. I/O failures are IoError.
std::expected<ReadFile, ReadError> read_file(const std::filesystem::path& file,
                                             const ReadOptions& options);

// The pin's row: its content key is the part of its file key before the first "-".
Hash pin_hash(const models::Pin& pin);

}  // namespace tuvel_library::file_hasher
