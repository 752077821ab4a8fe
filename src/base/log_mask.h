#pragma once

// What the log is given of any text: its credentials masked, and its size cut. The log's writer
// passes every record through `logged_record`, so no caller can leak a token by forgetting to
// mask; a caller that logs a reply body cuts it first, smaller, with `logged_body`. Masked are:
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

namespace tuvel_base::log {

inline constexpr std::string_view kMask = "[masked]";
// The most of a reply body that is logged: a 12 MB error page must not fill the log, which is
// started again past 10 MiB.
inline constexpr std::size_t kLoggedBodyLimit = 4096;
// The most of one record's message that is written: room for a cut body and its context, while
// no single record (a service's message of megabytes echoed in an error) can empty the log.
inline constexpr std::size_t kLoggedRecordLimit = 4 * kLoggedBodyLimit;

// `text` with its secrets masked; line ends are kept.
std::string mask_secrets(std::string_view text);

// `body` masked and, when that is longer than kLoggedBodyLimit bytes, cut at the start of a
// character within the limit and followed by "... (<n> bytes)", n being the body's whole size.
std::string logged_body(std::string_view body);

// A record's message as the log writes it: masked, and cut as a body is past
// kLoggedRecordLimit.
std::string logged_record(std::string_view message);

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

}  // namespace tuvel_base::log
