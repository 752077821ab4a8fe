#pragma once

// How each job kind with fields is read, written and shown, built from its field list
// (job_fields.h). Only the record files include this: every kind's reader is instantiated in the
// file of its area (job_kinds_*.cpp), not in every user of Job.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json/engine.h"
#include "library/jobs/job.h"
#include "library/jobs/job_fields.h"
#include "library/store/debug_form.h"

namespace tuvel_library::jobs::detail {

struct KindOps {
  // Reads the members (or elements) left after the tag.
  json::Result<Job> (*read)(json::Value&& rest);
  // Adds the kind's fields to the object being written.
  void (*write)(const Job& job, json::Object& out);
  // Adds the kind's fields to its debug text.
  void (*debug)(const Job& job, models::DebugForm& out);
};

struct KindEntry {
  std::size_t index;
  KindOps ops;
};

// The kinds with fields, by area; job.cpp joins them into one table.
std::span<const KindEntry> media_kinds();
std::span<const KindEntry> remote_kinds();
std::span<const KindEntry> sync_kinds();
std::span<const KindEntry> library_kinds();

// The value reader of a field type.
template <class M>
constexpr auto reader_for() {
  if constexpr (std::is_same_v<M, std::int64_t>) {
    return json::id;
  } else if constexpr (std::is_same_v<M, std::vector<std::int64_t>>) {
    return json::id_list;
  } else if constexpr (std::is_same_v<M, std::string>) {
    return json::text;
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return json::usize;
  } else if constexpr (std::is_same_v<M, bool>) {
    return json::boolean;
  } else {
    return json::nested<M>;
  }
}

void write_field(json::Object& out, std::string_view name, std::int64_t id);
void write_field(json::Object& out, std::string_view name, const std::vector<std::int64_t>& ids);
void write_field(json::Object& out, std::string_view name, const std::string& text);
void write_field(json::Object& out, std::string_view name, std::uint64_t n);
void write_field(json::Object& out, std::string_view name, bool b);
void write_field(json::Object& out, std::string_view name, const PinCollection& pins);
void write_field(json::Object& out, std::string_view name, const job::RemoteId& id);
void write_field(json::Object& out, std::string_view name, const models::CreatePinData& data);

void debug_field(models::DebugForm& out, std::string_view name, std::int64_t id);
void debug_field(models::DebugForm& out, std::string_view name,
                 const std::vector<std::int64_t>& ids);
void debug_field(models::DebugForm& out, std::string_view name, const std::string& text);
void debug_field(models::DebugForm& out, std::string_view name, std::uint64_t n);
void debug_field(models::DebugForm& out, std::string_view name, bool b);
void debug_field(models::DebugForm& out, std::string_view name, const PinCollection& pins);
void debug_field(models::DebugForm& out, std::string_view name, const job::RemoteId& id);
void debug_field(models::DebugForm& out, std::string_view name, const models::CreatePinData& data);

template <class K>
struct Ops {
  static constexpr std::size_t kIndex = kind_index<K>;

  static json::Result<Job> read(json::Value&& rest) {
    const auto kind = std::apply(
        [](const auto&... f) {
          return json::kind<K>(
              kJobWireNames[kIndex],
              json::field(
                  f.name, f.member,
                  reader_for<std::remove_cvref_t<decltype(std::declval<K>().*f.member)>>())...);
        },
        kFields<K>);
    return kind.template internal<Job>(std::move(rest), "Job");
  }

  static void write(const Job& job, json::Object& out) {
    const K& k = std::get<K>(job.value);
    std::apply([&](const auto&... f) { (write_field(out, f.name, k.*f.member), ...); }, kFields<K>);
  }

  static void debug(const Job& job, models::DebugForm& out) {
    const K& k = std::get<K>(job.value);
    std::apply([&](const auto&... f) { (debug_field(out, f.name, k.*f.member), ...); }, kFields<K>);
  }
};

template <class K>
constexpr KindEntry entry() {
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(kFields<K>)>> > 0);
  return {kind_index<K>, {&Ops<K>::read, &Ops<K>::write, &Ops<K>::debug}};
}

}  // namespace tuvel_library::jobs::detail
