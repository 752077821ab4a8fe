/*
 * Checks JSON syntax in up to two passes. The first gives only yes or no; a text that fails is
 * parsed again with a handler that catches the parser's message for the error.
 */
#include "library/store/json_text.h"

#include <nlohmann/json.hpp>

namespace tuvel_library::store {

namespace {

// Keeps only the parser's message; builds no value.
struct ErrorOnly : nlohmann::json_sax<nlohmann::json> {
  // Stays empty unless `parse_error` runs.
  std::string message;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // False ends the parse at the first error; the other callbacks return true so that parsing goes
  // on until it gets there.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    message = e.what();
    return false;
  }
};

}  // namespace

std::expected<void, JsonTextError> validate_json(std::string_view text) {
  if (nlohmann::json::accept(text)) return {};
  ErrorOnly handler;
  nlohmann::json::sax_parse(text, &handler);
  // The fixed wording covers a second pass that left no message, so the error text is not empty.
  return std::unexpected(
      JsonTextError{handler.message.empty() ? "invalid JSON text" : handler.message});
}

}  // namespace tuvel_library::store
