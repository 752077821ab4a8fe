/*
 * Seals a text with AES-256-GCM and opens it again, using one key file that is made on demand.
 * protect loads or creates the key, draws a nonce and packs nonce, cipher text and tag into one
 * buffer before encoding it; unprotect takes the same layout apart and never creates a key. The
 * two must agree on the sizes and the associated data, or earlier records stop opening. A new key
 * file appears whole through a hard link, so unprotect reads it without the mutex.
 */
#include "library/store/data_protector.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "base/platform/paths.h"
#include "base/text/base64.h"

namespace tuvel_library::store {

namespace fs = std::filesystem;
using tuvel_base::base64_decode;
using tuvel_base::base64_encode;

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::database";
constexpr std::size_t kKeySize = 32;
// The cipher contexts never set a nonce length, so this has to stay GCM's default of 12 bytes.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Authenticated with each record but not stored in it: changing one byte makes every earlier
// record fail to open.
constexpr std::string_view kAad = "tuvel account record";

using Key = std::array<unsigned char, kKeySize>;

// Reads errno, so it has to run before cleanup such as unlink or close can overwrite it.
std::error_code os_error() { return {errno, std::generic_category()}; }

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A file that exists but holds no whole key reads as damaged (invalid_argument).
std::expected<Key, std::error_code> read_key(const fs::path& file) {
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(os_error());
  Key key{};
  std::size_t done = 0;
  while (done < key.size()) {
    const ssize_t n = ::read(f.fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error());
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    done += static_cast<std::size_t>(n);
  }
  unsigned char extra = 0;
  // One more read must give end of file: a 33-byte file is refused rather than cut to its first 32
  // bytes.
  if (::read(f.fd, &extra, 1) != 0) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return key;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::error_code sync_dir(const fs::path& dir) {
  Fd f{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (f.fd < 0 || ::fsync(f.fd) != 0) return os_error();
  return {};
}

// A damaged key cannot unprotect anything any more, and keeping it would fail every later save:
// it is moved aside (kept for a look) so that a new one can be made.
std::error_code set_aside(const fs::path& file) {
  const fs::path aside = file.string() + ".damaged-" + std::to_string(::time(nullptr));
  if (::rename(file.c_str(), aside.c_str()) != 0) return os_error();
  LOG_WARN("The account key {} is damaged; moved it to {} and making a new one", file.string(),
           aside.string());
  return {};
}

// Writes a fresh key into a temporary file of its own, makes it durable and links it into place,
// so that a reader never sees half a key and two processes starting together end up with the
// same one (the second link fails and that process reads the first one's key).
std::expected<Key, std::error_code> create_key(const fs::path& file) {
  const fs::path dir = file.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec);
  ::chmod(dir.c_str(), 0700);

  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }
  // Kept in the same folder as the final name, because a hard link cannot cross file systems.
  std::string temp = file.string() + ".tmp.XXXXXX";
  {
    Fd f{::mkostemp(temp.data(), O_CLOEXEC)};  // mode 0600
    if (f.fd < 0) return std::unexpected(os_error());
    if (!write_all(f.fd, key.data(), key.size()) || ::fsync(f.fd) != 0) {
      const auto e = os_error();
      ::unlink(temp.c_str());
      return std::unexpected(e);
    }
  }
  // link refuses an existing name where rename would replace it, and with it a key that another
  // process may already have sealed records with.
  const int linked = ::link(temp.c_str(), file.c_str());
  const auto link_error = os_error();
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (link_error == std::errc::file_exists) return read_key(file);
    return std::unexpected(link_error);
  }
  if (auto e = sync_dir(dir)) return std::unexpected(e);
  return key;
}

// Threads of this process take turns, so that one of them makes the key and the others read it.
std::mutex key_mutex;

std::expected<Key, std::error_code> load_or_create_key(const fs::path& file) {
  std::lock_guard lock(key_mutex);
  auto key = read_key(file);
  if (key) return key;
  // Only a damaged or absent file leads to a new key. Other errors, such as denied permission, are
  // returned, because replacing a key that may be whole would make its records unreadable.
  if (key.error() == std::errc::invalid_argument) {
    if (auto e = set_aside(file)) return std::unexpected(e);
  } else if (key.error() != std::errc::no_such_file_or_directory) {
    return key;
  }
  return create_key(file);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

// An empty folder has to stay an empty path: joined with the file name it would become a relative
// path in the working directory.
DataProtector::DataProtector(fs::path key_dir)
    : key_file_(key_dir.empty() ? fs::path() : key_dir / "account.key") {}

std::optional<fs::path> DataProtector::default_key_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / "tuvel";
  }
  auto home = tuvel_base::platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".config" / "tuvel";
}

std::expected<std::string, error::Error> DataProtector::protect(std::string_view plain) const {
  if (key_file_.empty()) {
    return std::unexpected(
        error::Error(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  auto key = load_or_create_key(key_file_);
  if (!key) return std::unexpected(error::Error(key.error()));

  // For 5 bytes of text the buffer is 12 + 5 + 16 = 33 bytes: nonce at 0, cipher text at 12, tag
  // at 17. GCM does not pad, so the cipher text is as long as the text.
  std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
  // Drawn anew for each call, since GCM loses its protection when a nonce repeats under one key.
  if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) {
    return std::unexpected(error::Error(std::make_error_code(std::errc::io_error)));
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  bool ok = ctx &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), out.data()) == 1;
  // A null output buffer marks the input as associated data, which has to go in before the text.
  // The len set here is overwritten by the next call.
  ok = ok && EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                               reinterpret_cast<const unsigned char*>(kAad.data()),
                               static_cast<int>(kAad.size())) == 1;
  ok = ok && EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len,
                               reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size())) == 1;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &len) == 1;
  // The tag exists only once the final call has succeeded.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                 out.data() + kNonceSize + plain.size()) == 1;
  if (!ok) return std::unexpected(error::Error(std::make_error_code(std::errc::io_error)));
  return base64_encode(out);
}

std::optional<std::string> DataProtector::unprotect(std::string_view sealed) const {
  if (key_file_.empty()) return std::nullopt;
  auto bytes = base64_decode(sealed);
  // 28 bytes is the sealed form of an empty text; with fewer, the subtraction for text_size would
  // wrap around.
  if (!bytes || bytes->size() < kNonceSize + kTagSize) return std::nullopt;
  auto key = read_key(key_file_);
  if (!key) return std::nullopt;

  const std::size_t text_size = bytes->size() - kNonceSize - kTagSize;
  std::string plain(text_size, '\0');
  auto* plain_bytes = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(),
                                      bytes->data()) == 1;
  ok = ok && EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                               reinterpret_cast<const unsigned char*>(kAad.data()),
                               static_cast<int>(kAad.size())) == 1;
  ok = ok && EVP_DecryptUpdate(ctx.get(), plain_bytes, &len, bytes->data() + kNonceSize,
                               static_cast<int>(text_size)) == 1;
  // The expected tag has to be set before the final call, which does the comparison.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                 bytes->data() + kNonceSize + text_size) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), plain_bytes + len, &len) == 1;
  // plain already holds decrypted bytes here, but they are not authenticated until the tag
  // matches, so a failed check drops them.
  if (!ok) return std::nullopt;
  return plain;
}

}  // namespace tuvel_library::store
