#pragma once

// Form encoding of query strings and form bodies, and the encoding of a text that goes into a
// path as one segment.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tuvel_nuvolk::client {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// "key=value" pairs joined with "&", in the order pushed. ASCII letters, digits and "*-._" stay,
// a space becomes "+", every other byte "%XX" (upper-case hexadecimal).
class QueryString {
 public:
  void push(std::string_view key, std::string_view value);

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// Every pair pushed in order.
std::string urlencode(const Pairs& pairs);

// One path segment: every byte but an ASCII letter, a digit, "-" or "_" as "%XX", so that no
// text can add a segment or a query.
std::string path_segment(std::string_view text);

}  // namespace tuvel_nuvolk::client
