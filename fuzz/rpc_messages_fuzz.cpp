// The front end's side of the channel on arbitrary bytes: the line reader and the envelope, the
// requests, and the message group of each notification namespace. The first byte picks the
// reader: the line reader over the whole rest (every line then read as the main loop reads it),
// the requests, one namespace forced (whatever "ns" says) or the notification as it stands. No
// input may crash; the line reader must hand back exactly the bytes it was given, an error answer
// must read back from its own wire form, and a library event must read back from its own text.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "core/rpc/event.h"
#include "core/rpc/request.h"
#include "rpc/io.h"
#include "rpc/parse.h"

namespace json = tuvel_base::json;
namespace rpc = tuvel_core::rpc;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A descriptor holding `bytes` from its start, as the core's standard input would give them.
class InputFile {
 public:
  explicit InputFile(std::string_view bytes) : fd_(::memfd_create("input", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    for (std::string_view rest = bytes; !rest.empty();) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n <= 0) std::abort();
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::lseek(fd_, 0, SEEK_SET) != 0) std::abort();
  }
  ~InputFile() { ::close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void read_notification(json::Object&& members) {
  auto event = rpc::Event::deserialize(std::move(members));
  if (!event) return;
  check(event->message.index() == static_cast<std::size_t>(event->ns));
  if (const auto* library = std::get_if<tuvel_library::event_loop::Event>(&event->message)) {
    auto again = json::parse(json::to_text(library->serialize()));
    check(again.has_value());
    auto back = tuvel_library::event_loop::Event::deserialize(std::move(*again));
    check(back.has_value() && *back == *library);
  }
}

void read_answer(tuvel_rpc::RpcObject&& object) {
  auto response = std::move(object).into_response();
  if (!response || response->has_value()) return;
  const tuvel_rpc::RemoteError& error = response->error();
  (void)error.debug();
  if (error.kind() == tuvel_rpc::RemoteError::Kind::Unknown) return;
  const tuvel_rpc::RemoteError back = tuvel_rpc::RemoteError::read(error.to_json());
  check(back.kind() == error.kind() && back.code() == error.code() &&
        back.message() == error.message() && back.data() == error.data());
}

// The main loop's reading of one message: an answer, a request or a notification.
void read_message(tuvel_rpc::RpcObject&& object) {
  (void)object.get_method();
  if (object.is_response()) return read_answer(std::move(object));
  const bool request = object.get_id().has_value();
  json::Value value = std::move(object).take_value();
  if (request) {
    (void)rpc::Request::deserialize(std::move(*value.if_object()));
  } else {
    read_notification(std::move(*value.if_object()));
  }
}

void read_lines(std::string_view bytes) {
  {
    const InputFile file(bytes);
    tuvel_rpc::FdInput input(file.fd());
    std::string all;
    while (true) {
      std::string line;
      auto read = input.read_line(line);
      check(read.has_value());
      if (!*read) break;
      // Every line but the last ends with its line feed, and holds no other.
      const std::size_t nl = line.find('\n');
      check(nl == std::string::npos ? all.size() + line.size() == bytes.size()
                                    : nl + 1 == line.size());
      all += line;
    }
    check(all == bytes);
  }
  const InputFile file(bytes);
  tuvel_rpc::FdInput input(file.fd());
  tuvel_rpc::MessageReader reader;
  for (std::size_t lines = 0;; ++lines) {
    auto message = reader.next(input);
    if (!message) {
      if (message.error().is_disconnect()) break;
      (void)message.error().text();
      continue;
    }
    check(message->value().if_object() != nullptr);
    read_message(std::move(*message));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t pick = data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (pick == 0) {
    read_lines(bytes);
    return 0;
  }
  auto value = json::parse(bytes);
  if (!value || value->if_object() == nullptr) return 0;
  json::Object& members = *value->if_object();
  if (pick == 1) {
    (void)rpc::Request::deserialize(std::move(members));
  } else if (pick - 2u < rpc::kNamespaceNames.size()) {
    members.set("ns", std::string(rpc::kNamespaceNames[pick - 2u]));
    read_notification(std::move(members));
  } else {
    read_notification(std::move(members));
  }
  return 0;
}
