// Tag access: the tag table kept in step with the pins' tags, its rebuild, and its reads.

#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/tag_counts.h"
#include "library/util/pinyin.h"

namespace tuvel_library::store {

namespace {

namespace s = schema;
using error::Error;
using models::Tag;

Select select_tags() { return select(s::tags.all()).from(s::tags); }

// Pinyin and category arrive ready-made: update_tags_with_conn derives them from the name, while
// replace_tags_with_conn passes on what each Tag already holds.
Statement insert_tag(std::string_view name, std::string_view pinyin, std::string_view category,
                     std::int32_t pin_count) {
  return insert_into(s::tags).values({s::tags.name.set(name), s::tags.pinyin.set(pinyin),
                                      s::tags.category.set(category),
                                      s::tags.pin_count.set(pin_count)});
}

}  // namespace

// Opens no transaction of its own, so after an error the earlier statements are left for the
// caller's transaction to undo. Each list entry counts as one pin, so a name listed twice in
// gained goes up by two. Gained must run before lost: a new name found in both is inserted with 1,
// lowered to 0 and deleted, whereas in the other order the lowering would find no row and the
// insert would leave a count of 1.
std::expected<void, Error> Database::update_tags_with_conn(Connection& c,
                                                          std::span<const std::string> gained,
                                                          std::span<const std::string> lost) {
  for (const std::string& name : gained) {
    auto raised =
        c.execute(update(s::tags).set(s::tags.pin_count.add(1)).where(s::tags.name == name));
    if (!raised) return std::unexpected(Error(std::move(raised.error())));
    // The number of changed rows tells whether the tag already exists, which saves a select
    // beforehand; zero means the row has to be inserted.
    if (*raised > 0) continue;
    // A name no pin carried before.
    const std::string category(1, util::tag_category(name));
    if (auto r = c.execute(insert_tag(name, util::to_pinyin(name), category, 1)); !r) {
      return std::unexpected(Error(std::move(r.error())));
    }
  }
  // Lowering a name that has no row changes nothing and is not an error.
  for (const std::string& name : lost) {
    auto lowered =
        c.execute(update(s::tags).set(s::tags.pin_count.sub(1)).where(s::tags.name == name));
    if (!lowered) return std::unexpected(Error(std::move(lowered.error())));
  }
  // With no lost names this call has lowered no count, so there is nothing to clear away.
  if (lost.empty()) return {};
  // Only among the lost names: a tag nobody touched keeps its row whatever its count.
  return c.for_each_chunk(
      lost, 1, [&](std::span<const std::string> names) -> std::expected<void, Error> {
        // The count is tested again in the delete because other pins may still carry a lost name:
        // a count lowered from 3 to 2 keeps its row, one lowered from 1 to 0 loses it.
        const Statement empty = delete_from(s::tags).where(in_list(s::tags.name, names) &&
                                                           s::tags.pin_count < std::int32_t{1});
        if (auto r = c.execute(empty); !r) return std::unexpected(Error(std::move(r.error())));
        return {};
      });
}

// Removing the finished task and applying its tag changes share one transaction, so the task does
// not disappear without its counts being stored. A list that is not given is treated as an empty
// one.
std::expected<void, Error> Database::update_tags(
    const std::optional<std::vector<std::string>>& gained,
    const std::optional<std::vector<std::string>>& lost,
    std::optional<std::int64_t> done_task) const {
  return immediate_transaction([&](Connection& c) -> std::expected<void, Error> {
    if (done_task) {
      if (auto r = delete_task_with_conn(c, *done_task); !r) return r;
    }
    return update_tags_with_conn(c, gained ? std::span<const std::string>(*gained)
                                           : std::span<const std::string>(),
                                 lost ? std::span<const std::string>(*lost)
                                      : std::span<const std::string>());
  });
}

// Call this inside an open transaction. The delete runs before the savepoint, which covers only
// the inserts, so bringing back the old rows after a failed insert is up to the caller's
// transaction.
std::expected<void, Error> replace_tags_with_conn(Connection& conn, const std::vector<Tag>& tags) {
  if (auto r = conn.execute(delete_from(s::tags)); !r) {
    return std::unexpected(Error(std::move(r.error())));
  }
  return conn.in_savepoint([&](Connection& sp) -> std::expected<void, Error> {
    for (const Tag& tag : tags) {
      auto r = sp.execute(insert_tag(tag.name, tag.pinyin, tag.category, tag.pin_count));
      if (!r) return std::unexpected(Error(std::move(r.error())));
    }
    return {};
  });
}

// Names that no pin carries are absent from the result rather than present with 0, so callers must
// read a missing key as zero. An empty set returns before the pins are scanned.
std::expected<std::map<std::string, std::int32_t, std::less<>>, Error> count_tags_with_conn(
    Connection& conn, const std::set<std::string, std::less<>>& names) {
  std::map<std::string, std::int32_t, std::less<>> counts;
  if (names.empty()) return counts;
  const Statement stmt = select({s::pins.tags}).from(s::pins).where(s::pins.tags != std::string());
  // Counted as the rows come: only a byte a row is kept.
  auto read = conn.query(stmt, [&](Row& r) {
    const auto text = r.next<std::optional<std::string>>();
    if (!text) return char{};
    std::string_view rest = *text;
    // Splits the text at each bar. For "a||b" the pieces are "a", an empty one that is skipped,
    // and "b"; the last has no bar after it, so end is npos, substr takes the whole remainder and
    // the loop stops.
    while (true) {
      const std::size_t end = rest.find('|');
      const std::string_view piece = rest.substr(0, end);
      // The transparent std::less<> lets the set be searched with a string_view, so a std::string
      // is built only for a piece that counts.
      if (!piece.empty() && names.contains(piece)) ++counts[std::string(piece)];
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return char{};
  });
  if (!read) return std::unexpected(Error(std::move(read.error())));
  return counts;
}

// The transaction spans the delete and the inserts, as replace_tags_with_conn needs. An empty
// vector leaves the table empty.
std::expected<void, Error> Database::insert_all_tags(std::vector<Tag> tags) const {
  return immediate_transaction(
      [&](Connection& c) -> std::expected<void, Error> { return replace_tags_with_conn(c, tags); });
}

std::expected<std::uint64_t, Error> Database::delete_all_tags() const {
  return with_conn([&](Connection& c) { return c.execute(delete_from(s::tags)); });
}

std::expected<std::vector<Tag>, Error> Database::get_tags() const {
  return with_conn([&](Connection& c) { return c.query(select_tags(), Tag::from_row); });
}

// An unknown name gives an empty optional, not an error.
std::expected<std::optional<Tag>, Error> Database::get_tag(std::string_view name) const {
  const Statement stmt = select_tags().where(s::tags.name == name).limit(1);
  return with_conn([&](Connection& c) { return c.query_first(stmt, Tag::from_row); });
}

}  // namespace tuvel_library::store
