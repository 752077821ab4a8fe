#pragma once

// Per-user protection of the stored account record: AES-256-GCM under a random key kept in a 0600
// file of the user's config folder, never in the library folder. The protected form is Base64
// text (standard alphabet, with padding) of nonce | cipher text | tag.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/error/error.h"

namespace tuvel_library::store {

class DataProtector {
 public:
  // Keeps its key in `key_dir`/account.key; an empty folder means none can be had.
  explicit DataProtector(std::filesystem::path key_dir);

  // <config>/tuvel, <config> being $XDG_CONFIG_HOME when absolute, else <home>/.config.
  static std::optional<std::filesystem::path> default_key_dir();

  // Creates the key on first use (once, whichever threads or processes ask together); a key file
  // that holds no whole key is moved aside with a warning and replaced. IoError when no key can
  // be read or made.
  std::expected<std::string, error::Error> protect(std::string_view plain) const;
  // None when the text is not Base64, the key is missing or the record does not authenticate.
  std::optional<std::string> unprotect(std::string_view sealed) const;

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  std::filesystem::path key_file_;
};

}  // namespace tuvel_library::store
