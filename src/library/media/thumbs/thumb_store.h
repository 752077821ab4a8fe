#pragma once

// The thumbnail store "thumbs.db": pin thumbnails ("thumb/" + pin id), square cover crops
// ("square/" + pin id) and avatars ("avatar/" + key), each one row of bytes and MIME type. Copies
// of the handle share one connection behind one lock, held for one statement at a time and never
// during image work. SQLite failures are the library error's `Sqlite` kind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/error/error.h"

namespace tuvel_library::thumbs {

struct Blob {
  std::string content_type;
  std::vector<std::uint8_t> data;

  bool operator==(const Blob&) const = default;
};

// Reads slower than this are logged with their key and size.
inline constexpr std::int64_t kSlowReadNanos = 50'000'000;

class ThumbStore {
 public:
  // Opens or creates the file; ":memory:" opens a private database. A new file gets 8192-byte
  // pages (set before the write-ahead log, which fixes the page size), the table and a VACUUM;
  // every open sets a 60000 ms busy time-out and the write-ahead log.
  static std::expected<ThumbStore, error::Error> open(const std::string& path);

  const std::string& path() const { return path_; }

  std::expected<void, error::Error> write_thumb(std::int64_t pin_id,
                                                std::span<const std::uint8_t> data,
                                                std::string_view content_type) const;
  std::expected<void, error::Error> write_avatar(std::string_view key,
                                                 std::span<const std::uint8_t> data,
                                                 std::string_view content_type) const;
  std::expected<std::optional<Blob>, error::Error> read_thumb(std::int64_t pin_id) const;
  std::expected<std::optional<Blob>, error::Error> read_cover(std::int64_t pin_id) const;
  std::expected<std::optional<Blob>, error::Error> read_avatar(std::string_view key) const;
  std::expected<void, error::Error> delete_thumb(std::int64_t pin_id) const;
  std::expected<void, error::Error> delete_cover(std::int64_t pin_id) const;

  // Keys above `after` (none: from the lowest) in SQLite's text order, at most `limit` of them.
  std::expected<std::vector<std::string>, error::Error> fetch_keys(
      const std::optional<std::string>& after, std::int32_t limit) const;

  // Makes the thumbnail of the picture file, `width` wide, stores it under the pin and returns
  // its MIME type (the source's format, which the pin records as its image type).
  std::expected<std::string, error::Error> make_thumbnail(std::int64_t pin_id,
                                                          const std::filesystem::path& path,
                                                          std::uint32_t width) const;
  // Cuts the centred square from the pin's stored thumbnail and stores it as its cover; none
  // when the pin has no thumbnail.
  std::expected<std::optional<Blob>, error::Error> make_cover(std::int64_t pin_id) const;

  // The statements by full key.
  std::expected<std::optional<Blob>, error::Error> read_thumb_data(std::string_view key) const;
  std::expected<void, error::Error> write_thumb_data(std::string_view key,
                                                     std::span<const std::uint8_t> data,
                                                     std::string_view content_type) const;
  std::expected<void, error::Error> delete_thumb_data(std::string_view key) const;

  struct Impl;

 private:
  ThumbStore(std::string path, std::shared_ptr<Impl> impl)
      : path_(std::move(path)), impl_(std::move(impl)) {}

  std::string path_;
  std::shared_ptr<Impl> impl_;
};

std::string thumb_key(std::int64_t pin_id);
std::string cover_key(std::int64_t pin_id);
std::string avatar_key(std::string_view key);

}  // namespace tuvel_library::thumbs
