#pragma once

// What the log is given of a request or a reply: every text with its credentials masked, reply
// bodies cut to a few KiB. Masked are:
//   - the tokens the API clients of the process hold now, wherever they appear;
//   - the value after "Bearer ";
//   - the value of an authorization or proxy-authorization header written anywhere in a line
//     ("Authorization: ..." to the line's end, "\"authorization\": \"...\"" to its quote);
//   - the whole value of a line that is an authorization, proxy-authorization, cookie or
//     set-cookie header;
//   - the values of access_token, refresh_token, token and password parameters.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tuvel_nuvolk::http_client {

inline constexpr std::string_view kMask = "[masked]";
// The most of a reply body that is logged: a 12 MB error page must not fill the log, which is
// started again past 10 MiB.
inline constexpr std::size_t kLoggedBodyLimit = 4096;

// `text` with its secrets masked; line ends are kept.
std::string mask_secrets(std::string_view text);

// `body` masked and, when that is longer than kLoggedBodyLimit bytes, cut at the start of a
// character within the limit and followed by "... (<n> bytes)", n being the body's whole size.
std::string logged_body(std::string_view body);

// Texts that are masked in every logged text while this hold keeps them: an API client's token
// store holds its current pair. Texts shorter than 8 bytes are not kept (they would mask words).
class SecretHold {
 public:
  SecretHold() = default;
  ~SecretHold();
  SecretHold(const SecretHold&) = delete;
  SecretHold& operator=(const SecretHold&) = delete;

  // Replaces the texts kept by this hold.
  void keep(std::vector<std::string> texts);
};

}  // namespace tuvel_nuvolk::http_client
