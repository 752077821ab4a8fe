#include "core/library/layout/id_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <unordered_set>
#include <vector>

#include "core/library/layout/id_parts.h"

namespace tuvel_core::library::layout {
namespace {

// Random inserts and erases over a small range of ids (so that runs collide and erases move
// entries back), the extreme ids among them, checked against std::unordered_set at every step.
TEST(IdSetTest, AgreesWithAHashSetThroughGrowthAndErasing) {
  for (const float factor : {1.0f, 1.5f, 1.999f}) {
    IdSet set;
    set.max_load_factor(factor);
    std::unordered_set<std::int64_t> model;
    std::mt19937_64 random(7);
    const std::vector<std::int64_t> extremes = {std::numeric_limits<std::int64_t>::min(),
                                                std::numeric_limits<std::int64_t>::max(), 0, -1};
    for (int step = 0; step < 20000; ++step) {
      const std::uint64_t pick = random();
      const std::int64_t id = pick % 16 == 0
                                  ? extremes[(pick >> 8) % extremes.size()]
                                  : static_cast<std::int64_t>((pick >> 8) % 3000) - 100;
      if ((pick >> 40) % 3 == 0) {
        ASSERT_EQ(set.erase(id), model.erase(id)) << step;
      } else {
        ASSERT_EQ(set.insert(id).second, model.insert(id).second) << step;
      }
      ASSERT_EQ(set.size(), model.size()) << step;
      if (step % 1000 == 999) {
        for (std::int64_t probe = -120; probe < 3000; ++probe) {
          ASSERT_EQ(set.contains(probe), model.contains(probe)) << step << " " << probe;
        }
        for (const std::int64_t probe : extremes) {
          ASSERT_EQ(set.contains(probe), model.contains(probe)) << step << " " << probe;
        }
      }
    }
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(5));
    EXPECT_FALSE(set.contains(std::numeric_limits<std::int64_t>::min()));
    EXPECT_TRUE(set.insert(5).second);
    EXPECT_TRUE(set.contains(5));
  }
}

// As the parts of IdParts: a million ids in descending runs, as a timeline's segments add them.
TEST(IdSetTest, HoldsTheIdsOfManyPartsAndForgetsErasedOnes) {
  IdParts<IdSet> parts;
  for (std::int64_t id = 1'000'000; id > 0; --id) ASSERT_TRUE(parts.part(id).insert(id).second);
  for (std::int64_t id = 1; id <= 1'000'000; id += 7) ASSERT_FALSE(parts.part(id).insert(id).second);
  for (std::int64_t id = 2; id <= 1'000'000; id += 2) ASSERT_EQ(parts.part(id).erase(id), 1u);
  for (std::int64_t id = 1; id <= 1'000'010; ++id) {
    ASSERT_EQ(parts.part(id).contains(id), id % 2 == 1 && id <= 1'000'000) << id;
  }
  parts.clear();
  EXPECT_FALSE(parts.part(1).contains(1));
}

}  // namespace
}  // namespace tuvel_core::library::layout
