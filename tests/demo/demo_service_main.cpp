// The service the demo signs in to, as a program of its own (tuvel-demo runs it):
//
//   tuvel-demo-service
//
// runs the fake service (its API and token endpoint, its sync server and websocket endpoint, over
// TLS) and an image host (plain HTTP, as the service's is) on 127.0.0.1 ports, with an account of
// a few boards and about a hundred pins whose pictures the image host serves: the file, and the
// cut-down forms the client asks for by the key's suffix. It prints one JSON line that names the
// hosts and the account's sign-in, then serves until its standard input ends.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "demo/demo_pictures.h"
#include "fakes/net/http_server.h"
#include "fakes/service/fake_service.h"
#include "fakes/service/sync_server.h"
#include "library/media/img/decoders.h"
#include "library/media/img/encoders.h"
#include "library/media/img/format.h"
#include "library/media/img/resize.h"
#include "library/util/hex.h"
#include "library/util/sha1.h"

namespace {

namespace net = tuvel_test::net;
namespace service = tuvel_test::service;

// The pins' boards, each in the account's one collection; a pin's text is its subject and number.
struct Theme {
  const char* board;
  const char* subject;
  int pins;
};
constexpr Theme kThemes[] = {
    {"Lighthouses", "lighthouse", 26},
    {"Bridges", "bridge", 24},
    {"Gardens", "garden", 26},
    {"Markets", "market", 24},
};

// Pictures of these indices differ from the demo folder's (0 to 60) in colour or size.
constexpr int kFirstIndex = 100;

// One picture the image host serves, by its file key.
struct Picture {
  std::uint32_t w = 0, h = 0;
  std::string type;   // its MIME type
  std::string bytes;  // the file
  // The picture drawn at another size, for the cut-down forms (PNG or JPEG).
  std::function<std::vector<std::uint8_t>(std::uint32_t w, std::uint32_t h)> draw;
};

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string mime(const std::string& ext) { return ext == "png" ? "image/png" : "image/jpeg"; }

// An uploaded file as the service takes it in: its size, and its picture drawn at another size
// (PNG for a PNG, else JPEG); none when the bytes are no picture the library reads.
std::optional<Picture> uploaded(const std::string& bytes) {
  namespace img = tuvel_library::img;
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto format = img::util::guess_format(data);
  if (!format) return std::nullopt;
  auto decoded = img::decode(data, *format);
  if (!decoded) return std::nullopt;
  const bool png = *format == img::ImgFormat::Png;
  auto image = std::make_shared<const img::Image>(std::move(decoded->image));
  return Picture{.w = image->width,
                 .h = image->height,
                 .type = std::string(img::util::format_to_content_type(*format)),
                 .bytes = bytes,
                 .draw = [image, png](std::uint32_t w, std::uint32_t h) {
                   const img::Image cut = img::box_resize(*image, w, h);
                   auto out = png ? img::encode_png(cut) : img::encode_jpeg(cut, 85);
                   return out ? std::move(*out) : std::vector<std::uint8_t>{};
                 }};
}

class ImageHost {
 public:
  ImageHost() {
    server_.fallback([this](const net::ReceivedRequest& r) { return answer(r.path); });
  }

