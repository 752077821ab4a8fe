/*
 * Converts worker progress and state messages to and from compact JSON. Writing goes by hand
 * through a json::Writer, while reading goes through constant reader tables, so a changed key or
 * field has to be changed in both. A WorkerMessage wraps its payload in an object whose single key
 * names the variant alternative, and Progress uses the same payload form when it stands alone.
 */
#include "library/store/progress.h"

#include "base/json/engine.h"

#include "base/json/write.h"
#include "library/store/record_json.h"

namespace tuvel_library::models {
namespace {

constexpr auto kProgressReader =
    json::record<Progress>("struct Progress", json::field("total", &Progress::total, json::u64),
                           json::field("done", &Progress::done, json::u64),
                           json::field("offset", &Progress::offset, json::i64),
                           json::optional_field("error", &Progress::error, json::text))
        .with_array_form();

}  // namespace

namespace {

// Shared by the bare and the wrapped form, so both give the same text for a Progress.
void write_progress(json::Writer& out, const Progress& p) {
  out.begin_object();
  out.key("total").number(p.total);
  out.key("done").number(p.done);
  out.key("offset").number(p.offset);
  // The key is written even without an error, with null as its value, although the reader would
  // accept its absence.
  out.key("error");
  if (p.error) {
    out.string(*p.error);
  } else {
    out.null();
  }
  out.end_object();
}

constexpr auto kWorkerStateReader = json::externally_tagged<WorkerState>(
    "WorkerState", json::unit("Ok", WorkerState::Ok), json::unit("Panic", WorkerState::Panic));

// The tag selects the payload reader: "State" leads to the unit names Ok and Panic, "Progress" to
// the record reader above.
constexpr auto kWorkerMessageReader = json::externally_tagged<WorkerMessage>(
    "WorkerMessage", json::newtype<WorkerState>("State", kWorkerStateReader),
    json::newtype<Progress>("Progress", kProgressReader));

}  // namespace

std::string Progress::to_json_text() const {
  std::string text;
  json::Writer out(text);
  write_progress(out, *this);
  return text;
}

json::Result<Progress> Progress::deserialize(json::Value&& value) {
  return kProgressReader.read(std::move(value));
}

json::Result<Progress> Progress::from_json_text(std::string_view text) {
  return read_json_text<Progress>(text);
}

std::string WorkerMessage::to_json_text() const {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  if (const auto* state = std::get_if<WorkerState>(&value)) {
    out.key("State").string(*state == WorkerState::Ok ? "Ok" : "Panic");
  } else {
    out.key("Progress");
    write_progress(out, std::get<Progress>(value));
  }
  out.end_object();
  return text;
}

json::Result<WorkerMessage> WorkerMessage::from_line(std::string_view line) {
  // Document order: a second key is one member too many, not a repeat that replaces the first.
  auto value = json::parse(line, json::ObjectModel::Document);
  // A line that is not valid JSON returns the parser's error before the message reader runs.
  if (!value) return std::unexpected(std::move(value.error()));
  return kWorkerMessageReader.read(std::move(*value));
}

}  // namespace tuvel_library::models
