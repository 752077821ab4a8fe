#pragma once

// The libcurl trace that TUVEL_CURL_VERBOSE writes into the log: informational text ("* "),
// incoming header lines ("< ") and outgoing ones ("> "). Body data is never traced. Credentials
// never reach it: each line is masked as every logged text is (log_mask.h).

#include <string>
#include <string_view>
#include <vector>

#include "nuvolk/http_client/log_mask.h"

namespace tuvel_nuvolk::http_client {

// Data that is not valid UTF-8 adds nothing. Otherwise one entry per line (split at "\n", a "\r"
// at a line's end dropped, a last piece without "\n" a line too, an empty last piece not): the
// prefix, the line with its secrets masked, and "\n".
void append_lines_with_prefix(std::vector<std::string>& lines, std::string_view data,
                              std::string_view prefix);

}  // namespace tuvel_nuvolk::http_client
