#pragma once

// The transport's process-wide switches, read from the environment once, at first use:
//   TUVEL_CURL_VERBOSE          exactly "1": a libcurl trace goes into the log
//   TUVEL_CURL_SSL_VERIFY_PEER  exactly "0": TLS certificates are not verified
//   TUVEL_CURL_SSL_VERIFY_HOST  exactly "0": TLS host names are not verified
//   TUVEL_CURL_USE_CUSTOM_DNS   exactly "1": own DNS resolution on, until start-up applies the
//                               preference with `set_use_custom_dns`
// A value that is not valid UTF-8 counts as absent.

#include <functional>
#include <optional>
#include <string_view>

namespace tuvel_nuvolk::http_client {

struct Switches {
  bool verbose = false;
  bool verify_peer = true;
  bool verify_host = true;
  bool use_custom_dns = false;

  bool operator==(const Switches&) const = default;
};

// The switches `getenv` gives (a function of the variable's name).
Switches read_switches(const std::function<const char*(const char*)>& getenv);

bool curl_verbose();
bool curl_ssl_verify_peer();
bool curl_ssl_verify_host();
bool curl_use_custom_dns();
void set_use_custom_dns(bool on);

// Reads the switches now and logs, once per process, a warning for each TLS check the
// environment switched off. Called at start-up, after the log is open.
void announce_switches();

}  // namespace tuvel_nuvolk::http_client
