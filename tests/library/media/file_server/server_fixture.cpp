/*
 * Runs a real file server on a loopback port for each test and gives the tests two clients for it.
 * The constructor works in a fixed order: environment, database and thumbnail store,
 * configuration, event bus, then the server, whose port the clients use afterwards. fetch goes
 * through libcurl and exchange through a bare socket; both keep the reply as raw bytes, which
 * parse_reply can split. The pin helpers write to the database the server was started with, so a
 * pin must be added before it is requested. Dispatched events reach the test through a record
 * guarded by a mutex.
 */
#include "library/media/file_server/server_fixture.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "base/json/write.h"
#include "fakes/net/socket.h"
#include "fakes/test_log.h"
#include "library/media/file_server/file_server.h"
#include "library/media/picture_files.h"
#include "fakes/dispatch_peer.h"
#include "rpc/peer.h"

namespace tuvel_library::file_server::test_support {
namespace {

// libcurl calls this for each piece of the reply. Returning anything but the full size would make
// it abort the transfer, and appending by length keeps zero bytes.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

void RecordedEvents::add(std::string text) {
  {
    // The lock ends with this block, before the waiters are notified, so a woken thread does not
    // at once block on the mutex.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(text));
  }
  changed_.notify_all();
}

// Returns a copy made under the lock, so a caller can go through it while further events are
// added.
std::vector<std::string> RecordedEvents::all() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordedEvents::wait_for(std::string_view text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait, so an event recorded earlier counts. Events are
  // not removed: waiting twice for the same text succeeds the second time on the first event. The
  // result is false once `limit` passes.
  return changed_.wait_for(lock, limit, [&] {
    for (const std::string& e : events_) {
      if (e == text) return true;
    }
    return false;
  });
}

// Names are matched with their case, and the first of several equal ones is returned. The pointer
// leads into this object and is valid only as long as it is; null means the field is absent.
const std::string* ParsedReply::field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::vector<std::string> ParsedReply::names() const {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.first);
  return out;
}

ParsedReply parse_reply(std::string_view bytes) {
  ParsedReply out;
  const std::size_t end = bytes.find("\r\n\r\n");
  // Without the blank line that ends a head nothing is split, and even the body stays empty.
  if (end == std::string_view::npos) return out;
  // Keeps the line end of the last field, so each line the loop takes has one. In "HTTP/1.1 200
  // OK\r\nA: b\r\n\r\nxy" the blank line is found at 21: the head is the first 23 bytes and the
  // body starts at 25.
  std::string_view head = bytes.substr(0, end + 2);
  out.body = std::string(bytes.substr(end + 4));
  std::size_t eol = head.find("\r\n");
  out.status_line = std::string(head.substr(0, eol));
  head.remove_prefix(eol + 2);
  while (!head.empty()) {
    eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    // Only the first ": " splits the line, so a value with colons of its own, such as a time,
    // stays whole.
    const std::size_t colon = line.find(": ");
    out.fields.emplace_back(std::string(line.substr(0, colon)),
                            std::string(line.substr(colon + 2)));
  }
  return out;
}

std::int64_t parse_http_date(const std::string& text) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // Text left over after "GMT" is refused too, so the date must match to its last character.
  if (end == nullptr || *end != '\0') return -1;
  // timegm takes the fields as UTC; mktime would shift the result by the machine's time zone.
  return static_cast<std::int64_t>(::timegm(&tm));
}

FileServerTest::FileServerTest() : FileServerTest(kReplyWriteTime) {}

