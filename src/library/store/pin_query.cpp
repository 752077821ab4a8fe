/*
 * Collects the settings of one pin request in a single Query and returns the builder from each
 * call, so calls chain in any order. A repeated setter overwrites; the filter calls append. No
 * value is checked.
 */
#include "library/store/pin_query.h"

namespace tuvel_library::store {

// Sets kind and id together, so no earlier board id outlives a change of scope.
QueryBuilder& QueryBuilder::scope(Scope::Kind kind, std::int64_t id) {
  query_.scope = Scope{kind, id};
  return *this;
}

QueryBuilder& QueryBuilder::section(std::optional<Section> section) {
  query_.section = section;
  return *this;
}

QueryBuilder& QueryBuilder::segment(std::optional<Segment> segment) {
  query_.segment = segment;
  return *this;
}

QueryBuilder& QueryBuilder::offset(std::optional<std::int64_t> offset) {
  query_.offset = offset;
  return *this;
}

QueryBuilder& QueryBuilder::reverse(bool reverse) {
  query_.reverse = reverse;
  return *this;
}

QueryBuilder& QueryBuilder::limit(std::int32_t limit) {
  query_.limit = limit;
  return *this;
}

QueryBuilder& QueryBuilder::filter(models::Filter filter) {
  query_.filters.push_back(std::move(filter));
  return *this;
}

QueryBuilder& QueryBuilder::filters(std::vector<models::Filter> filters) {
  for (auto& f : filters) query_.filters.push_back(std::move(f));
  return *this;
}

}  // namespace tuvel_library::store
