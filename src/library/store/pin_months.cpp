#include "library/store/pin_months.h"

#include <charconv>
#include <map>
#include <string>
#include <string_view>

#include "library/store/pin_plans.h"
#include "library/store/record_values.h"

namespace tuvel_library::store {

namespace {

using models::Timestamp;

constexpr std::int64_t kMonthDaySeconds = 86400;

// A month as year * 12 + (month - 1).
using MonthNo = std::int64_t;

std::optional<MonthNo> month_no(std::string_view text) {
  // "%Y-%m": four digits, "-", two digits.
  int year = 0;
  int month = 0;
  if (text.size() != 7 || text[4] != '-' ||
      std::from_chars(text.data(), text.data() + 4, year).ptr != text.data() + 4 ||
      std::from_chars(text.data() + 5, text.data() + 7, month).ptr != text.data() + 7 ||
      month < 1 || month > 12) {
    return std::nullopt;
  }
  return MonthNo{year} * 12 + (month - 1);
}

// The month of a local reading given as seconds (the reading taken as if it were UTC).
std::optional<MonthNo> month_of_reading(std::int64_t reading) {
  auto t = Timestamp::from_unix(reading);
  if (!t) return std::nullopt;
  const Timestamp::Civil c = t->civil();
  return MonthNo{c.year} * 12 + (c.month - 1);
}

// The reading of the first second of a month, as seconds.
std::optional<std::int64_t> month_start_reading(MonthNo month) {
  const MonthNo year = month >= 0 ? month / 12 : (month - 11) / 12;
  auto t = Timestamp::from_civil(year, static_cast<unsigned>(month - year * 12 + 1), 1, 0, 0, 0);
  if (!t) return std::nullopt;
  return t->unix_seconds();
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A stored day, "YYYY-MM-DD" (UTC). A stored day is always a real date: the day counts place only
// created_at texts that SQLite reads back unchanged.
struct Day {
  std::string text;
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  std::int64_t pins = 0;

  static std::optional<Day> parse(std::string_view text, std::int64_t pins) {
    Day d;
    d.text = text;
    d.pins = pins;
    const char* p = text.data();
    if (text.size() != 10 || p[4] != '-' || p[7] != '-' ||
        std::from_chars(p, p + 4, d.year).ptr != p + 4 ||
        std::from_chars(p + 5, p + 7, d.month).ptr != p + 7 ||
        std::from_chars(p + 8, p + 10, d.day).ptr != p + 10 || d.month < 1 || d.month > 12 ||
        d.day < 1 || d.day > days_in_month(d.year, d.month)) {
      return std::nullopt;
    }
    return d;
  }

  MonthNo month_no() const { return year * 12 + (month - 1); }
  // Neither the first nor the last of its month: with offsets under a day, every moment of the
  // UTC day reads as a time of the same month.
  bool is_inner() const { return day > 1 && day < days_in_month(year, month); }
  std::int64_t start() const {
    return Timestamp::from_civil(year, month, day, 0, 0, 0)->unix_seconds();
  }
};

// SQLite's local readings (as seconds) of each day's first second and of the next day's, in the
// days' order; none where SQLite gives none.
struct Readings {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};

std::expected<std::vector<Readings>, SqlError> readings(Connection& conn,
                                                        const std::vector<const Day*>& days) {
  std::vector<Readings> out(days.size());
  if (days.empty()) return out;
  // A stored day is digits and dashes: a JSON string as it stands.
  std::string texts = "[";
  for (const Day* d : days) {
    if (texts.size() > 1) texts += ',';
    texts += '"' + d->text + '"';
  }
  texts += ']';
  Statement stmt = raw_sql(
      "SELECT key, unixepoch(value, 'localtime'), unixepoch(value, '+1 day', 'localtime') FROM "
      "json_each(?)");
  stmt.binds.push_back(Value::text(Kind::Text, std::move(texts)));
  auto rows = conn.query(stmt, [](Row& r) {
    const auto key = r.next<std::int64_t>();
    Readings read;
    read.start = r.next<std::optional<std::int64_t>>();
    read.end = r.next<std::optional<std::int64_t>>();
    return std::pair{key, read};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const auto& [key, read] : *rows) {
    if (key >= 0 && static_cast<std::size_t>(key) < out.size()) {
      out[static_cast<std::size_t>(key)] = read;
    }
  }
  return out;
}

// Gives each pin of a list's days to its month.
class Months {
 public:
  Months(Connection& conn, const Scope& scope) : conn_(conn), scope_(scope) {}

  void add_inner(const Day& d) { counts_[d.month_no()] += d.pins; }

  // A first or last day of a month, read with the offsets SQLite gives its start and its end.
  // A false result: the month count has to answer.
  std::expected<bool, SqlError> add_edge(const Day& d, const Readings& read) {
    if (!read.start || !read.end) return false;
    const std::int64_t s0 = d.start();
    const std::int64_t s1 = s0 + kMonthDaySeconds;
    const std::int64_t o0 = *read.start - s0;
    const std::int64_t o1 = *read.end - s1;
    if (o0 == o1) return spread(s0, s1, o0, d.pins);
    // The offset changes once within the day: find the first second of the new one.
    std::int64_t lo = s0;
    std::int64_t hi = s1;
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      auto o = offset_at(mid);
      if (!o) return std::unexpected(std::move(o.error()));
      if (!*o) return false;
      (**o == o0 ? lo : hi) = mid;
    }
    auto at_change = offset_at(hi);
    if (!at_change) return std::unexpected(std::move(at_change.error()));
    if (*at_change != o1) return false;  // more than one change: not this reading's shape
    // The second before the change holds the pins that a reading rounding their fraction would
    // give the new offset: those are read one by one. Of the two parts around it only the
    // shorter is counted; the day's count gives the other.
    auto in_second = exact(hi - 1, hi);
    if (!in_second) return std::unexpected(std::move(in_second.error()));
    if (!*in_second) return false;
    const bool count_before = hi - 1 - s0 < s1 - hi;
    auto counted = count_before ? count(s0, hi - 1) : count(hi, s1);
    if (!counted) return std::unexpected(std::move(counted.error()));
    const std::int64_t rest = d.pins - **in_second - *counted;
    if (rest < 0) return false;
    auto step = spread(s0, hi - 1, o0, count_before ? *counted : rest);
    if (step && *step) step = spread(hi, s1, o1, count_before ? rest : *counted);
    return step;
  }

  std::vector<Section> sections() const {
    std::vector<Section> out;
    for (const auto& [month, count] : counts_) {
      if (count == 0) continue;
      const MonthNo year = month >= 0 ? month / 12 : (month - 11) / 12;
      out.push_back(Section{static_cast<std::int32_t>(year),
                            static_cast<std::uint32_t>(month - year * 12 + 1),
                            static_cast<std::uint32_t>(count)});
    }
    return out;
  }

 private:
  // [from, to) read with one offset: within one month, or split where the next one starts.
  // `pins` is the count of the span when known.
  std::expected<bool, SqlError> spread(std::int64_t from, std::int64_t to, std::int64_t offset,
                                       std::optional<std::int64_t> pins) {
    if (from >= to) return true;
    const auto first = month_of_reading(from + offset);
    const auto last = month_of_reading(to - 1 + offset);
    if (!first || !last) return false;
    if (*first == *last) {
      if (!pins) {
        auto n = count(from, to);
        if (!n) return std::unexpected(std::move(n.error()));
        pins = *n;
      }
      counts_[*first] += *pins;
      return true;
    }
    const auto next_start = month_start_reading(*first + 1);
    if (*last != *first + 1 || !next_start) return false;
    const std::int64_t split = *next_start - offset;
    // Count the shorter side when the span's count is known: a month starts near a day's end or
    // its start, wherever the zone lies.
    std::int64_t before = 0;
    std::int64_t after = 0;
    if (pins && to - split < split - from) {
      auto n = count(split, to);
      if (!n) return std::unexpected(std::move(n.error()));
      after = *n;
      before = *pins - after;
    } else {
      auto n = count(from, split);
      if (!n) return std::unexpected(std::move(n.error()));
      before = *n;
      if (pins) {
        after = *pins - before;
      } else {
        auto m = count(split, to);
        if (!m) return std::unexpected(std::move(m.error()));
        after = *m;
      }
    }
    if (before < 0 || after < 0) return false;
    counts_[*first] += before;
    counts_[*last] += after;
    return true;
  }

  // [from, to) read pin by pin, as the month count does; gives how many pins it read, none when
  // a month does not read.
  std::expected<std::optional<std::int64_t>, SqlError> exact(std::int64_t from, std::int64_t to) {
    auto rows = conn_.query(
        pin_plans::months_created(scope_, *Timestamp::from_unix(from), *Timestamp::from_unix(to)),
        [](Row& r) {
          const auto n = r.next<std::int64_t>();
          return std::pair{n, r.next<std::optional<std::string>>()};
        });
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::int64_t total = 0;
    for (const auto& [n, text] : *rows) {
      const auto month = text ? month_no(*text) : std::nullopt;
      if (!month) return std::nullopt;
      counts_[*month] += n;
      total += n;
    }
    return total;
  }

  // [from, to) within one UTC day; the list counts no pin under the day "" (counted_months ends
  // before), so each of the range's pins has a created_at that begins with the day.
  std::expected<std::int64_t, SqlError> count(std::int64_t from, std::int64_t to) {
    auto n = conn_.query_first(
        pin_plans::count_created_on(scope_, *Timestamp::from_unix(from), *Timestamp::from_unix(to)),
        [](Row& r) { return r.next<std::int64_t>(); });
    if (!n) return std::unexpected(std::move(n.error()));
    return n->value_or(0);
  }

  // SQLite's local reading of `second` minus the second.
  std::expected<std::optional<std::int64_t>, SqlError> offset_at(std::int64_t second) {
    Statement stmt = raw_sql("SELECT unixepoch(?, 'localtime')");
    stmt.binds.push_back(
        Value::text(Kind::Text, models::datetime_text::format(*Timestamp::from_unix(second))));
    auto reading =
        conn_.query_first(stmt, [](Row& r) { return r.next<std::optional<std::int64_t>>(); });
    if (!reading) return std::unexpected(std::move(reading.error()));
    if (!*reading || !**reading) return std::nullopt;
    return ***reading - second;
  }

  Connection& conn_;
  const Scope& scope_;
  std::map<MonthNo, std::int64_t> counts_;
};

}  // namespace

std::expected<std::optional<std::vector<Section>>, SqlError> counted_months(Connection& conn,
                                                                            const Scope& scope) {
  using Out = std::optional<std::vector<Section>>;
  const auto list = pin_plans::day_list(scope);
  if (!list) return Out();
  bool unplaced = false;
  auto days = conn.query(pin_plans::days(*list), [&](Row& r) {
    const std::string_view text = r.cell(0).text();
    auto d = Day::parse(text, r.cell(1).int64());
    // A created_at that only the month count can place ("" sorts first), or a day of no form.
    if (!d) unplaced = true;
    return d.value_or(Day{});
  });
  if (!days) return std::unexpected(std::move(days.error()));
  if (unplaced) return Out();
  Months months(conn, scope);
  std::vector<const Day*> edges;
  for (const Day& d : *days) {
    if (d.is_inner()) {
      months.add_inner(d);
    } else {
      edges.push_back(&d);
    }
  }
  auto read = readings(conn, edges);
  if (!read) return std::unexpected(std::move(read.error()));
  for (std::size_t i = 0; i < edges.size(); ++i) {
    auto added = months.add_edge(*edges[i], (*read)[i]);
    if (!added) return std::unexpected(std::move(added.error()));
    if (!*added) return Out();
  }
  return months.sections();
}

}  // namespace tuvel_library::store
