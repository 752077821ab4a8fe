/*
 * Turns jobs into JSON and debug text, and JSON back into jobs. The kind index ties this together:
 * it picks the wire name from kJobWireNames and the read, write and debug operations from
 * kind_table, so the variant, the names and the table entries must agree on it. Writing sets the
 * fields, then the tag; reading takes the tag off first and gives the rest to the kind's reader. A
 * kind without fields has a null table entry and is handled by its name alone.
 */
#include "library/jobs/job.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/json/write.h"
#include "library/error/error.h"
#include "library/jobs/job_kind_ops.h"
#include "library/store/id_forms.h"
#include "library/store/record_json.h"

namespace tuvel_library::jobs {
namespace detail {

void write_field(json::Object& out, std::string_view name, std::int64_t id) {
  models::write_id_field(out, std::string(name), id);
}
void write_field(json::Object& out, std::string_view name, const std::vector<std::int64_t>& ids) {
  models::write_id_list_field(out, std::string(name), ids);
}
void write_field(json::Object& out, std::string_view name, const std::string& text) {
  out.set(std::string(name), text);
}
void write_field(json::Object& out, std::string_view name, std::uint64_t n) {
  out.set(std::string(name), n);
}
// The argument's static type picks the overload. A string literal would land here, since pointer
// to bool beats the conversion to std::string, and a plain int would be ambiguous, so pass the
// exact field type.
void write_field(json::Object& out, std::string_view name, bool b) {
  out.set(std::string(name), b);
}
void write_field(json::Object& out, std::string_view name, const PinCollection& pins) {
  out.set(std::string(name), pins.to_json());
}
void write_field(json::Object& out, std::string_view name, const job::RemoteId& id) {
  out.set(std::string(name), id.to_json());
}
void write_field(json::Object& out, std::string_view name, const models::CreatePinData& data) {
  out.set(std::string(name), data.to_json());
}

void debug_field(models::DebugForm& out, std::string_view name, std::int64_t id) {
  out.field(name, id);
}
void debug_field(models::DebugForm& out, std::string_view name,
                 const std::vector<std::int64_t>& ids) {
  // The list is formatted here and handed over as finished text: {3, 5} shows as [3, 5] and an
  // empty list as [].
  out.raw(name, fmt::format("[{}]", fmt::join(ids, ", ")));
}
void debug_field(models::DebugForm& out, std::string_view name, const std::string& text) {
  out.field(name, text);
}
void debug_field(models::DebugForm& out, std::string_view name, std::uint64_t n) {
  out.field(name, n);
}
void debug_field(models::DebugForm& out, std::string_view name, bool b) {
  out.raw(name, b ? "true" : "false");
}
void debug_field(models::DebugForm& out, std::string_view name, const PinCollection& pins) {
  out.raw(name, pins.debug());
}
void debug_field(models::DebugForm& out, std::string_view name, const job::RemoteId& id) {
  out.raw(name, id.debug());
}
void debug_field(models::DebugForm& out, std::string_view name, const models::CreatePinData& data) {
  out.raw(name, data.to_string());
}

}  // namespace detail

namespace {

using detail::KindOps;

// The kinds with fields; null for the twenty without.
const std::array<const KindOps*, kJobKindCount>& kind_table() {
  // Built once, on the first call. It holds pointers to the areas' operations, not copies, so the
  // entries behind the area functions must outlive it. If two entries shared an index, the later
  // one would win.
  static const std::array<const KindOps*, kJobKindCount> table = [] {
    std::array<const KindOps*, kJobKindCount> t{};
    for (auto area : {detail::media_kinds(), detail::remote_kinds(), detail::sync_kinds(),
                      detail::library_kinds()}) {
      for (const detail::KindEntry& e : area) t[e.index] = &e.ops;
    }
    return t;
  }();
  return table;
}

// A job of the kind at `index`, its fields (if any) at their defaults.
Job empty_job(std::size_t index) {
  // in_place_index needs a compile-time index, so one small function per kind is laid out in an
  // array and the run-time index picks from it: kMakers[2]() makes the third alternative.
  static constexpr auto kMakers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Job (*)(), kJobKindCount>{
        +[] { return Job{Job::Kinds(std::in_place_index<I>)}; }...};
  }
  (std::make_index_sequence<kJobKindCount>{});
  return kMakers[index]();
}

}  // namespace

std::string_view Job::wire_name() const { return detail::kJobWireNames[kind()]; }

std::string Job::kind_name() const { return json::camel_case(wire_name()); }

bool Job::reads_library_when_run() const {
  // The list is kept by hand: a new kind answers false until it is added here.
  return std::holds_alternative<job::UpdateBoardPinCount>(value) ||
         std::holds_alternative<job::UpdateBoardCovers>(value) ||
         std::holds_alternative<job::IndexCommit>(value) ||
         std::holds_alternative<job::RemoteUpdateCollection>(value);
}

json::Value Job::serialize() const {
  json::Object out;
  if (const KindOps* ops = kind_table()[kind()]) ops->write(*this, out);
  out.set("type", wire_name());
  return json::Value(std::move(out));
}

std::string Job::to_text() const {
  std::string out;
  out.reserve(128);
  json::append_text(out, serialize());
  return out;
}

json::Result<Job> Job::deserialize(json::Value&& value) {
  auto tagged = json::take_tag(std::move(value), "type", detail::kJobWireNames);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  // The rest is moved out only on the branch that returns, so the check below still sees it whole.
  if (const KindOps* ops = kind_table()[tagged->index]) return ops->read(std::move(tagged->rest));
  // A kind without fields has no reader to check what is left after the tag, so that is done here,
  // before the empty job is made.
  if (auto e = json::detail::unit_internal(tagged->rest)) return std::unexpected(std::move(*e));
  return empty_job(tagged->index);
}

json::Result<Job> Job::from_json_text(std::string_view text) {
  return models::read_json_text<Job>(text);
}

std::string Job::debug() const {
  const KindOps* ops = kind_table()[kind()];
  if (ops == nullptr) return kind_name();
  models::DebugForm form(kind_name());
  ops->debug(*this, form);
  return form.finish();
}

}  // namespace tuvel_library::jobs
