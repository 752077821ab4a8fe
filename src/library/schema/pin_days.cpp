#include "library/schema/pin_days.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace tuvel_library::schema::pin_days {

namespace {

constexpr std::array<std::string_view, 4> kObjects = {
    kTable, "pin_days_after_insert", "pin_days_after_delete", "pin_days_after_update"};

// The lists a row written `r` belongs to, as (scope, board) rows.
std::string lists_of(std::string_view r) {
  return fmt::format(
      "SELECT {all} AS scope, 0 AS board"
      " UNION ALL SELECT {none}, 0 WHERE {r}.board_id IS NULL"
      " UNION ALL SELECT {board}, {r}.board_id WHERE {r}.board_id IS NOT NULL"
      " UNION ALL SELECT {local}, 0 WHERE {r}.is_local = 1"
      " UNION ALL SELECT {unsynced}, 0 WHERE {r}.remote_id IS NULL AND {r}.is_local = 0",
      fmt::arg("all", kAllPins), fmt::arg("none", kNoBoard), fmt::arg("board", kBoardPins),
      fmt::arg("local", kLocalPins), fmt::arg("unsynced", kUnsynced), fmt::arg("r", r));
}

// The day's row and the total of each list the row belongs to, `step` added. A row goes when it
// reaches 0. Each statement finds its rows by the whole primary key: a row-value IN over a
// subquery would scan the table, and IN lists on the key's columns build a table of their own
// for every row written, which made a deletion several times dearer than the write itself.
std::string count(std::string_view r, int step) {
  std::string out = fmt::format(
      "\n  INSERT INTO pin_days (scope, board, day, pins)"
      " SELECT scope, board, day, {start} FROM ({lists}) CROSS JOIN"
      " (SELECT {day} AS day UNION ALL SELECT '{total}') WHERE true"
      " ON CONFLICT (scope, board, day) DO UPDATE SET pins = pins {sign} 1;",
      fmt::arg("start", step > 0 ? 1 : 0), fmt::arg("lists", lists_of(r)),
      fmt::arg("day", day_of(r)), fmt::arg("total", kTotal), fmt::arg("sign", step > 0 ? '+' : '-'));
  if (step > 0) return out;
  const std::string board_of_row = fmt::format("{}.board_id", r);
  const std::pair<int, std::string_view> lists[] = {
      {kAllPins, "0"}, {kNoBoard, "0"}, {kBoardPins, board_of_row}, {kLocalPins, "0"},
      {kUnsynced, "0"}};
  for (const auto& [scope, board] : lists) {
    for (const std::string& day : {day_of(r), fmt::format("'{}'", kTotal)}) {
      out += fmt::format(
          "\n  DELETE FROM pin_days WHERE scope = {} AND board = {} AND day = {} AND pins <= 0;",
          scope, board, day);
    }
  }
  return out;
}

}  // namespace

std::string day_of(std::string_view alias) {
  return fmt::format(
      "CASE WHEN substr({0}.created_at, 1, 19) IS datetime({0}.created_at) "
      "THEN substr({0}.created_at, 1, 10) ELSE '' END",
      alias);
}

std::vector<std::string> create_statements() {
  return {
      "CREATE TABLE IF NOT EXISTS pin_days (\n"
      "  scope INTEGER NOT NULL,\n"
      "  board INTEGER NOT NULL,\n"
      "  day TEXT NOT NULL,\n"
      "  pins INTEGER NOT NULL,\n"
      "  PRIMARY KEY (scope, board, day)\n"
      ") WITHOUT ROWID;",
      fmt::format("CREATE TRIGGER IF NOT EXISTS pin_days_after_insert AFTER INSERT ON pins\n"
                  "BEGIN{}\nEND;",
                  count("new", 1)),
      fmt::format("CREATE TRIGGER IF NOT EXISTS pin_days_after_delete AFTER DELETE ON pins\n"
                  "BEGIN{}\nEND;",
                  count("old", -1)),
      // Only a change of the columns the lists and days are made of moves a count.
      fmt::format("CREATE TRIGGER IF NOT EXISTS pin_days_after_update\n"
                  "AFTER UPDATE OF board_id, is_local, remote_id, created_at ON pins\n"
                  "WHEN old.board_id IS NOT new.board_id OR old.is_local IS NOT new.is_local\n"
                  "  OR (old.remote_id IS NULL) <> (new.remote_id IS NULL)\n"
                  "  OR old.created_at IS NOT new.created_at\n"
                  "BEGIN{}{}\nEND;",
                  count("old", -1), count("new", 1)),
  };
}

std::string create_sql() {
  std::string out;
  for (const std::string& statement : create_statements()) out += statement + "\n";
  return out;
}

std::string stored_form(std::string_view statement) {
  std::string out(statement);
  constexpr std::string_view kIfNotExists = "IF NOT EXISTS ";
  if (const auto at = out.find(kIfNotExists); at != std::string::npos) {
    out.erase(at, kIfNotExists.size());
  }
  if (out.ends_with(';')) out.pop_back();
  return out;
}

std::string fill_sql() {
  struct List {
    int scope;
    std::string_view board;
    std::string_view where;
  };
  constexpr std::array<List, 5> lists = {{
      {kAllPins, "0", ""},
      {kNoBoard, "0", "WHERE p.board_id IS NULL"},
      {kBoardPins, "p.board_id", "WHERE p.board_id IS NOT NULL"},
      {kLocalPins, "0", "WHERE p.is_local = 1"},
      {kUnsynced, "0", "WHERE p.remote_id IS NULL AND p.is_local = 0"},
  }};
  std::string out;
  for (const List& l : lists) {
    out += fmt::format(
        "INSERT INTO pin_days (scope, board, day, pins) SELECT {}, board, day, count(*) FROM "
        "(SELECT {} AS board, {} AS day FROM pins AS p {}) GROUP BY board, day;\n",
        l.scope, l.board, day_of("p"), l.where);
  }
  return out + fmt::format(
                   "INSERT INTO pin_days (scope, board, day, pins) SELECT scope, board, '{}', "
                   "sum(pins) FROM pin_days GROUP BY scope, board;\n",
                   kTotal);
}

std::span<const std::string_view> object_names() { return kObjects; }

}  // namespace tuvel_library::schema::pin_days
