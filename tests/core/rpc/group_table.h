#pragma once

// Table tests of a message group. One row per method, in declaration order: the complete params
// and the message they read as. `check_group` then reads each row through the envelope and
// checks what every method shares: the complete params, each required key taken out, the params
// absent, null or an array, an unknown member beside the fields, and the group's list of method
// names in the unknown-variant text, which also shows that the table holds every method.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "core/rpc/event.h"

namespace tuvel_core::rpc::testing {

// A method row. `params` is the complete params object, or empty for a unit method; `required`
// lists the required keys in declaration order.
struct MethodRow {
  std::string_view method;
  std::string_view type_name;
  std::string_view params;
  std::vector<std::string_view> required;
  Message expected;
};

inline json::Value parse_value(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// The notification {"ns", "method"[, "params"]}.
inline json::Result<Event> read_event(std::string_view ns, json::Value method,
                                      std::optional<json::Value> params) {
  json::Object line;
  line.emplace_back("method", std::move(method));
  line.emplace_back("ns", std::string(ns));
  if (params) line.emplace_back("params", std::move(*params));
  return Event::deserialize(std::move(line));
}

// "ok", or the error text, for params given as JSON text.
inline std::string outcome(std::string_view ns, std::string_view method, std::string_view params) {
  auto e = read_event(ns, method, parse_value(params));
  return e ? std::string("ok") : e.error().message();
}

inline std::string outcome_of(const json::Result<Event>& e) {
  return e ? std::string("ok") : e.error().message();
}

// The message that `params` reads as; fails the test when it does not read.
inline std::optional<Message> read_message(std::string_view ns, std::string_view method,
                                           std::string_view params) {
  auto e = read_event(ns, method, parse_value(params));
  EXPECT_TRUE(e) << ns << " " << method << " " << params << ": " << outcome_of(e);
  if (!e) return std::nullopt;
  return std::move(e->message);
}

inline json::Object without(json::Object object, std::string_view key) {
  json::Object out;
  for (json::Member& m : object) {
    if (m.key != key) out.push_back(std::move(m));
  }
  return out;
}

inline void check_group(std::string_view ns, std::string_view group,
                        const std::vector<MethodRow>& rows) {
  std::string names;
  for (const MethodRow& row : rows) {
    SCOPED_TRACE(std::string(ns) + " " + std::string(row.method));
    names += std::string(names.empty() ? "" : ", ") + "`" + std::string(row.method) + "`";
    const std::string unit_text =
        "unit variant " + std::string(group) + "::" + std::string(row.type_name);
    const std::string struct_text =
        "struct variant " + std::string(group) + "::" + std::string(row.type_name);

    if (row.params.empty()) {
      for (auto params : {std::optional<json::Value>(), std::optional(json::Value())}) {
        auto e = read_event(ns, row.method, std::move(params));
        ASSERT_TRUE(e) << outcome_of(e);
        EXPECT_EQ(namespace_name(e->ns), ns);
        EXPECT_TRUE(e->message == row.expected);
      }
      EXPECT_EQ(outcome(ns, row.method, "{}"), "invalid type: map, expected " + unit_text);
      continue;
    }

    const json::Value complete = parse_value(row.params);
    auto e = read_event(ns, row.method, complete);
    ASSERT_TRUE(e) << outcome_of(e);
    EXPECT_EQ(namespace_name(e->ns), ns);
    EXPECT_TRUE(e->message == row.expected) << row.params;

    json::Object extended = *complete.if_object();
    extended.emplace_back("zz_unknown", parse_value(R"([1, {"a": null}])"));
    e = read_event(ns, row.method, json::Value(std::move(extended)));
    EXPECT_TRUE(e && e->message == row.expected) << "with an unknown member";

    for (std::string_view key : row.required) {
      EXPECT_EQ(
          outcome_of(read_event(ns, row.method, json::Value(without(*complete.if_object(), key)))),
          "missing field `" + std::string(key) + "`");
    }
    // Absent keys are looked for in declaration order: with the keys from i on taken out, the
    // i-th is named.
    for (std::size_t i = 0; i < row.required.size(); ++i) {
      json::Object rest = *complete.if_object();
      for (std::size_t j = i; j < row.required.size(); ++j)
        rest = without(std::move(rest), row.required[j]);
      EXPECT_EQ(outcome_of(read_event(ns, row.method, json::Value(std::move(rest)))),
                "missing field `" + std::string(row.required[i]) + "`");
    }
    if (!row.required.empty()) {
      EXPECT_EQ(outcome(ns, row.method, "{}"),
                "missing field `" + std::string(row.required.front()) + "`");
    }
    for (const json::Member& m : *complete.if_object()) {
      if (std::find(row.required.begin(), row.required.end(), m.key) != row.required.end()) {
        continue;
      }
      EXPECT_EQ(outcome_of(
                    read_event(ns, row.method, json::Value(without(*complete.if_object(), m.key)))),
                "ok")
          << "without " << m.key;
    }
    EXPECT_EQ(outcome_of(read_event(ns, row.method, std::nullopt)), "missing field `params`");
    EXPECT_EQ(outcome(ns, row.method, "null"), "invalid type: null, expected " + struct_text);
    EXPECT_EQ(outcome(ns, row.method, "[]"), "invalid type: sequence, expected " + struct_text);
  }
  const std::string list =
      rows.size() == 2 ? names.replace(names.find(", "), 2, " or ") : "one of " + names;
  EXPECT_EQ(outcome_of(read_event(ns, "no_such_method", std::nullopt)),
            "unknown variant `no_such_method`, expected " + list);
  // A method is never chosen by its index.
  EXPECT_EQ(outcome_of(read_event(ns, json::Value(0), std::nullopt)),
            "invalid type: integer `0`, expected variant identifier");
}

// A row of field cases: params text and "ok" or the error text.
struct FieldCase {
  std::string_view method;
  std::string_view params;
  std::string_view outcome;
};

inline void check_fields(std::string_view ns, const std::vector<FieldCase>& cases) {
  for (const FieldCase& c : cases) {
    EXPECT_EQ(outcome(ns, c.method, c.params), c.outcome)
        << ns << " " << c.method << " " << c.params;
  }
}

}  // namespace tuvel_core::rpc::testing
