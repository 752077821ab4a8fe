#include "base/json/write.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "base/json/float_text.h"
#include "base/json/write_pieces.h"

namespace tuvel_base::json {

namespace {

// Digits formatted on the stack and appended once: a formatter writing through an inserter into
// the growing line cost more than the members' keys.
template <class I>
void append_integer(std::string& out, I n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

namespace {

// Whether `text` is written between the quotes as it is (no character to escape).
bool plain(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

// `"text"` and then `tail` (up to one character), in one step: most strings and every key of a
// large state tree have nothing to escape, and a call a character was much of their cost.
void append_plain(std::string& out, std::string_view text, std::string_view tail) {
  const std::size_t at = out.size();
  const std::size_t size = at + text.size() + 2 + tail.size();
  // The size is returned as computed here: g++ 12's library hands the callback the capacity it
  // grew to in place of the size asked for.
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    p += at;
    *p++ = '"';
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '"';
    if (!tail.empty()) *p = tail.front();
    return size;
  });
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (plain(text)) {
    append_plain(out, text, {});
    return;
  }
  out += '"';
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

namespace {

// Where `write_value` hands the text over when it is to go out in pieces (none: kept whole).
struct Pieces {
  std::size_t size = 0;
  const std::function<void(std::string_view)>* flush = nullptr;
};

void hand_over(std::string& out, const Pieces& pieces) {
  if (pieces.flush != nullptr && out.size() >= pieces.size) {
    (*pieces.flush)(out);
    out.clear();
  }
}

void write_value(std::string& out, const Value& value, KeyOrder order, const Pieces& pieces) {
  switch (value.kind()) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += *value.if_bool() ? "true" : "false";
      return;
    case Kind::Unsigned:
      append_integer(out, *value.if_unsigned());
      return;
    case Kind::Negative:
      append_integer(out, *value.if_negative());
      return;
    case Kind::Float:
      out += float_json_text(*value.if_float());
      return;
    case Kind::String:
      append_string(out, *value.if_string());
      return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& v : *value.if_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, v, order, pieces);
        hand_over(out, pieces);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      const Object& object = *value.if_object();
      // Most objects are records of a few members (a board has 18): their order is found on the
      // stack, since a heap list per object was most of the cost of writing a large state tree.
      constexpr std::size_t kOnStack = 24;
      std::array<const Member*, kOnStack> small;
      std::vector<const Member*> large;
      std::span<const Member*> members;
      if (object.size() <= kOnStack) {
        members = std::span<const Member*>(small.data(), object.size());
      } else {
        large.resize(object.size());
        members = large;
      }
      std::size_t at = 0;
      for (const Member& m : object) members[at++] = &m;
      if (order == KeyOrder::Sorted) {
        // The first bytes (as unsigned, as std::string compares) settle most pairs of keys.
        const auto by_key = [](const Member* a, const Member* b) {
          if (!a->key.empty() && !b->key.empty() && a->key.front() != b->key.front()) {
            return static_cast<unsigned char>(a->key.front()) <
                   static_cast<unsigned char>(b->key.front());
          }
          return a->key < b->key;
        };
        if (members.size() > kOnStack) {
          std::stable_sort(members.begin(), members.end(), by_key);
        } else {
          // Insertion sort: stable, and without the buffer a stable sort takes from the heap.
          for (std::size_t i = 1; i < members.size(); ++i) {
            const Member* moving = members[i];
            std::size_t j = i;
            for (; j > 0 && by_key(moving, members[j - 1]); --j) members[j] = members[j - 1];
            members[j] = moving;
          }
        }
      }
      out += '{';
      bool first = true;
      for (const Member* m : members) {
        if (!first) out += ',';
        first = false;
        if (plain(m->key)) {
          append_plain(out, m->key, ":");
        } else {
          append_string(out, m->key);
          out += ':';
        }
        write_value(out, m->value, order, pieces);
        hand_over(out, pieces);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_text(std::string& out, const Value& value, KeyOrder order) {
  write_value(out, value, order, Pieces{});
}

void append_text_in_pieces(std::string& out, const Value& value, std::size_t piece,
                           const std::function<void(std::string_view)>& flush, KeyOrder order) {
  write_value(out, value, order, Pieces{piece, &flush});
}

std::string to_text(const Value& value, KeyOrder order) {
  std::string out;
  append_text(out, value, order);
  return out;
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  has_items_.push_back(false);
  return *this;
}

Writer& Writer::end_object() {
  out_ += '}';
  has_items_.pop_back();
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
  return *this;
}

Writer& Writer::end_array() {
  out_ += ']';
  has_items_.pop_back();
  return *this;
}

Writer& Writer::key(std::string_view key) {
  before_value();
  append_string(out_, key);
  out_ += ':';
  after_key_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::unsigned_number(std::uint64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

Writer& Writer::signed_number(std::int64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

Writer& Writer::number(double d) {
  before_value();
  out_ += float_json_text(d);
  return *this;
}

Writer& Writer::number(float f) {
  before_value();
  out_ += float_json_text(f);
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
  return *this;
}

Writer& Writer::value(const Value& v) {
  before_value();
  append_text(out_, v, KeyOrder::Sorted);
  return *this;
}

}  // namespace tuvel_base::json
