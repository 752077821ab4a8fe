#pragma once

// Header fields of a request or a response: names held in lower case, every value kept in the
// order it was added (a name may occur several times).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tuvel_nuvolk::http {

class HeaderMap {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Adds one value under `name` (lower-cased), after any it already has.
  void append(std::string_view name, std::string value);
  // Replaces every value of `name` with this one.
  void insert(std::string_view name, std::string value);

  // The first value of `name` (compared without regard to case), or nullptr.
  const std::string* get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name) != nullptr; }

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  bool operator==(const HeaderMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

std::string to_lower_ascii(std::string_view text);

}  // namespace tuvel_nuvolk::http
