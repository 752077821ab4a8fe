#pragma once

// Table tests of a message group. One row per method, in declaration order: the complete params
// and the message they read as. `check_group` then reads each row through the envelope and
// checks what every method shares: the complete params, each required key taken out, the params
// absent, null or an array, an unknown member beside the fields, and the group's list of method
// names in the unknown-variant text, which also shows that the table holds every method.
//
// The checks themselves live in group_table.cpp: a test unit compiles only its own group's
// comparison, never the whole envelope's.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/rpc/event.h"

namespace tuvel_core::rpc::testing {

// A method row. `params` is the complete params object, or empty for a unit method; `required`
// lists the required keys in declaration order.
template <class Group>
struct MethodRow {
  std::string_view method;
  std::string_view type_name;
  std::string_view params;
  std::vector<std::string_view> required;
  Group expected;
};

struct RowText {
  std::string_view method;
  std::string_view type_name;
  std::string_view params;
  std::span<const std::string_view> required;
};

// Whether the event read for row `row` is that row's expected message.
using RowMatch = std::function<bool(const Event& event, std::size_t row)>;

void check_rows(std::string_view ns, std::string_view group, std::span<const RowText> rows,
                const RowMatch& matches);

template <class Group>
void check_group(std::string_view ns, std::string_view group,
                 const std::vector<MethodRow<Group>>& rows) {
  std::vector<RowText> texts;
  texts.reserve(rows.size());
  for (const MethodRow<Group>& row : rows) {
    texts.push_back({row.method, row.type_name, row.params, row.required});
  }
  check_rows(ns, group, texts, [&rows](const Event& event, std::size_t row) {
    const Group* got = std::get_if<Group>(&event.message);
    return got != nullptr && *got == rows[row].expected;
  });
}

// "ok", or the error text, for params given as JSON text.
std::string outcome(std::string_view ns, std::string_view method, std::string_view params);

// The event that `params` reads as; fails the test when it does not read.
std::optional<Event> read_event_text(std::string_view ns, std::string_view method,
                                     std::string_view params);

// The message of group `Group` that `params` reads as; fails the test when it does not read.
template <class Group>
std::optional<Group> read_message(std::string_view ns, std::string_view method,
                                  std::string_view params) {
  std::optional<Event> event = read_event_text(ns, method, params);
  if (!event) return std::nullopt;
  Group* got = std::get_if<Group>(&event->message);
  EXPECT_NE(got, nullptr) << ns << " " << method << " read as another group";
  if (got == nullptr) return std::nullopt;
  return std::move(*got);
}

// A row of field cases: params text and "ok" or the error text.
struct FieldCase {
  std::string_view method;
  std::string_view params;
  std::string_view outcome;
};

void check_fields(std::string_view ns, const std::vector<FieldCase>& cases);

}  // namespace tuvel_core::rpc::testing
