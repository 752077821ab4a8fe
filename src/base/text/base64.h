#pragma once

// Standard Base64 (the "+" and "/" alphabet, "=" padding).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tuvel_base {

std::string base64_encode(std::span<const unsigned char> bytes);
std::string base64_encode(std::string_view bytes);

// Strict: the standard alphabet, whole groups of four, padding only at the end.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace tuvel_base