FileServerTest::FileServerTest(std::chrono::milliseconds reply_write_time) {
  tuvel_test::use_test_log();
  // Read when the configuration is made and at the first transfer: before any of them.
  const std::string host = "127.0.0.1:" + std::to_string(host_.port());
  ::setenv("TUVEL_IMG_HOST", host.c_str(), 1);
  ::setenv("TUVEL_AVATAR_HOST", host.c_str(), 1);
  ::setenv("TUVEL_CURL_SSL_VERIFY_PEER", "0", 1);
  ::setenv("TUVEL_CURL_SSL_VERIFY_HOST", "0", 1);
  // The configuration and the server are given this database, so it has to be open before either
  // is made.
  auto db = store::Database::open((dir_ / "database/tuvel.db").string(), false,
                                  {.key_dir = dir_ / "config"});
  EXPECT_TRUE(db) << db.error().text();
  db_ = *db;
  auto thumbs = thumbs::ThumbStore::open((dir_ / "database/thumbs.db").string());
  EXPECT_TRUE(thumbs) << thumbs.error().text();
  thumbs_ = *thumbs;
  config_.emplace(*db_, Preferences(dir_.path()));
  // The bus thread's handle on the core records what is dispatched.
  event_loop::EventBus bus(std::make_unique<tuvel_test::DispatchPeer>(
      [events = events_](std::string_view method, tuvel_rpc::Value params) {
        // The callback holds its own share of the record, so the record lasts as long as the bus's
        // peer even if that outlives the fixture.
        events->add(std::string(method) + " " + tuvel_base::json::to_text(params));
      }));
  const SocketAddress address = start(bus, *config_, *db_, *thumbs_, reply_write_time);
  EXPECT_EQ(address.ip, "127.0.0.1");
  // The port is learned from the running server, and the clients build their addresses and Host
  // fields from it.
  port_ = address.port;
}

Fetched FileServerTest::fetch(std::string_view path, const FetchOptions& options) const {
  CURL* curl = curl_easy_init();
  Fetched out;
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  curl_slist* headers = nullptr;
  for (const std::string& h : options.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without this libcurl would resolve "/../" itself, and the dot-segment paths would not reach
  // the server as written.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // Keeps a proxy named in the environment from taking the loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Delivers the head through the same callback as the body, so `bytes` starts at the status line.
  curl_easy_setopt(curl, CURLOPT_HEADER, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  // libcurl keeps only the pointer, which stays valid because `options` outlives the transfer. No
  // size is set, so the body ends at its first zero byte.
  if (options.body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body->c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.bytes);
  out.code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

RawReply FileServerTest::exchange(std::string_view request, std::chrono::milliseconds limit) const {
  RawReply out;
  // The limit and `after` count from here, so connecting and sending use up part of the time.
  const auto began = std::chrono::steady_clock::now();
  const int fd = tuvel_test::net::connect_loopback(port_);
  EXPECT_GE(fd, 0);
  if (fd < 0) return out;
  // The server may stop reading (a head too large) and reset: what was sent is enough.
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error result; otherwise SIGPIPE
    // would end the test process.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = began + limit;
  char buffer[65536];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted wait goes back to the deadline check, which alone ends the loop
    // without a close.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // An orderly end (0) and a reset (-1) both count as closed; `closed` stays false only when the
    // limit ran out or the connection failed.
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  out.after = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  ::close(fd);
  return out;
}

std::string FileServerTest::get_line(std::string_view path) const {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
         "\r\n\r\n";
}

models::Pin FileServerTest::add_pin(models::Pin pin) const {
  auto stored = db_->create_pin(std::move(pin));
  EXPECT_TRUE(stored) << stored.error().text();
  return *stored;
}

models::Pin FileServerTest::remote_pin(std::int64_t id, std::string key,
                                       std::int32_t frames) const {
  models::Pin pin = models::Pin::empty();
  pin.id = id;
  pin.remote_id = 9000 + id;
  pin.file_location = models::FileLocation::Remote;
  pin.file_name = key + ".jpg";
  pin.file_bucket = "bucket";
  // The key is moved last because the file name above is built from it.
  pin.file_key = std::move(key);
  pin.img_frames = frames;
  return add_pin(std::move(pin));
}

models::Pin FileServerTest::library_pin(
    std::int64_t id, std::string file_name,
    const std::optional<std::vector<std::uint8_t>>& bytes) const {
  models::Pin pin = models::Pin::empty();
  pin.id = id;
  pin.is_local = 1;
  pin.file_location = models::FileLocation::Library;
  pin.file_name = std::move(file_name);
  // The pin is stored first, since the place of its master is worked out from the stored record.
  const models::Pin stored = add_pin(std::move(pin));
  if (bytes) {
    const auto path = master_file(stored);
    std::filesystem::create_directories(path.parent_path());
    tuvel_test::media::write_file(path, *bytes);
  }
  return stored;
}

std::filesystem::path FileServerTest::master_file(const models::Pin& pin) const {
  return config_->master_root() / pin.master_path();
}

// Expects the pin to exist: the first dereference takes the query's result, the second the pin in
// it.
models::Pin FileServerTest::reread(std::int64_t id) const { return **db_->get_pin(id); }

std::string FileServerTest::log() const { return tuvel_test::test_log_text(); }

}  // namespace tuvel_library::file_server::test_support
