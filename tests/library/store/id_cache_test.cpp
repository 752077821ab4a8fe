/*
 * Entries of the id cache are written, read and deleted through the database, each one an object
 * id with a type under a list key. Key and object id together identify an entry, so object 10 can
 * stand under lists 1 and 2 at once.
 */
#include "library/store/id_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "library/store/library_db.h"

namespace tuvel_library::store {
namespace {

using models::IdCache;
using testing::Rows;

class IdCacheAccess : public testing::LibraryDb {};

TEST_F(IdCacheAccess, NotesIdsUnderTheirLists) {
  ASSERT_TRUE(db().insert_id_cache(1, 10, 0));
  ASSERT_TRUE(db().insert_id_cache(1, 11, 1));
  ASSERT_TRUE(db().insert_id_cache(2, 10, 2));
  // The same object again: one entry, with the type of the last call.
  ASSERT_TRUE(db().insert_id_cache(1, 10, 2));
  EXPECT_EQ(rows("SELECT cache_key, obj_id, obj_type FROM id_cache ORDER BY cache_key, obj_id"),
            (Rows{{"1", "10", "2"}, {"1", "11", "1"}, {"2", "10", "2"}}));

  // A type of -1 reads entries of every type. The result is sorted here so that the test doesn't
  // depend on the order of the rows.
  auto all = db().get_id_cache(1, -1).value();
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.obj_id < b.obj_id; });
  EXPECT_EQ(all, (std::vector<IdCache>{{1, 10, 2}, {1, 11, 1}}));
  EXPECT_EQ(db().get_id_cache(1, 1).value().size(), 1u);
  // Nothing of type 0 is left, because the repeated insert changed object 10 from type 0 to 2.
  EXPECT_EQ(db().get_id_cache(1, 0).value().size(), 0u);

  EXPECT_EQ(db().delete_id_cache(1, 11).value(), 1u);
  EXPECT_EQ(db().delete_id_cache(1, 11).value(), 0u);
  EXPECT_EQ(db().delete_id_cache_by_key(1).value(), 1u);
  EXPECT_EQ(db().delete_id_cache_by_key(1).value(), 0u);
  EXPECT_EQ(db().get_id_cache(2, -1).value(), (std::vector<IdCache>{{2, 10, 2}}));
}

}  // namespace
}  // namespace tuvel_library::store
