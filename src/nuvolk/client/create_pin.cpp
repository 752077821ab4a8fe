// The multipart upload of a local image file as a new pin.
#include <cerrno>
#include <fstream>
#include <iterator>

#include "base/platform/os_error.h"
#include "base/text/mime.h"
#include "nuvolk/client/inner_client.h"

namespace tuvel_nuvolk::client {
namespace {

// The last component of a path written with either separator: the service learns the file's
// name, never where it lies on the user's disk.
std::string base_name(std::string_view path) {
  // For "/home/a/cat.png" the last separator is at index 7, so the name is "cat.png". A path with
  // no separator is returned whole, and one that ends in a separator gives an empty name.
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Holds the whole file in memory, since the form takes its content as one string.
std::expected<std::string, ApiError> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(ApiError::io(tuvel_base::platform::os_error_text(errno)));
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::unexpected(ApiError::io(tuvel_base::platform::os_error_text(EIO)));
  }
  return bytes;
}

}  // namespace

// The file is read before the request is built, so a path that cannot be opened fails without
// reaching the service.
ApiResult InnerClient::create_pin(std::optional<std::int64_t> board_id,
                                  const std::optional<std::string>& text,
                                  const std::optional<std::vector<std::string>>& tags,
                                  const std::optional<std::string>& link,
                                  const std::string& file_path) const {
  const std::string_view type = tuvel_base::mime_type_for_path(file_path);
  auto bytes = read_file(file_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  // An absent optional adds no part at all, while a present but empty text is still added as an
  // empty part.
  body::Form form;
  form.add_file("file", std::move(*bytes), base_name(file_path), std::string(type));
  if (board_id) form.add("board_id", std::to_string(*board_id));
  if (text) form.add("text", *text);
  if (link) form.add("link", *link);
  // Tags {"a", "b"} become the parts tags[0] = a and tags[1] = b. An empty list adds nothing, just
  // like an absent one.
  if (tags) {
    for (std::size_t i = 0; i < tags->size(); ++i) {
      form.add("tags[" + std::to_string(i) + "]", (*tags)[i]);
    }
  }

  auto request = builder("/pins/", AuthMode::Bearer);
  if (!request) return std::unexpected(std::move(request.error()));
  request->method = "POST";
  request->body = body::Body::form(std::move(form));
  return send(std::move(*request));
}

}  // namespace tuvel_nuvolk::client
