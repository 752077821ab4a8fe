#include "library/schema/pin_days.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace tuvel_library::schema::pin_days {

namespace {

constexpr std::array<std::string_view, 4> kObjects = {
    kTable, "pin_days_after_insert", "pin_days_after_delete", "pin_days_after_update"};

// A list: its scope, its board as a row written `r` gives it, and whether that row belongs to it.
struct List {
  int scope;
  std::string (*board)(std::string_view r);
  std::string (*member)(std::string_view r);
};

std::string no_board(std::string_view) { return "0"; }
std::string board_of(std::string_view r) { return fmt::format("{}.board_id", r); }
std::string always(std::string_view) { return "1"; }

const std::array<List, 5> kLists = {{
    {kAllPins, no_board, always},
    {kNoBoard, no_board, [](std::string_view r) { return fmt::format("{}.board_id IS NULL", r); }},
    {kBoardPins, board_of,
     [](std::string_view r) { return fmt::format("{}.board_id IS NOT NULL", r); }},
    {kLocalPins, no_board, [](std::string_view r) { return fmt::format("{}.is_local = 1", r); }},
    {kUnsynced, no_board,
     [](std::string_view r) {
       return fmt::format("{0}.remote_id IS NULL AND {0}.is_local = 0", r);
     }},
}};

// The lists a row written `r` belongs to, as (scope, board) rows.
std::string lists_of(std::string_view r) {
  std::string out;
  for (const List& l : kLists) {
    if (!out.empty()) out += " UNION ALL ";
    out += fmt::format("SELECT {} AS scope, {} AS board", l.scope, l.board(r));
    if (l.member(r) != "1") out += " WHERE " + l.member(r);
  }
  return out;
}

// The count rows (scope, board, day) that a row `from` is counted in and a row `to` is not: an
// update that keeps a list and the day leaves that list's rows alone.
std::string left_rows(std::string_view from, std::string_view to) {
  std::string out;
  for (const List& l : kLists) {
    const std::string kept =
        fmt::format("{} AND {} IS {}", l.member(to), l.board(from), l.board(to));
    for (const bool total : {false, true}) {
      if (!out.empty()) out += " UNION ALL ";
      out += fmt::format("SELECT {} AS scope, {} AS board, {} AS day WHERE {} AND NOT ({}{})",
                         l.scope, l.board(from), total ? fmt::format("'{}'", kTotal) : day_of(from),
                         l.member(from), kept,
                         total ? "" : fmt::format(" AND {} IS {}", day_of(from), day_of(to)));
    }
  }
  return out;
}

// Every count row of a row written `r`: the day's and the total of each list it belongs to.
std::string rows_of(std::string_view r) {
  return fmt::format(
      "SELECT scope, board, day FROM ({}) CROSS JOIN (SELECT {} AS day UNION ALL "
      "SELECT '{}')",
      lists_of(r), day_of(r), kTotal);
}

// The given count rows of a row written `r`, `step` added, where `only` holds (every statement
// of a trigger body takes it, so that a body can hold statements for several cases). A row goes
// when it reaches 0. Each statement finds its rows by the whole primary key: a row-value IN over a
// subquery would scan the table, and IN lists on the key's columns build a table of their own for
// every row written, which made a deletion several times dearer than the write itself.
std::string count(std::string_view rows, std::string_view r, int step,
                  std::string_view only = "true") {
  std::string out = fmt::format(
      "\n  INSERT INTO pin_days (scope, board, day, pins)"
      " SELECT scope, board, day, {start} FROM ({rows}) WHERE {only}"
      " ON CONFLICT (scope, board, day) DO UPDATE SET pins = pins {sign} 1;",
      fmt::arg("start", step > 0 ? 1 : 0), fmt::arg("rows", rows), fmt::arg("only", only),
      fmt::arg("sign", step > 0 ? '+' : '-'));
  if (step > 0) return out;
  const std::string guard = only == "true" ? std::string() : fmt::format("{} AND ", only);
  for (const List& l : kLists) {
    for (const std::string& day : {day_of(r), fmt::format("'{}'", kTotal)}) {
      out += fmt::format(
          "\n  DELETE FROM pin_days WHERE {}scope = {} AND board = {} AND day = {} AND pins <= 0;",
          guard, l.scope, l.board(r), day);
    }
  }
  return out;
}

// What an update changed besides the board, given that it changed one of the counted columns:
// nothing else means a move between boards.
constexpr std::string_view kOnlyBoard =
    "old.is_local IS new.is_local AND (old.remote_id IS NULL) = (new.remote_id IS NULL)"
    " AND old.created_at IS new.created_at";

// A move, `step` added to the rows of a row written `r`: the pin leaves (or joins) the list of its
// board, or the list of the pins without one, with its day and that list's total; it stays in all
// the others, on its day. Four key lookups where the general case tries every list.
std::string count_move(std::string_view r, int step) {
  const std::string scope =
      fmt::format("CASE WHEN {}.board_id IS NULL THEN {} ELSE {} END", r, kNoBoard, kBoardPins);
  const std::string board = fmt::format("coalesce({}.board_id, 0)", r);
  const std::string day = day_of(r);
  std::string out = fmt::format(
      "\n  INSERT INTO pin_days (scope, board, day, pins)"
      " SELECT {scope}, {board}, day, {start} FROM (SELECT {day} AS day UNION ALL SELECT '{total}')"
      " WHERE {only} ON CONFLICT (scope, board, day) DO UPDATE SET pins = pins {sign} 1;",
      fmt::arg("scope", scope), fmt::arg("board", board), fmt::arg("day", day),
      fmt::arg("total", kTotal), fmt::arg("start", step > 0 ? 1 : 0), fmt::arg("only", kOnlyBoard),
      fmt::arg("sign", step > 0 ? '+' : '-'));
  if (step > 0) return out;
  for (const std::string& d : {day, fmt::format("'{}'", kTotal)}) {
    out += fmt::format(
        "\n  DELETE FROM pin_days WHERE {} AND scope = {} AND board = {} AND day = {} AND pins "
        "<= 0;",
        kOnlyBoard, scope, board, d);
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
  const std::string other = fmt::format("NOT ({})", kOnlyBoard);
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
                  count(rows_of("new"), "new", 1)),
      fmt::format("CREATE TRIGGER IF NOT EXISTS pin_days_after_delete AFTER DELETE ON pins\n"
                  "BEGIN{}\nEND;",
                  count(rows_of("old"), "old", -1)),
      // Only a change of the columns the lists and days are made of moves a count. A move
      // between boards, the usual update, takes its own four rows; any other change runs through
      // every list.
      fmt::format("CREATE TRIGGER IF NOT EXISTS pin_days_after_update\n"
                  "AFTER UPDATE OF board_id, is_local, remote_id, created_at ON pins\n"
                  "WHEN old.board_id IS NOT new.board_id OR old.is_local IS NOT new.is_local\n"
                  "  OR (old.remote_id IS NULL) <> (new.remote_id IS NULL)\n"
                  "  OR old.created_at IS NOT new.created_at\n"
                  "BEGIN{}{}{}{}\nEND;",
                  count_move("old", -1), count_move("new", 1),
                  count(left_rows("old", "new"), "old", -1, other),
                  count(left_rows("new", "old"), "new", 1, other)),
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
  std::string out;
  for (const List& l : kLists) {
    const std::string member = l.member("p");
    out += fmt::format(
        "INSERT INTO pin_days (scope, board, day, pins) SELECT {}, board, day, count(*) FROM "
        "(SELECT {} AS board, {} AS day FROM pins AS p{}) GROUP BY board, day;\n",
        l.scope, l.board("p"), day_of("p"), member == "1" ? "" : " WHERE " + member);
  }
  return out + fmt::format(
                   "INSERT INTO pin_days (scope, board, day, pins) SELECT scope, board, '{}', "
                   "sum(pins) FROM pin_days GROUP BY scope, board;\n",
                   kTotal);
}

std::span<const std::string_view> object_names() { return kObjects; }

}  // namespace tuvel_library::schema::pin_days
