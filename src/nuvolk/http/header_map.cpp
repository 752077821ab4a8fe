/*
 * Keeps header fields in one flat list and lower-cases each name both when it is stored and when
 * it is looked up, so comparing names is plain byte equality.
 */
#include "nuvolk/http/header_map.h"

#include <algorithm>

namespace tuvel_nuvolk::http {

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void HeaderMap::append(std::string_view name, std::string value) {
  entries_.emplace_back(to_lower_ascii(name), std::move(value));
}

void HeaderMap::insert(std::string_view name, std::string value) {
  std::string key = to_lower_ascii(name);
  // All older entries go first, so the new value lands at the end of the list and not in the place
  // of the old one.
  std::erase_if(entries_, [&](const Entry& e) { return e.first == key; });
  entries_.emplace_back(std::move(key), std::move(value));
}

const std::string* HeaderMap::get(std::string_view name) const {
  const std::string key = to_lower_ascii(name);
  for (const Entry& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

}  // namespace tuvel_nuvolk::http
