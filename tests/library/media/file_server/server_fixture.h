#pragma once

// A running file server over a library of its own (database, thumbnail store and masters folder
// in a temporary folder), with a fake image host on 127.0.0.1 that serves both the image and the
// avatar addresses, an event bus whose events are recorded, and clients that read replies as raw
// bytes: libcurl (nothing decoded) and a bare socket for heads no client library would send.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/net/http_server.h"
#include "library/config/config.h"
#include "library/event_loop/event_bus.h"
#include "library/media/thumbs/thumb_store.h"
#include "library/store/database.h"
#include "library/store/pin.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::file_server::test_support {

// The events the bus thread dispatched, as "method {params}" texts.
class RecordedEvents {
 public:
  void add(std::string text);
  std::vector<std::string> all() const;
  // Waits until an event equal to `text` is there.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

struct FetchOptions {
  std::string method = "GET";
  std::vector<std::string> headers;  // "Host: other" replaces libcurl's own
  std::optional<std::string> body;
};

struct Fetched {
  int code = 0;       // libcurl's result
  std::string bytes;  // the whole reply as it arrived
};

struct RawReply {
  std::string bytes;
  bool closed = false;  // the server closed the connection
  std::chrono::milliseconds after{0};
};

// A reply split at its head's end.
struct ParsedReply {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  const std::string* field(std::string_view name) const;
  std::vector<std::string> names() const;
};
ParsedReply parse_reply(std::string_view bytes);

// Seconds since the epoch of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), or -1.
std::int64_t parse_http_date(const std::string& text);

class FileServerTest : public ::testing::Test {
 protected:
  FileServerTest();
  // A server whose replies may take this long to write.
  explicit FileServerTest(std::chrono::milliseconds reply_write_time);

  // "http://127.0.0.1:<port>" + path, with libcurl sending the path as it is.
  Fetched fetch(std::string_view path, const FetchOptions& options = {}) const;
  // Sends `request` on a new connection and reads until the server closes it or `limit` passes.
  RawReply exchange(std::string_view request,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // "GET <path> HTTP/1.1" with this server's Host.
  std::string get_line(std::string_view path) const;

  models::Pin add_pin(models::Pin pin) const;
  // A pin the service knows, with its picture on the image host under `key`.
  models::Pin remote_pin(std::int64_t id, std::string key, std::int32_t frames = 1) const;
  // A local pin whose master is in the masters folder (`bytes`, when given, written there).
  models::Pin library_pin(std::int64_t id, std::string file_name,
                          const std::optional<std::vector<std::uint8_t>>& bytes) const;
  std::filesystem::path master_file(const models::Pin& pin) const;
  models::Pin reread(std::int64_t id) const;
  std::string log() const;

  tuvel_test::net::FakeHttpServer host_;
  tuvel_library::testing::TempDir dir_;
  std::optional<store::Database> db_;
  std::optional<thumbs::ThumbStore> thumbs_;
  std::optional<config::Config> config_;
  std::shared_ptr<RecordedEvents> events_ = std::make_shared<RecordedEvents>();
  std::uint16_t port_ = 0;
};

}  // namespace tuvel_library::file_server::test_support
