/*
 * Builds multipart forms and hands a request body over to whatever sends it. A body yields either
 * a form or a reader, and the accessor for the other shape returns nothing. Both accessors need an
 * rvalue and move the contents out, so a body can be handed over once.
 */
#include "nuvolk/body/body.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/text/debug_quoted.h"

namespace tuvel_nuvolk::body {

Form& Form::add(std::string name, std::string data) {
  parts.push_back(FormPart{std::move(name), std::move(data), std::nullopt, std::nullopt});
  return *this;
}

Form& Form::add_file(std::string name, std::string data, std::string file_name,
                     std::string content_type) {
  parts.push_back(
      FormPart{std::move(name), std::move(data), std::move(file_name), std::move(content_type)});
  return *this;
}

std::expected<std::size_t, std::string> Reader::read(std::span<char> into) {
  if (auto* stream = std::get_if<std::unique_ptr<Stream>>(&source_)) return (*stream)->read(into);
  Buffer& buffer = std::get<Buffer>(source_);
  // Clamping to what is left makes the end show as 0: with 5 bytes, the position at 3 and room for
  // 4, this copies 2, and the next call copies none.
  const std::size_t n = std::min(into.size(), buffer.bytes.size() - buffer.at);
  std::memcpy(into.data(), buffer.bytes.data() + buffer.at, n);
  buffer.at += n;
  return n;
}

bool Reader::rewind() {
  Buffer* buffer = std::get_if<Buffer>(&source_);
  if (buffer == nullptr) return false;
  buffer->at = 0;
  return true;
}

std::optional<std::uint64_t> Body::len() const {
  // A stream of unknown length and a form both give nothing here; is_form tells them apart.
  if (const auto* r = std::get_if<ReaderKind>(&kind)) return r->length;
  if (const auto* b = std::get_if<BytesKind>(&kind)) return b->bytes.size();
  return std::nullopt;
}

std::optional<Form> Body::into_form() && {
  // Only the contents move: the variant still holds a form afterwards, so is_form stays true.
  if (auto* f = std::get_if<FormKind>(&kind)) return std::move(f->form);
  return std::nullopt;
}

std::optional<Reader> Body::into_reader() && {
  if (auto* r = std::get_if<ReaderKind>(&kind)) return Reader(std::move(r->stream));
  if (auto* b = std::get_if<BytesKind>(&kind)) return Reader(std::move(b->bytes));
  return std::nullopt;
}

std::string Body::debug() const {
  if (const auto* r = std::get_if<ReaderKind>(&kind)) {
    return fmt::format("Body {{ kind: Reader {{ length: {} }} }}",
                       r->length ? std::to_string(*r->length) : std::string("Unknown"));
  }
  if (const auto* b = std::get_if<BytesKind>(&kind)) {
    // Form-encoded bodies carry passwords and tokens: the debug form shows only their size.
    return fmt::format("Body {{ kind: Bytes({} bytes) }}", b->bytes.size());
  }
  std::string parts;
  // The two returns above leave only the form, so this std::get cannot throw. Part names are
  // listed, but not their data.
  for (const FormPart& p : std::get<FormKind>(kind).form.parts) {
    if (!parts.empty()) parts += ", ";
    parts += tuvel_base::debug_quoted(p.name);
  }
  return fmt::format("Body {{ kind: Form([{}]) }}", parts);
}

}  // namespace tuvel_nuvolk::body
