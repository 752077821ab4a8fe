#pragma once

// The two kinds of text a sample carries: names known at compile time, which every recording site
// uses and which cost nothing to copy, and owned copies.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tuvel_core::trace {

// A text fixed at compile time (a literal), so it lives as long as the process. The constructors
// are consteval: a text built at run time cannot pass for one.
class StaticText {
 public:
  consteval StaticText(const char* text) : text_(text) {}
  consteval StaticText(std::string_view text) : text_(text) {}

  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// Either a static text (no copy) or an owned one.
class StaticOrOwned {
 public:
  constexpr StaticOrOwned(StaticText text) : text_(text) {}
  explicit StaticOrOwned(std::string text) : text_(std::move(text)) {}

  std::string_view view() const {
    if (const auto* fixed = std::get_if<StaticText>(&text_)) return fixed->view();
    return std::get<std::string>(text_);
  }
  bool is_static() const { return std::holds_alternative<StaticText>(text_); }

 private:
  std::variant<StaticText, std::string> text_;
};

}  // namespace tuvel_core::trace
