/*
 * Gives the search tests a fixture whose helpers turn errors into a test failure or an abort, so
 * test bodies work with plain values. A test opens an Indexing, writes pins with add and then
 * calls commit, since searches show a write only after its commit. Every path comes from the one
 * temporary folder member.
 */
#pragma once

// An index folder in a fresh temporary folder, pins made from a few fields, and searches that
// fail the test on an error.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/search/indexing.h"
#include "library/store/pin.h"
#include "library/store/pin_query.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::search::testing {

using Ids = std::vector<std::int64_t>;

struct PinFields {
  std::optional<std::string> raw_text;
  std::optional<std::string> tags;
  std::optional<std::string> link;
  std::optional<std::int64_t> board_id;
  std::optional<std::string> palette;
  std::int16_t is_local = 0;
  std::int16_t is_private = 0;
};

inline models::Pin make_pin(std::int64_t id, const PinFields& f) {
  models::Pin p;
  p.id = id;
  p.raw_text = f.raw_text;
  p.tags = f.tags;
  p.link = f.link;
  p.board_id = f.board_id;
  p.img_palette = f.palette;
  p.is_local = f.is_local;
  p.is_private = f.is_private;
  // The name follows from the id: pin 7 gets "p7.jpg".
  p.file_name = "p" + std::to_string(id) + ".jpg";
  return p;
}

class IndexTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir_ / "index"; }
  std::filesystem::path generation(std::int32_t id) const { return folder() / std::to_string(id); }

  // Aborts after recording the failure: there is no Indexing to return, and the fatal ASSERT
  // macros work only in functions that return void.
  Indexing open() {
    auto indexing = Indexing::open(folder());
    if (!indexing) {
      ADD_FAILURE() << indexing.error().text();
      std::abort();
    }
    return std::move(*indexing);
  }

  // A failed ASSERT leaves only this helper; the calling test goes on.
  static void add(Indexing& indexing, const std::vector<models::Pin>& pins) {
    auto r = indexing.index_pins(pins);
    ASSERT_TRUE(r) << r.error().text();
  }
  static void commit(Indexing& indexing) {
    auto r = indexing.commit();
    ASSERT_TRUE(r) << r.error().text();
  }
  // An error yields an empty list, so the EXPECT is what fails a test that expects no ids.
  static Ids search(const Indexing& indexing, const store::Query& query) {
    auto r = indexing.search(query);
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(Ids{});
  }
  static Ids keyword(const Indexing& indexing, const std::string& text) {
    return search(indexing, store::Query::builder().keyword(text).build());
  }

  tuvel_library::testing::TempDir dir_;
};

}  // namespace tuvel_library::search::testing
