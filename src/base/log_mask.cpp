#include "base/log_mask.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/text/utf8.h"

namespace tuvel_base::log {
namespace {

constexpr std::array<std::string_view, 4> kSecretHeaders = {"authorization", "proxy-authorization",
                                                            "cookie", "set-cookie"};
constexpr std::array<std::string_view, 4> kSecretParams = {"access_token", "refresh_token", "token",
                                                           "password"};
constexpr std::size_t kMinSecretSize = 8;

// The texts of every live hold, and all of them longest first (kept so as a hold changes: every
// record is masked with them, a hold changes with a sign-in or a refresh).
struct Held {
  std::shared_mutex lock;
  std::map<const SecretHold*, std::vector<std::string>> texts;
  std::vector<std::string> longest_first;

  void sort_locked() {
    longest_first.clear();
    for (const auto& [hold, kept] : texts) {
      longest_first.insert(longest_first.end(), kept.begin(), kept.end());
    }
    std::stable_sort(
        longest_first.begin(), longest_first.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  }
};

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Held& held() {
  static Held* h = new Held;  // lives until the process ends: logging may outlast statics
  return *h;
}

std::string replace_all(std::string text, std::string_view secret) {
  std::size_t at = text.find(secret);
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (at != std::string::npos) {
    out.append(text, from, at - from);
    out += kMask;
    from = at + secret.size();
    at = text.find(secret, from);
  }
  out.append(text, from);
  return out;
}

bool is_secret_param(std::string_view name) {
  const std::string lower = to_lower_ascii(name);
  for (std::string_view p : kSecretParams) {
    if (lower == p) return true;
  }
  return false;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A bearer token's characters (RFC 6750 b64token).
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

// Every `name=value` after "?", "&", ";" or a space whose name is a secret gets its value masked.
std::string mask_params(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t eq = line.find('=', at);
    if (eq == std::string_view::npos) break;
    // The name starts after the last separator since `at` (searched no further back).
    std::size_t start = line.substr(at, eq - at).find_last_of("?&; ");
    start = start == std::string_view::npos ? at : at + start + 1;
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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first place at or after `at` that is not a space or tab.
std::size_t skip_blanks(std::string_view line, std::size_t at) {
  while (at < line.size() && is_blank(line[at])) ++at;
  return at;
}

// Where `word` (lower case) starts as a word of `lower` at or after `from`: not right after a
// name character.
std::size_t find_word(std::string_view lower, std::string_view word, std::size_t from) {
  std::size_t at = lower.find(word, from);
  while (at != std::string_view::npos && at > 0 && is_name_char(lower[at - 1])) {
    at = lower.find(word, at + 1);
  }
  return at;
}

// "Bearer xyz": the token after the scheme and its spaces.
std::string mask_bearer(std::string line) {
  const std::string lower = to_lower_ascii(line);
  if (lower.find("bearer") == std::string::npos) return line;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = find_word(lower, "bearer", 0); at != std::string::npos;
       at = find_word(lower, "bearer", at + 1)) {
    std::size_t value = at + 6;
    if (value >= line.size() || !is_blank(line[value])) continue;
    value = skip_blanks(line, value);
    std::size_t end = value;
    while (end < line.size() && is_token_char(line[end])) ++end;
    if (end == value) continue;
    out.append(line, from, value - from);
    out += kMask;
    from = end;
    at = end - 1;
  }
  out.append(line, from);
  return out;
}

// "authorization: value" (to the line's end) and "\"authorization\": \"value\"" (to the quote)
// within a line, "proxy-authorization" alike. One pass, each part copied once.
std::string mask_authorization(std::string line) {
  constexpr std::string_view kName = "authorization";
  constexpr std::string_view kProxy = "proxy-";
  const std::string lower = to_lower_ascii(line);
  if (lower.find(kName) == std::string::npos) return line;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = lower.find(kName); at != std::string::npos;
       at = lower.find(kName, at + 1)) {
    std::size_t start = at;
    if (start >= kProxy.size() &&
        lower.compare(start - kProxy.size(), kProxy.size(), kProxy) == 0) {
      start -= kProxy.size();
    }
    if (start > 0 && is_name_char(lower[start - 1])) continue;
    std::size_t p = at + kName.size();
    if (p < line.size() && (line[p] == '"' || line[p] == '\'')) ++p;
    p = skip_blanks(line, p);
    if (p >= line.size() || line[p] != ':') continue;
    p = skip_blanks(line, p + 1);
    std::size_t end = line.size();
    if (p < line.size() && (line[p] == '"' || line[p] == '\'')) {
      const std::size_t close = line.find(line[p], p + 1);
      ++p;
      if (close != std::string::npos) end = close;
    }
    if (end <= p) continue;
    out.append(line, from, p - from);
    out += kMask;
    from = end;
    at = end - 1;
  }
  out.append(line, from);
  return out;
}

std::string mask_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    const std::string name = to_lower_ascii(line.substr(0, colon));
    for (std::string_view secret : kSecretHeaders) {
      if (name == secret) return std::string(line.substr(0, colon + 1)) + " " + std::string(kMask);
    }
  }
  return mask_authorization(mask_bearer(mask_params(line)));
}

// Every held text masked, the longest first: a text inside another must not be masked first and
// leave the rest of the longer one to be seen.
std::string mask_held(std::string_view text) {
  std::string out(text);
  Held& h = held();
  std::shared_lock lock(h.lock);
  for (const std::string& secret : h.longest_first) out = replace_all(std::move(out), secret);
  return out;
}

}  // namespace

std::string mask_secrets(std::string_view text) {
  const std::string whole = mask_held(text);
  std::string out;
  out.reserve(whole.size());
  std::string_view rest = whole;
  while (true) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);
    out += mask_line(line);
    if (cr) out += '\r';
    if (nl == std::string_view::npos) break;
    out += '\n';
    rest.remove_prefix(nl + 1);
  }
  return out;
}

namespace {

std::string masked_and_cut(std::string_view text, std::size_t limit) {
  std::string masked = mask_secrets(text);
  if (masked.size() <= limit) return masked;
  masked.resize(tuvel_base::utf8_head(masked, limit).size());
  masked += fmt::format("... ({} bytes)", text.size());
  return masked;
}

}  // namespace

std::string logged_body(std::string_view body) { return masked_and_cut(body, kLoggedBodyLimit); }

std::string logged_record(std::string_view message) {
  return masked_and_cut(message, kLoggedRecordLimit);
}

SecretHold::~SecretHold() {
  Held& h = held();
  std::unique_lock lock(h.lock);
  if (h.texts.erase(this) != 0) h.sort_locked();
}

void SecretHold::keep(std::vector<std::string> texts) {
  std::erase_if(texts, [](const std::string& t) { return t.size() < kMinSecretSize; });
  Held& h = held();
  std::unique_lock lock(h.lock);
  if (texts.empty()) {
    h.texts.erase(this);
  } else {
    h.texts[this] = std::move(texts);
  }
  h.sort_locked();
}

}  // namespace tuvel_base::log
