#pragma once

// The body of one request: a readable stream with an optional length, bytes in memory, or a
// multipart form (sent as a POST whatever the request's method).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tuvel_nuvolk::body {

// A source of upload bytes. `read` fills the front of `into` and gives the count (0 at the end)
// or the reason it cannot.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::expected<std::size_t, std::string> read(std::span<char> into) = 0;
};

// One part of a multipart form.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;

  bool operator==(const FormPart&) const = default;
};

// A multipart form; the transport turns it into libcurl's form at send time.
struct Form {
  std::vector<FormPart> parts;

  Form& add(std::string name, std::string data);
  Form& add_file(std::string name, std::string data, std::string file_name,
                 std::string content_type);

  bool operator==(const Form&) const = default;
};

// What the upload reads from: the stream, or the buffer with a read position.
class Reader {
 public:
  explicit Reader(std::unique_ptr<Stream> stream) : source_(std::move(stream)) {}
  explicit Reader(std::string bytes) : source_(Buffer{std::move(bytes), 0}) {}

  std::expected<std::size_t, std::string> read(std::span<char> into);
  // Back to the first byte, so that a request can be sent again on a new connection; a stream
  // cannot go back.
  bool rewind();

 private:
  struct Buffer {
    std::string bytes;
    std::size_t at;
  };
  std::variant<std::unique_ptr<Stream>, Buffer> source_;
};

struct ReaderKind {
  std::unique_ptr<Stream> stream;
  std::optional<std::uint64_t> length;
};
struct BytesKind {
  std::string bytes;
};
struct FormKind {
  Form form;
};

using Kind = std::variant<ReaderKind, BytesKind, FormKind>;

class Body {
 public:
  Body() : kind(BytesKind{}) {}
  explicit Body(Kind k) : kind(std::move(k)) {}

  static Body empty() { return Body(); }
  static Body bytes(std::string bytes) { return Body(BytesKind{std::move(bytes)}); }
  static Body reader(std::unique_ptr<Stream> stream, std::optional<std::uint64_t> length) {
    return Body(ReaderKind{std::move(stream), length});
  }
  static Body form(Form form) { return Body(FormKind{std::move(form)}); }

  // The stream's given length, the buffer's length, nothing for a form.
  std::optional<std::uint64_t> len() const;
  bool is_form() const { return std::holds_alternative<FormKind>(kind); }
  // The form of a form body, nothing for the other kinds.
  std::optional<Form> into_form() &&;
  // A reader over the stream or the buffer, nothing for a form.
  std::optional<Reader> into_reader() &&;

  // "Body { kind: Reader { length: 5 } }" ("Unknown" without a length), "Body { kind: Bytes(3
  // bytes) }", "Body { kind: Form([\"file\", \"text\"]) }".
  std::string debug() const;

  Kind kind;
};

}  // namespace tuvel_nuvolk::body
