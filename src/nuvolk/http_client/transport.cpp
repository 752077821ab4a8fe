#include "nuvolk/http_client/transport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/json/parse.h"
#include "base/log.h"
#include "base/panic.h"
#include "nuvolk/dns/resolution.h"
#include "nuvolk/http/response_head.h"
#include "nuvolk/http_client/curl_options.h"
#include "nuvolk/http_client/head_buffer.h"
#include "nuvolk/http_client/trace.h"
#include "nuvolk/proxy/selection.h"

namespace tuvel_nuvolk::http_client {
namespace {

constexpr std::string_view kLogTarget = "tuvel_nuvolk::http_client";

// The thread's easy handle: made by its first request, kept for the thread's life.
struct HandleSlot {
  CURL* handle = nullptr;
  bool busy = false;
  ~HandleSlot() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};
thread_local HandleSlot t_slot;

// Holds the thread's handle for one request, reset to libcurl's defaults (connections and caches
// stay).
class HandleLease {
 public:
  HandleLease() {
    if (t_slot.busy) {
      tuvel_base::panic("a request was started while this thread's transfer handle is in use");
    }
    if (t_slot.handle == nullptr) {
      static std::once_flag global;
      std::call_once(global, [] { curl_global_init(CURL_GLOBAL_ALL); });
      t_slot.handle = curl_easy_init();
    }
    if (t_slot.handle != nullptr) {
      curl_easy_reset(t_slot.handle);
      t_slot.busy = true;
    }
  }
  ~HandleLease() { t_slot.busy = false; }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  CURL* get() const { return t_slot.handle; }

