// Id-cache access: object ids noted under numbered lists.

#include "library/schema/tables.h"
#include "library/store/database.h"

namespace tuvel_library::store {

namespace s = schema;
using error::Error;

// Keeps sets of object ids in one table, told apart by cache_key, with calls to note an id, list a
// key's entries, and remove one entry or a whole key. The change log uses the same table, keeping
// its notes on log rows under kFromServiceKey.
std::expected<void, Error> Database::insert_id_cache(std::int16_t cache_key, std::int64_t obj_id,
                                                     std::int16_t obj_type) const {
  // The key is (cache_key, obj_id): noting an object again replaces its entry.
  const Statement stmt =
      replace_into(s::id_cache)
          .values({s::id_cache.cache_key.set(cache_key), s::id_cache.obj_id.set(obj_id),
                   s::id_cache.obj_type.set(obj_type)});
  auto r = with_conn([&](Connection& c) { return c.execute(stmt); });
  if (!r) return std::unexpected(Error(std::move(r.error())));
  return {};
}

// No order is asked for, so with a limit the caller cannot count on which of the key's entries
// come back.
std::expected<std::vector<models::IdCache>, Error> Database::get_id_cache(
    std::int16_t cache_key, std::int64_t limit) const {
  // SQLite takes a negative limit as no limit.
  const Statement stmt = select(s::id_cache.all())
                             .from(s::id_cache)
                             .where(s::id_cache.cache_key == cache_key)
                             .limit(limit);
  return with_conn([&](Connection& c) { return c.query(stmt, models::IdCache::from_row); });
}

// Clears one key and returns how many entries went. Clearing kFromServiceKey would make
// get_unhandled_local_changes report changes that came from the service.
std::expected<std::uint64_t, Error> Database::delete_id_cache_by_key(std::int16_t cache_key) const {
  const Statement stmt = delete_from(s::id_cache).where(s::id_cache.cache_key == cache_key);
  return with_conn([&](Connection& c) { return c.execute(stmt); });
}

// Both parts of the key are needed, as the same object id may be noted under several keys; 0 means
// it was not noted.
std::expected<std::uint64_t, Error> Database::delete_id_cache(std::int16_t cache_key,
                                                              std::int64_t obj_id) const {
  const Statement stmt =
      delete_from(s::id_cache)
          .where(s::id_cache.cache_key == cache_key && s::id_cache.obj_id == obj_id);
  return with_conn([&](Connection& c) { return c.execute(stmt); });
}

}  // namespace tuvel_library::store
