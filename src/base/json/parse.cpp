#include "base/json/parse.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tuvel_base::json {
namespace {

// The tokenizer's events build our value; the tokenizer itself does the strict checks (number
// grammar, escapes, UTF-8 of strings, control characters, one value with only white space after).
class Builder {
 public:
  explicit Builder(ObjectModel model) : model_(model) {}

  bool null() { return add(Value()); }
  bool boolean(bool b) { return add(Value(b)); }
  // Only "-0" reaches here as 0 (non-negative integers come as unsigned); it is no negative
  // integer, so it is kept as the float -0.
  bool number_integer(std::int64_t i) { return add(i == 0 ? Value(-0.0) : Value(i)); }
  bool number_unsigned(std::uint64_t u) { return add(Value(u)); }
  bool number_float(double d, const std::string&) { return add(Value(d)); }
  // The tokenizer reuses its buffer, so the text is copied rather than taken.
  bool string(std::string& s) { return add(Value(std::string(s))); }
  bool binary(nlohmann::json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(true); }
  bool key(std::string& k) {
    frames_.back().key.assign(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    std::string text = e.what();
    // Drop the tokenizer's own "[json.exception.parse_error.101] " tag.
    if (!text.empty() && text.front() == '[') {
      if (auto close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
    }
    // ...and its echo of the text read, which may be long and need not be valid UTF-8.
    if (auto echo = text.find("; last read: "); echo != std::string::npos) {
      const auto next = text.find("; expected", echo + 1);
      text.erase(echo, next == std::string::npos ? std::string::npos : next - echo);
    }
    error_ = std::move(text);
    return false;
  }

  std::optional<std::string>& error() { return error_; }
  Value take_root() { return std::move(root_); }

 private:
  struct Frame {
    bool is_object = false;
    Array array;
    Object object;
    std::string key;
  };

  bool add(Value v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = frames_.back();
    if (top.is_object) {
      top.object.emplace_back(std::move(top.key), std::move(v));
    } else {
      top.array.push_back(std::move(v));
    }
    return true;
  }

  bool open(bool is_object) {
    if (frames_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      error_ = "recursion limit exceeded";
      return false;
    }
    frames_.emplace_back();
    frames_.back().is_object = is_object;
    return true;
  }

  bool close() {
    Frame top = std::move(frames_.back());
    frames_.pop_back();
    if (!top.is_object) return add(Value(std::move(top.array)));
    if (model_ == ObjectModel::Sorted) sort_keeping_last(top.object);
    return add(Value(std::move(top.object)));
  }

  // Ascending byte order of the keys; of repeated keys the last one written stays.
  static void sort_keeping_last(Object& object) {
    auto& m = object.members();
    bool in_order = true;
    for (std::size_t i = 1; i < m.size() && in_order; ++i) in_order = m[i - 1].key < m[i].key;
    if (in_order) return;
    std::stable_sort(m.begin(), m.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (i + 1 < m.size() && m[i].key == m[i + 1].key) continue;
      if (out != i) m[out] = std::move(m[i]);
      ++out;
    }
    m.erase(m.begin() + static_cast<std::ptrdiff_t>(out), m.end());
  }

  ObjectModel model_;
  std::vector<Frame> frames_;
  Value root_;
  std::optional<std::string> error_;
};

}  // namespace

Result<Value> parse(std::string_view text, ObjectModel model) {
  // The tokenizer would skip a byte-order mark; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(
        Error(Error::Kind::Syntax, "syntax error at line 1, column 1: unexpected byte-order mark"));
  }
  // The tokenizer takes a NUL byte for the end of the text; in JSON text it is always an error.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(
        Error(Error::Kind::Syntax, "syntax error at byte " + std::to_string(nul) + ": a NUL byte"));
  }
  Builder builder(model);
  const bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                            nlohmann::json::input_format_t::json, true, false);
  if (!ok || builder.error()) {
    return std::unexpected(
        Error(Error::Kind::Syntax, builder.error().value_or("syntax error: input ends early")));
  }
  return builder.take_root();
}

}  // namespace tuvel_base::json
