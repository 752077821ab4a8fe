/*
 * Ids are put into a JSON object as decimal strings, singly or as a list, and the resulting text
 * is compared.
 */
#include "library/store/id_forms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/json/write.h"

namespace tuvel_library::models {
namespace {

TEST(IdForms, FieldWritersPutDecimalStringsAndReplace) {
  json::Object record;
  record.set("name", "x");
  write_id_field(record, "board_id", 5);
  // The second write replaces the 5, while the list below keeps its repeated 3 and its order.
  write_id_field(record, "board_id", -1);
  const std::vector<std::int64_t> pins = {3, 3, -2};
  write_id_list_field(record, "pin_ids", pins);
  write_id_list_field(record, "none", {});
  EXPECT_EQ(json::to_text(json::Value(std::move(record))),
            R"({"board_id":"-1","name":"x","none":[],"pin_ids":["3","3","-2"]})");
}

}  // namespace
}  // namespace tuvel_library::models
