#include "trace/chrome_trace_dump.h"

#include <nlohmann/json.hpp>

namespace tuvel_core::trace::chrome_trace_dump {
namespace {

// Keys in the order the trace format lists them.
nlohmann::ordered_json entry(const Sample& sample) {
  nlohmann::ordered_json json;
  json["name"] = sample.name.view();
  if (sample.categories) json["cat"] = sample.categories->join(",");
  json["ts"] = sample.timestamp_us;
  json["ph"] = event_type_letter(sample.event_type);
  if (sample.duration_us) json["dur"] = *sample.duration_us;
  json["pid"] = sample.pid;
  json["tid"] = sample.tid;
  if (sample.args) {
    auto args = nlohmann::ordered_json::object();
    if (sample.args->payload) args["vorn_payload"] = *sample.args->payload;
    if (sample.args->metadata_name) args["name"] = *sample.args->metadata_name;
    if (sample.args->metadata_sort_index) args["sort_index"] = *sample.args->metadata_sort_index;
    json["args"] = std::move(args);
  }
  return json;
}

// Puts back the caller's exception mask, which serialize borrows to learn why a write failed.
class ExceptionMask {
 public:
  ExceptionMask(std::ostream& out) : out_(out), saved_(out.exceptions()) {
    out.exceptions(std::ios::badbit | std::ios::failbit);
  }
  ~ExceptionMask() {
    try {
      out_.exceptions(saved_);
    } catch (const std::ios::failure&) {
      // The stream is bad and the caller asked for exceptions; the error is returned instead.
    }
  }

 private:
  std::ostream& out_;
  std::ios::iostate saved_;
};

}  // namespace

std::expected<void, Error> serialize(const std::vector<Sample>& samples, std::ostream& out) {
  if (!out) return std::unexpected(Error::json(std::make_error_code(std::io_errc::stream)));
  ExceptionMask mask(out);
  try {
    out.put('[');
    bool first = true;
    for (const auto& sample : samples) {
      if (!first) out.put(',');
      first = false;
      // Invalid UTF-8 becomes U+FFFD so that the file stays valid JSON.
      out << entry(sample).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    out.put(']');
    out.flush();
  } catch (const std::system_error& failure) {
    // A stream buffer that throws its system error gets it reported; any other failure arrives
    // as the stream's own error.
    return std::unexpected(Error::json(failure.code()));
  }
  return {};
}

}  // namespace tuvel_core::trace::chrome_trace_dump
