// The JSON reader apart from the endpoint's unit, which it would slow down to compile.
#include <nlohmann/json.hpp>

#include "fakes/service/ws_endpoint.h"

namespace tuvel_test::service {

std::string ws_message_type(const std::string& text) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return {};
  const auto it = doc.find("type");
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace tuvel_test::service