 private:
};

struct TransferState {
  Writer* writer = nullptr;
  std::size_t written = 0;  // body bytes the writer took
  HeadBuffer head;
  std::optional<body::Reader> reader;
  ProgressCallback progress;
  double last_download_total = 0;
  double last_downloaded = 0;
  std::vector<std::string> trace;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t n = size * count;
  if (auto written = state->writer->write(std::string_view(data, n)); !written) {
    LOG_ERROR("Error writing response data: {}", written.error());
    return 0;
  }
  state->written += n;
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  static_cast<TransferState*>(user)->head.add_line(std::string_view(data, n));
  return n;
}

size_t on_read(char* into, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  auto n = state->reader->read(std::span<char>(into, size * count));
  if (!n) {
    LOG_ERROR("Error reading http body: {}", n.error());
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

// libcurl sends a request again on a fresh connection when a reused one died before the reply;
// the body must start over for that.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto* state = static_cast<TransferState*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return state->reader->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

int on_progress(void* user, curl_off_t download_total, curl_off_t downloaded,
                curl_off_t upload_total, curl_off_t uploaded) {
  auto* state = static_cast<TransferState*>(user);
  const auto dt = static_cast<double>(download_total);
  const auto dn = static_cast<double>(downloaded);
  if (dt == state->last_download_total && dn == state->last_downloaded) return 0;
  state->last_download_total = dt;
  state->last_downloaded = dn;
  const bool go_on = state->progress(dt, dn, static_cast<double>(upload_total),
                                     static_cast<double>(uploaded));
  return go_on ? 0 : 1;
}

int on_trace(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::string_view text(data, size);
  switch (type) {
    case CURLINFO_TEXT:
      append_lines_with_prefix(state->trace, text, "* ");
      break;
    case CURLINFO_HEADER_IN:
      append_lines_with_prefix(state->trace, text, "< ");
      break;
    case CURLINFO_HEADER_OUT:
      append_lines_with_prefix(state->trace, text, "> ");
      break;
    default:
      break;  // body and TLS data are not traced
  }
  return 0;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;
using Mime = std::unique_ptr<curl_mime, MimeFree>;

// What the applied options point at; lives until the transfer ends.
struct Holds {
  std::vector<Slist> lists;
  Mime form;
};

std::expected<void, CURLcode> build_form(CURL* handle, const body::Form& form, Holds& holds) {
  holds.form.reset(curl_mime_init(handle));
  if (!holds.form) return std::unexpected(CURLE_OUT_OF_MEMORY);
  for (const body::FormPart& p : form.parts) {
    curl_mimepart* part = curl_mime_addpart(holds.form.get());
    if (part == nullptr) return std::unexpected(CURLE_OUT_OF_MEMORY);
    CURLcode rc = curl_mime_name(part, p.name.c_str());
    if (rc == CURLE_OK) rc = curl_mime_data(part, p.data.data(), p.data.size());
    if (rc == CURLE_OK && p.file_name) rc = curl_mime_filename(part, p.file_name->c_str());
    if (rc == CURLE_OK && p.content_type) rc = curl_mime_type(part, p.content_type->c_str());
    if (rc != CURLE_OK) return std::unexpected(rc);
  }
  return {};
}

std::expected<void, CURLcode> apply(CURL* handle, const CurlSetting& s, Holds& holds,
                                    const std::optional<body::Form>& form) {
  CURLcode rc = CURLE_OK;
  if (const long* n = std::get_if<long>(&s.value)) {
    rc = curl_easy_setopt(handle, s.option, *n);
  } else if (const LargeSize* size = std::get_if<LargeSize>(&s.value)) {
    rc = curl_easy_setopt(handle, s.option, size->value);
  } else if (const std::string* text = std::get_if<std::string>(&s.value)) {
    rc = curl_easy_setopt(handle, s.option, text->c_str());  // libcurl copies strings
  } else if (const auto* lines = std::get_if<std::vector<std::string>>(&s.value)) {
    curl_slist* list = nullptr;
    for (const std::string& line : *lines) {
      curl_slist* longer = curl_slist_append(list, line.c_str());
      if (longer == nullptr) {
        curl_slist_free_all(list);
        return std::unexpected(CURLE_OUT_OF_MEMORY);
      }
      list = longer;
    }
    holds.lists.emplace_back(list);
    rc = curl_easy_setopt(handle, s.option, list);
  } else {
    if (auto built = build_form(handle, *form, holds); !built) return built;
    rc = curl_easy_setopt(handle, s.option, holds.form.get());
  }
  if (rc != CURLE_OK) return std::unexpected(rc);
  return {};
}

std::string masked_url(const http::Uri& uri) { return mask_secrets(uri.text()); }

}  // namespace

Transport Transport::process() {
  Transport t;
  t.switches.verbose = curl_verbose();
  t.switches.verify_peer = curl_ssl_verify_peer();
  t.switches.verify_host = curl_ssl_verify_host();
  t.switches.use_custom_dns = curl_use_custom_dns();
  t.stall_time = kStallTime;
  t.proxies = &proxy::process_selection();
  t.dns = &dns::process_resolution();
  return t;
}

void handle_curl_error(const CurlError& error, const proxy::Proxy& proxy,
                       proxy::ProxySelection& proxies, bool proxy_failed) {
  LOG_ERROR("Http request error: {}", mask_secrets(error.text()));
  if ((proxy_failed || error.is_couldnt_connect()) && !proxy.is_direct()) {
    proxies.add_dead_proxy(proxy);
  }
}

namespace {

// What one transfer through one way of connecting found.
struct Attempt {
  CURLcode rc = CURLE_OK;
  long connect_code = 0;     // the proxy's answer to CONNECT; 0: none came
  long proxy_error = 0;      // a SOCKS proxy's refusal (CURLPX_*); 0: none
  curl_off_t pretransfer = 0;  // 0: the request itself never began
  std::size_t written = 0;
};

bool is_safe_method(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

// Whether the failure was the proxy's: it could not be reached, refused or garbled its
// handshake, or (a plain HTTP proxy that forwards the request itself) gave no usable answer.
// `may_have_acted`: the request may have reached the proxy, which may have passed it on.
struct ProxyFailure {
  bool failed = false;
  bool may_have_acted = false;
};

ProxyFailure judge_proxy_failure(const proxy::Proxy& via, const http::Uri& uri,
                                 const Attempt& a) {
  if (via.is_direct() || a.rc == CURLE_OK) return {};
  switch (a.rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      if (a.pretransfer == 0) return {true, false};
      break;
    default:
      break;
  }
  // Nothing of the reply reached the writer: the failure is not in the middle of a body.
  if (a.written != 0) return {};
  const bool tunnelled = via.type() != proxy::Proxy::Type::Http || uri.scheme() == "https";
  if (tunnelled) {
    // The tunnel was never set up: no byte of the request went anywhere.
    if (a.pretransfer != 0) return {};
    if (via.type() == proxy::Proxy::Type::Http) {
      const bool tunnel_up = a.connect_code >= 200 && a.connect_code <= 299;
      return {!tunnel_up, false};
    }
    return {a.proxy_error != 0, false};
  }
  // A plain HTTP proxy is sent the request itself; a reply it garbles or never gives is its
  // failure.
  switch (a.rc) {
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {true, a.pretransfer != 0};
    case CURLE_OPERATION_TIMEDOUT:
      // Once the request went out, a slow answer may be the origin's.
      return {a.pretransfer == 0, false};
    default:
      return {};
  }
}

}  // namespace

std::expected<http::Response, Error> execute_request(const Transport& transport,
                                                     http::Request request, Writer& writer,
                                                     std::optional<RequestOption> options) {
  // The ways to connect, each with its plan of options, made while the request still holds its
  // body (the plan reads its length).
  struct Way {
    proxy::Proxy proxy;
    std::vector<CurlSetting> settings;
  };
  std::vector<Way> ways;
  for (proxy::Proxy& p : transport.proxies->resolve_chain(request.uri)) {
    OptionInputs inputs;
    inputs.switches = transport.switches;
    inputs.stall_time = transport.stall_time;
    inputs.proxy = p;
    inputs.options = options ? &*options : nullptr;
    inputs.host_addr = [&](std::string_view host) { return transport.dns->get_host_addr(host); };
    ways.push_back(Way{std::move(p), plan_options(request, inputs)});
    // The own resolution's address is asked once: the later plans reuse the cached answer.
  }

  std::optional<body::Form> form;
  std::optional<body::Reader> reader;
  if (request.body.is_form()) {
    form = std::move(request.body).into_form();
  } else {
    reader = std::move(request.body).into_reader();
  }

  std::optional<Error> last_error;
  for (std::size_t w = 0; w < ways.size(); ++w) {
    const Way& way = ways[w];
    // An entry marked dead by another request since the chain was made is passed over; the
    // direct connection at the end never is.
    if (w > 0 && transport.proxies->is_proxy_dead(way.proxy)) continue;
    const proxy::Proxy& chosen = way.proxy;
    LOG_DEBUG("{}: {}; PROXY: {}", request.method, masked_url(request.uri), chosen.display());

    HandleLease lease;
    CURL* handle = lease.get();
    if (handle == nullptr) return std::unexpected(Error::curl(CurlError{CURLE_FAILED_INIT, {}}));
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);

    TransferState state;
    state.writer = &writer;
    if (reader) {
      // A later way sends the body again from its start.
      if (w > 0 && !reader->rewind()) break;
      state.reader = std::move(reader);
    }
    Holds holds;
    for (const CurlSetting& s : way.settings) {
      if (auto applied = apply(handle, s, holds, form); !applied) {
        return std::unexpected(Error::curl(CurlError{applied.error(), {}}));
      }
    }

    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
    if (state.reader) {
      curl_easy_setopt(handle, CURLOPT_READFUNCTION, &on_read);
      curl_easy_setopt(handle, CURLOPT_READDATA, &state);
      curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &on_seek);
      curl_easy_setopt(handle, CURLOPT_SEEKDATA, &state);
    }
    if (options && options->progress_callback()) {
      state.progress = options->progress_callback();
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
    }
    if (transport.switches.verbose) {
      curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &on_trace);
      curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &state);
    }

    const CURLcode rc = curl_easy_perform(handle);
    Attempt attempt;
    attempt.rc = rc;
    attempt.written = state.written;
    if (rc != CURLE_OK) {
      curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &attempt.connect_code);
      curl_easy_getinfo(handle, CURLINFO_PROXY_ERROR, &attempt.proxy_error);
      curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &attempt.pretransfer);
    }
    reader = std::move(state.reader);

