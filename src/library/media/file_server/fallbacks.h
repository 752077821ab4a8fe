#pragma once

// The answers of the file server when the thumbnail store has nothing: the picture from a file
// on disk, a reply of the image host passed through unchanged, a master file fetched on demand
// (answered first, then saved and recorded on the pin), and an avatar downloaded and stored.
// Every transfer runs on the connection's pool thread. Failures that leave nothing sensible to
// answer are returned: a transfer that failed is `Http`, a reply that cannot be written `IoError`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/error/error.h"
#include "library/media/file_server/connection.h"
#include "library/media/file_server/handles.h"
#include "library/store/pin.h"

namespace tuvel_library::file_server {

inline constexpr std::chrono::seconds kRemoteThumbTimeout{5};
inline constexpr std::chrono::seconds kRemoteMasterTimeout{180};

// The longest avatar key served; its characters are those of the service's keys.
inline constexpr std::size_t kMaxAvatarKey = 128;

// Letters, digits, "-" and "_", 1 to `kMaxAvatarKey` of them: a key can then change neither the
// store key nor the address it is downloaded from beyond its own place in them.
bool is_avatar_key(std::string_view key);

// The whole file with the MIME type its extension names. Not opened: logged, not-found reply;
// not read: logged, server-error reply.
std::expected<void, error::Error> serve_file(Connection& connection,
                                             const std::filesystem::path& path);

// A pin without a stored thumbnail: from the image host for a pin the service knows, else from
// its master file (a file, or an address passed through).
std::expected<void, error::Error> serve_pin_thumb(const Handles& handles, Connection& connection,
                                                  const models::Pin& pin);

// The image host's reply for `url`, status line, fields and body, as they arrive.
std::expected<void, error::Error> proxy_thumb(std::string_view url, Connection& connection,
                                              std::chrono::seconds timeout);

// A master file that is not on disk: downloaded with progress events, answered, then saved in
// the masters folder (through a temporary file renamed into place) and recorded on the pin. Only
// a reply that the picture download's rule keeps (`media::accept_picture`: 2xx, a picture's
// signature) is answered and saved; any other reply gets the not-found reply and changes
// nothing.
std::expected<void, error::Error> proxy_master(const Handles& handles, Connection& connection,
                                               const models::Pin& pin);

// An avatar the store does not hold: downloaded, stored, answered; a failed download gets the
// not-found reply.
std::expected<void, error::Error> download_avatar(const Handles& handles, Connection& connection,
                                                  std::string_view key);

// "http://" + avatar host + "/" + key + "/_sq140sf".
std::string avatar_url(std::string_view key);

}  // namespace tuvel_library::file_server
