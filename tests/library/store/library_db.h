#pragma once

// A library database in a fresh folder for the access tests, with helpers to look at what it
// holds, to put pins in without the pin access, and to see the statements it is sent.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "library/account/authenticator.h"
#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/pin.h"
#include "library/store/sql_rows.h"
#include "library/store/temp_dir.h"

// Records show their diagnostic form in failed checks.
namespace tuvel_library::models {
template <class T>
requires requires(const T& t) { t.debug(); }
void PrintTo(const T& record, std::ostream* out) { *out << record.debug(); }
}  // namespace tuvel_library::models

namespace tuvel_library::testing {

class LibraryDb : public ::testing::Test {
 protected:
  LibraryDb() {
    auto db = store::Database::open((dir_ / "database/tuvel.db").string(), false,
                                    {.key_dir = dir_ / "config"});
    if (!db) {
      ADD_FAILURE() << db.error().text();
      return;
    }
    db_.emplace(std::move(*db));
  }

  store::Database& db() { return *db_; }

  Rows rows(const std::string& sql) {
    return db_->with_conn([&](store::Connection& c) { return sql_rows(c, sql); });
  }
  // The single value of a one-row, one-column query.
  std::string value(const std::string& sql) {
    const Rows r = rows(sql);
    return r.size() == 1 && r[0].size() == 1 ? r[0][0] : "(not one value)";
  }
  void exec(const std::string& sql) {
    auto r = db_->with_conn([&](store::Connection& c) { return c.batch(sql); });
    ASSERT_TRUE(r) << sql << ": " << r.error().text();
  }

  // Stores an account (user 42), so that a context over this library counts as signed in.
  void save_account() {
    tuvel_nuvolk::models::Auth auth;
    auth.access_token = "a1";
    auth.refresh_token = "r1";
    auth.user_id = 42;
    auth.username = "someone";
    auto saved = Authenticator(*db_).save_auth(auth);
    ASSERT_TRUE(saved) << saved.error().text();
  }

  // The stored tasks in the order they were made: "<data> p<priority>".
  std::vector<std::string> stored_tasks() {
    std::vector<std::string> out;
    for (const auto& row : rows("SELECT data, priority FROM tasks ORDER BY id")) {
      out.push_back(row[0] + " p" + row[1]);
    }
    return out;
  }

  // A pin stored through its own insert values.
  models::Pin add_pin(std::int64_t id, std::optional<std::int64_t> board_id) {
    models::Pin pin = models::Pin::empty();
    pin.id = id;
    pin.board_id = board_id;
    pin.file_name = "p" + std::to_string(id) + ".jpg";
    store::Insert insert = store::insert_into(schema::pins);
    for (auto& v : pin.insert_values()) insert.value(std::move(v));
    auto r = db_->with_conn([&](store::Connection& c) { return c.execute(insert); });
    EXPECT_TRUE(r) << r.error().text();
    return pin;
  }

  TempDir dir_;
  std::optional<store::Database> db_;
};

// The statements a connection runs (prepared texts and batches, not trigger programs), from its
// creation until it is destroyed.
class StatementLog {
 public:
  explicit StatementLog(store::Database& db) : db_(db) {
    db_.with_conn([&](store::Connection& c) {
      sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
    });
  }
  ~StatementLog() {
    db_.with_conn([](store::Connection& c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); });
  }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  const std::vector<std::string>& statements() const { return statements_; }
  // The same with the bound values in place of their markers (texts quoted).
  const std::vector<std::string>& with_values() const { return with_values_; }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void* text) {
    const std::string sql = static_cast<const char*>(text);
    if (sql.starts_with("--")) return 0;  // a trigger's program
    auto* log = static_cast<StatementLog*>(self);
    auto* prepared = static_cast<sqlite3_stmt*>(stmt);
    log->statements_.push_back(sqlite3_sql(prepared));
    char* expanded = sqlite3_expanded_sql(prepared);
    log->with_values_.push_back(expanded != nullptr ? expanded : "(not expanded)");
    sqlite3_free(expanded);
    return 0;
  }

  store::Database& db_;
  std::vector<std::string> statements_;
  std::vector<std::string> with_values_;
};

}  // namespace tuvel_library::testing