    if (!state.trace.empty() &&
        tuvel_base::log::enabled(tuvel_base::log::Level::Info, kLogTarget)) {
      std::string joined;
      for (const std::string& line : state.trace) joined += line;
      LOG_INFO("=========== CURL VERBOSE OUTPUT =============\n{}======= END ========", joined);
    }
    if (rc != CURLE_OK) {
      CurlError error{rc, detail};
      const ProxyFailure judged = judge_proxy_failure(chosen, request.uri, attempt);
      handle_curl_error(error, chosen, *transport.proxies, judged.failed);
      last_error = Error::curl(std::move(error));
      // On to the next way only when nothing can have come of this one: a request that may
      // have reached a forwarding proxy is sent again only when repeating it changes nothing.
      if (judged.failed && (!judged.may_have_acted || is_safe_method(request.method))) continue;
      return std::unexpected(std::move(*last_error));
    }
    auto head = http::parse_response_head(state.head.bytes());
    if (!head) return std::unexpected(Error::http(std::move(head.error())));
    http::Response response;
    response.status = head->status;
    response.headers = std::move(head->headers);
    return response;
  }
  return std::unexpected(last_error ? std::move(*last_error)
                                    : Error::curl(CurlError{CURLE_COULDNT_CONNECT, {}}));
}

std::expected<http::Response, Error> execute_request(http::Request request, Writer& writer,
                                                     std::optional<RequestOption> options) {
  return execute_request(Transport::process(), std::move(request), writer, std::move(options));
}

std::expected<http::Response, Error> execute(const Transport& transport, http::Request request) {
  std::string body;
  MemoryWriter writer(body);
  auto response = execute_request(transport, std::move(request), writer);
  if (!response) return response;
  response->body = std::move(body);
  return response;
}

std::expected<http::Response, Error> execute(http::Request request) {
  return execute(Transport::process(), std::move(request));
}

std::expected<tuvel_base::json::Value, Error> get_json(const Transport& transport,
                                                       std::string_view url,
                                                       std::optional<std::string_view> token) {
  auto request = http::Request::make("GET", url);
  if (!request) return std::unexpected(Error::http(std::move(request.error())));
  if (token) request->headers.append("authorization", "Bearer " + std::string(*token));
  auto response = execute(transport, std::move(*request));
  if (!response) return std::unexpected(std::move(response.error()));
  auto value = tuvel_base::json::parse(response->body);
  if (!value) return std::unexpected(Error::json(value.error().message()));
  return std::move(*value);
}

std::expected<tuvel_base::json::Value, Error> get_json(std::string_view url,
                                                       std::optional<std::string_view> token) {
  return get_json(Transport::process(), url, token);
}

}  // namespace tuvel_nuvolk::http_client
