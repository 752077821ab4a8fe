#pragma once

// Downloads of picture files (masters, imports, exports). The reply goes to a pending file
// beside the destination and is put in place only when the transfer ended well, the status was
// 2xx and the bytes begin with a picture's signature: an error page never becomes a picture and a
// transfer cut short never replaces a good file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "library/error/error.h"
#include "nuvolk/http_client/request_option.h"

namespace tuvel_library::event_loop {
class EventBus;
}

namespace tuvel_library::media {

// Whether a pin's file location is a web address to download ("http://" or "https://").
bool is_web_address(std::string_view location);

// The transfer's bytes of pin `pin_id`'s master announced on `bus` as "master_fetch_progress"
// events; the transfer goes on.
tuvel_nuvolk::http_client::ProgressCallback master_fetch_progress(event_loop::EventBus bus,
                                                                  std::int64_t pin_id);

// The rule a downloaded picture is kept by, wherever it is downloaded to: a 2xx status and bytes
// that begin with a picture's signature (what a reply calls itself does not count). Otherwise the
// library error `Http`: an `Http` error naming the status, or `NonImage`.
std::expected<void, error::Error> accept_picture(int status, std::span<const std::uint8_t> bytes);

enum class Placement {
  Replace,  // over a file at the destination
  New,      // never over an existing file
};

// The library error `Http` when the transfer fails (the transport's error inside: a status of
// 400 or more is libcurl's "returned error", another status outside 2xx an `Http` error naming
// it, bytes that are no picture `NonImage`), `IoError` when the file cannot be written. With
// `Placement::New`, false when something exists at the destination by the end.
std::expected<bool, error::Error> download_image_file(
    std::string_view url, const std::filesystem::path& destination,
    Placement placement = Placement::Replace,
    tuvel_nuvolk::http_client::RequestOption options = {});

}  // namespace tuvel_library::media
