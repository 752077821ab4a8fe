#pragma once

// The pin reads as their own statements give them (pin_statements.h), run straight on the
// connection: what the access layer's faster forms must answer exactly.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "library/store/database.h"
#include "library/store/library_db.h"
#include "library/store/pin_statements.h"
#include "library/store/record_values.h"

namespace tuvel_library::store {
// Sections and segments show their diagnostic form in failed checks.
inline void PrintTo(const Section& s, std::ostream* out) { *out << s.debug(); }
inline void PrintTo(const Segment& s, std::ostream* out) { *out << s.debug(); }
}  // namespace tuvel_library::store

namespace tuvel_library::testing {

// Every scope kind; boards 5 and 6 hold pins, 99 holds none.
inline std::vector<store::Scope> every_scope() {
  using K = store::Scope::Kind;
  return {{K::All, 0},     {K::Uncategorized, 0}, {K::Localized, 0},
          {K::Deleted, 0}, {K::InBoard, 5},       {K::InBoard, 6},
          {K::InBoard, 99}, {K::Pinned, 0},       {K::NotSynced, 0}};
}

inline store::Query scope_query(const store::Scope& scope) {
  store::Query q;
  q.scope = scope;
  return q;
}

inline std::int64_t reference_count(store::Database& db, const store::Scope& scope) {
  auto n = db.with_conn([&](store::Connection& c) {
    return c.query_first(store::pin_sql::count(scope_query(scope)),
                         [](store::Row& r) { return r.next<std::int64_t>(); });
  });
  EXPECT_TRUE(n) << n.error().text();
  return n && *n ? **n : -1;
}

inline std::vector<store::Section> reference_sections(store::Database& db,
                                                      const store::Scope& scope) {
  auto rows = db.with_conn([&](store::Connection& c) {
    return c.query(store::pin_sql::sections(scope), store::PinSection::from_row);
  });
  EXPECT_TRUE(rows) << rows.error().text();
  std::vector<store::Section> out;
  for (const store::PinSection& row : rows.value_or(std::vector<store::PinSection>{})) {
    out.push_back(row.to_section().value_or(store::Section{0, 0, 0}));
  }
  return out;
}

// The ids of the rows a statement of whole pins or of pin ids gives, in its order.
inline std::vector<std::int64_t> reference_ids(store::Database& db, const store::Statement& stmt) {
  auto ids = db.with_conn([&](store::Connection& c) {
    return c.query(stmt, [](store::Row& r) { return r.next<std::int64_t>(); });
  });
  EXPECT_TRUE(ids) << ids.error().text();
  return ids.value_or(std::vector<std::int64_t>{});
}

inline std::vector<models::Timestamp> reference_times(store::Database& db,
                                                      const store::Statement& stmt) {
  auto times = db.with_conn([&](store::Connection& c) {
    return c.query(stmt, [](store::Row& r) { return r.next<models::Timestamp>(); });
  });
  EXPECT_TRUE(times) << times.error().text();
  return times.value_or(std::vector<models::Timestamp>{});
}

// Counts and months of every scope as the access layer answers them, against the statements;
// `month_count_answers`: the lists, beside the virtual board's, that the month count itself is
// expected to answer.
inline void expect_counts_and_months_match(
    store::Database& db, const char* when,
    const std::function<bool(const store::Scope&)>& month_count_answers = {}) {
  for (const store::Scope& scope : every_scope()) {
    SCOPED_TRACE(::testing::Message() << when << ", scope " << static_cast<int>(scope.kind)
                                      << " " << scope.id);
    const store::Query q = scope_query(scope);
    auto count = db.count_pins(q);
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_EQ(*count, reference_count(db, scope));
    bool month_count_sent = false;
    std::expected<std::vector<store::Section>, error::Error> sections;
    {
      StatementLog log(db);
      sections = db.load_pin_sections(q);
      for (const std::string& sql : log.statements()) {
        month_count_sent = month_count_sent || sql.starts_with("SELECT count(*) AS count");
      }
    }
    ASSERT_TRUE(sections) << sections.error().text();
    EXPECT_EQ(*sections, reference_sections(db, scope));
    EXPECT_EQ(month_count_sent, scope.kind == store::Scope::Kind::Pinned ||
                                    (month_count_answers && month_count_answers(scope)));
  }
}

}  // namespace tuvel_library::testing
