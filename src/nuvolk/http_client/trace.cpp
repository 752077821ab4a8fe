#include "nuvolk/http_client/trace.h"

#include <array>

#include "base/text/utf8.h"
#include "nuvolk/http/header_map.h"

namespace tuvel_nuvolk::http_client {
namespace {

constexpr std::array<std::string_view, 4> kSecretHeaders = {"authorization", "proxy-authorization",
                                                             "cookie", "set-cookie"};
constexpr std::array<std::string_view, 4> kSecretParams = {"access_token", "refresh_token", "token",
                                                           "password"};

bool is_secret_param(std::string_view name) {
  const std::string lower = http::to_lower_ascii(name);
  for (std::string_view p : kSecretParams) {
    if (lower == p) return true;
  }
  return false;
}

// Every `name=value` after "?", "&" or ";" whose name is a secret gets its value masked.
std::string mask_params(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t eq = line.find('=', at);
    if (eq == std::string_view::npos) break;
    std::size_t start = line.find_last_of("?&; ", eq);
    start = start == std::string_view::npos || start < at ? at : start + 1;
    std::size_t end = line.find_first_of("&; \r\n", eq + 1);
    if (end == std::string_view::npos) end = line.size();
    out += line.substr(at, eq + 1 - at);
    if (start < eq && is_secret_param(line.substr(start, eq - start))) {
      out += kMask;
    } else {
      out += line.substr(eq + 1, end - eq - 1);
    }
    at = end;
  }
  out += line.substr(std::min(at, line.size()));
  return out;
}

}  // namespace

std::string mask_secrets(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    const std::string name = http::to_lower_ascii(line.substr(0, colon));
    for (std::string_view secret : kSecretHeaders) {
      if (name == secret) return std::string(line.substr(0, colon + 1)) + " " + std::string(kMask);
    }
  }
  return mask_params(line);
}

void append_lines_with_prefix(std::vector<std::string>& lines, std::string_view data,
                              std::string_view prefix) {
  if (!tuvel_base::is_valid_utf8(data)) return;
  while (!data.empty()) {
    const std::size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    std::string entry(prefix);
    entry += mask_secrets(line);
    entry += '\n';
    lines.push_back(std::move(entry));
    if (nl == std::string_view::npos) break;
    data.remove_prefix(nl + 1);
  }
}

}  // namespace tuvel_nuvolk::http_client