  void add(std::string key, Picture picture) {
    std::lock_guard lock(mutex_);
    pictures_.emplace(std::move(key), std::move(picture));
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

 private:
  // "/<key>" is the file; "<key>_/fw/480" and "<key>_fw320" are that width (never wider than
  // the file), "<key>_sq490" a square of 490 (never larger): drawn anew at that size.
  net::Reply answer(const std::string& path) {
    struct Form {
      std::string_view suffix;
      std::uint32_t width;
      bool square;
    };
    constexpr Form kForms[] = {
        {"_/fw/480", 480, false}, {"_fw320", 320, false}, {"_sq490", 490, true}, {"", 0, false}};
    for (const Form& form : kForms) {
      if (!path.ends_with(form.suffix)) continue;
      const std::string key = path.substr(1, path.size() - 1 - form.suffix.size());
      Picture p;
      {
        std::lock_guard lock(mutex_);
        const auto it = pictures_.find(key);
        if (it == pictures_.end()) break;
        p = it->second;
      }
      if (form.width == 0) return net::Reply::text(200, p.bytes, p.type);
      const std::uint32_t w = std::min(form.width, form.square ? std::min(p.w, p.h) : p.w);
      const std::uint32_t h = form.square ? w : std::max<std::uint32_t>(1, p.h * w / p.w);
      std::string cut = as_text(p.draw(w, h));
      const std::string type = cut.starts_with("\x89PNG") ? "image/png" : "image/jpeg";
      return net::Reply::text(200, std::move(cut), type);
    }
    return net::Reply::text(404, "not found");
  }

  std::mutex mutex_;
  std::map<std::string, Picture> pictures_;
  net::FakeHttpServer server_;  // stopped first, before the pictures its handler reads
};

// The account: its boards in one collection, and pins of many sizes four days apart over the
// year before now.
int fill(service::FakeService& svc, ImageHost& images) {
  std::vector<std::int64_t> boards;
  int made = 0;
  const std::int64_t now = svc.now();
  for (const Theme& theme : kThemes) {
    const std::int64_t board = svc.add_board({.title = theme.board});
    boards.push_back(board);
    for (int n = 1; n <= theme.pins; ++n, ++made) {
      const int index = kFirstIndex + made;
      const std::uint32_t pw = 320 + static_cast<std::uint32_t>((index * 41) % 11) * 40;
      const std::uint32_t ph = 240 + static_cast<std::uint32_t>((index * 29) % 13) * 45;
      const std::string ext = index % 3 == 0 ? "png" : "jpg";
      Picture p{.w = pw,
                .h = ph,
                .type = mime(ext),
                .bytes = as_text(tuvel_demo::picture_file(ext, pw, ph, index)),
                .draw = [ext, index](std::uint32_t w, std::uint32_t h) {
                  return tuvel_demo::picture_file(ext, w, h, index);
                }};
      // The service's keys begin with the SHA-1 of the file.
      const std::string key = tuvel_library::util::to_hex(tuvel_library::util::sha1(p.bytes)) +
                              "-" + std::to_string(index);
      const auto length = static_cast<std::int32_t>(p.bytes.size());
      const std::string type = p.type;
      images.add(key, std::move(p));
      svc.add_pin(
          {.board_id = board,
           .file_key = key,
           .file_type = type,
           .file_length = length,
           .width = static_cast<std::int32_t>(pw),
           .height = static_cast<std::int32_t>(ph),
           .raw_text = std::string(theme.subject) + " " + std::to_string(n),
           .tags = n % 5 == 0 ? std::vector<std::string>{"seen"} : std::vector<std::string>{},
           .created_at = now - std::int64_t{4 * 24 * 3600} * (100 - made)});
    }
  }
  svc.add_collection({.title = "Travels", .board_ids = boards});
  return made;
}

}  // namespace

int main() {
  // The image host outlives the service, whose uploads it serves too.
  ImageHost images;
  service::FakeService::Options options;
  options.on_upload = [&images](const service::Upload& upload, service::Pin& pin) {
    std::optional<Picture> picture = uploaded(upload.bytes);
    if (!picture) return;
    pin.width = static_cast<std::int32_t>(picture->w);
    pin.height = static_cast<std::int32_t>(picture->h);
    pin.file_type = picture->type;
    images.add(upload.file_key, std::move(*picture));
  };
  service::FakeService svc(std::move(options));
  service::FakeSyncServer sync(svc);
  const int pins = fill(svc, images);
  const nlohmann::json where = {{"api", svc.host()},
                                {"images", images.host()},
                                {"username", svc.account().username},
                                {"password", svc.account().password},
                                {"client_key", service::kClientKey},
                                {"client_secret", service::kClientSecret},
                                {"boards", std::size(kThemes)},
                                {"pins", pins}};
  std::cout << where.dump() << std::endl;
  // Serves until the demo goes: its end closes this input.
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
