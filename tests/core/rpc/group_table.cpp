/*
 * Runs the shared table checks without knowing the type of the group under test. Inputs are built
 * as JSON objects and sent through Event::deserialize; results are judged by their error text or,
 * for decoded values, by a callback that receives the row index. One entry point covers what all
 * methods of a group have in common, another compares single params with an expected outcome.
 */
#include "group_table.h"

#include <algorithm>

#include "base/json/parse.h"

namespace tuvel_core::rpc::testing {
namespace {

// Text that does not parse is recorded as a failure, and the caller goes on with a default value.
json::Value parse_value(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// The notification {"ns", "method"[, "params"]}.
json::Result<Event> read_event(std::string_view ns, json::Value method,
                               std::optional<json::Value> params) {
  // The method is a json::Value and not a string, so that a caller can also send a wrong type.
  // Params without a value leave the key out, which is a different input from a null that is
  // present.
  json::Object line;
  line.emplace_back("method", std::move(method));
  line.emplace_back("ns", std::string(ns));
  if (params) line.emplace_back("params", std::move(*params));
  return Event::deserialize(std::move(line));
}

std::string outcome_of(const json::Result<Event>& e) {
  return e ? std::string("ok") : e.error().message();
}

// Works on its own copy of the object, so members can be moved while the caller's stays whole. The
// order of the rest is kept.
json::Object without(json::Object object, std::string_view key) {
  json::Object out;
  for (json::Member& m : object) {
    if (m.key != key) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

std::string outcome(std::string_view ns, std::string_view method, std::string_view params) {
  return outcome_of(read_event(ns, method, parse_value(params)));
}

std::optional<Event> read_event_text(std::string_view ns, std::string_view method,
                                     std::string_view params) {
  auto e = read_event(ns, method, parse_value(params));
  EXPECT_TRUE(e) << ns << " " << method << " " << params << ": " << outcome_of(e);
  if (!e) return std::nullopt;
  return std::move(*e);
}

// The rows must name the group's methods completely and in declaration order, or the list check at
// the end fails. A failed ASSERT returns at once and skips the remaining rows and that check.
void check_rows(std::string_view ns, std::string_view group, std::span<const RowText> rows,
                const RowMatch& matches) {
  std::string names;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const RowText& row = rows[index];
    SCOPED_TRACE(std::string(ns) + " " + std::string(row.method));
    names += std::string(names.empty() ? "" : ", ") + "`" + std::string(row.method) + "`";
    const std::string unit_text =
        "unit variant " + std::string(group) + "::" + std::string(row.type_name);
    const std::string struct_text =
        "struct variant " + std::string(group) + "::" + std::string(row.type_name);

    if (row.params.empty()) {
      // A unit method must read the same without params and with a default json::Value as params.
      for (auto params : {std::optional<json::Value>(), std::optional(json::Value())}) {
        auto e = read_event(ns, row.method, std::move(params));
        ASSERT_TRUE(e) << outcome_of(e);
        EXPECT_EQ(namespace_name(e->ns), ns);
        EXPECT_TRUE(matches(*e, index));
      }
      EXPECT_EQ(outcome(ns, row.method, "{}"), "invalid type: map, expected " + unit_text);
      continue;
    }

    // Stays const and is copied for each variation, so no check sees a key that an earlier one
    // removed.
    const json::Value complete = parse_value(row.params);
    auto e = read_event(ns, row.method, complete);
    ASSERT_TRUE(e) << outcome_of(e);
    EXPECT_EQ(namespace_name(e->ns), ns);
    EXPECT_TRUE(matches(*e, index)) << row.params;

    // The extra member holds nested data, so skipping it means passing over a whole array, and the
    // message must still equal the expected one.
    json::Object extended = *complete.if_object();
    extended.emplace_back("zz_unknown", parse_value(R"([1, {"a": null}])"));
    e = read_event(ns, row.method, json::Value(std::move(extended)));
    EXPECT_TRUE(e && matches(*e, index)) << "with an unknown member";

    for (std::string_view key : row.required) {
      EXPECT_EQ(
          outcome_of(read_event(ns, row.method, json::Value(without(*complete.if_object(), key)))),
          "missing field `" + std::string(key) + "`");
    }
    // Absent keys are looked for in declaration order: with the keys from i on taken out, the
    // i-th is named.
    for (std::size_t i = 0; i < row.required.size(); ++i) {
      // With required keys a, b and c, i = 1 leaves only a, and the error must name b although c
      // is absent too.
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
    // A key in the complete params that is not listed as required counts as optional, so the read
    // must succeed without it.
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
  // Two names hold exactly one ", ", which becomes " or "; other counts keep their commas behind
  // "one of ".
  const std::string list =
      rows.size() == 2 ? names.replace(names.find(", "), 2, " or ") : "one of " + names;
  // Params are absent here as well, yet the error must be about the method, which is therefore
  // judged first.
  EXPECT_EQ(outcome_of(read_event(ns, "no_such_method", std::nullopt)),
            "unknown variant `no_such_method`, expected " + list);
  // A method is never chosen by its index.
  EXPECT_EQ(outcome_of(read_event(ns, json::Value(0), std::nullopt)),
            "invalid type: integer `0`, expected variant identifier");
}

void check_fields(std::string_view ns, const std::vector<FieldCase>& cases) {
  for (const FieldCase& c : cases) {
    EXPECT_EQ(outcome(ns, c.method, c.params), c.outcome)
        << ns << " " << c.method << " " << c.params;
  }
}

}  // namespace tuvel_core::rpc::testing
