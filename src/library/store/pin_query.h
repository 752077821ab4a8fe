#pragma once

// One request for a list of pins: which pins (the scope), an optional month or day window, paging
// by pin id and the text filters. Made by chained `QueryBuilder` calls:
//
//   Query q = Query::builder().board(board_id).offset(last_id).limit(50).build();
//
// The database reads the scope, the window, the offset, the limit and the direction, never the
// filters: a query with filters is answered by the full-text search, which reads the same value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/store/filter.h"
#include "library/store/pin_timeline.h"

namespace tuvel_library::store {

struct Scope {
  enum class Kind : std::uint8_t {
    All,            // every pin
    Uncategorized,  // in no board
    Localized,      // local-only
    Deleted,        // moved to the deleted pins (board -1)
    InBoard,        // the pins of board `id`
    Pinned,         // the members of virtual board `id`
    NotSynced,      // never stored on the service
  };

  Kind kind = Kind::All;
  std::int64_t id = 0;  // the board of InBoard, the virtual board of Pinned

  bool operator==(const Scope&) const = default;
};

class QueryBuilder;

struct Query {
  static constexpr std::int32_t kDefaultLimit = 20;

  Scope scope;
  std::vector<models::Filter> filters;
  std::optional<std::int64_t> offset;  // the last pin id the caller has
  std::optional<Section> section;
  std::optional<Segment> segment;  // used only without a section
  std::int32_t limit = kDefaultLimit;
  bool reverse = true;  // newest (highest id) first

  static QueryBuilder builder();

  bool operator==(const Query&) const = default;
};

class QueryBuilder {
 public:
  QueryBuilder() = default;

  QueryBuilder& all() { return scope(Scope::Kind::All); }
  QueryBuilder& uncategorized() { return scope(Scope::Kind::Uncategorized); }
  QueryBuilder& localized() { return scope(Scope::Kind::Localized); }
  QueryBuilder& deleted() { return scope(Scope::Kind::Deleted); }
  QueryBuilder& not_synced() { return scope(Scope::Kind::NotSynced); }
  QueryBuilder& board(std::int64_t board_id) { return scope(Scope::Kind::InBoard, board_id); }
  // Always the pinned virtual board, 0.
  QueryBuilder& pinned() { return scope(Scope::Kind::Pinned, 0); }

  QueryBuilder& section(std::optional<Section> section);
  QueryBuilder& segment(std::optional<Segment> segment);
  QueryBuilder& offset(std::optional<std::int64_t> offset);
  QueryBuilder& reverse(bool reverse);
  QueryBuilder& limit(std::int32_t limit);

  QueryBuilder& filter(models::Filter filter);
  QueryBuilder& filters(std::vector<models::Filter> filters);
  QueryBuilder& keyword(std::string text) {
    return filter(models::Filter::keyword(std::move(text)));
  }
  QueryBuilder& tag(std::string text) { return filter(models::Filter::tag(std::move(text))); }
  QueryBuilder& color(std::string text) { return filter(models::Filter::color(std::move(text))); }

  Query build() const { return query_; }

 private:
  QueryBuilder& scope(Scope::Kind kind, std::int64_t id = 0);

  Query query_;
};

inline QueryBuilder Query::builder() { return QueryBuilder(); }

}  // namespace tuvel_library::store
