// The appliers that bring one object of the service into the library, on the edges of what they
// read: a new pin's file name and dates, a collection's board list with a piece that is no id, the
// account's default board, and a collection's pinyin once its title changes on the service.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "library/dispatch/sync/apply.h"
#include "library/sync/service_library.h"
#include "library/util/time.h"
#include "library/util/timestamp.h"

namespace tuvel_library::jobs::sync {
namespace {

namespace svc = tuvel_nuvolk::models;

class Appliers : public testing::ServiceLibrary {
 protected:
  // What `sync_pin` makes of a new service pin with this file type and creation time.
  std::string new_pin(const std::string& type, std::int64_t created_at) {
    svc::Pin record;
    record.pin_id = 900;
    record.board_id = 7;
    record.file.key = "k";
    record.file.file_type = type;
    record.created_at = created_at;
    Context ctx = context();
    auto made = sync_pin(ctx, record, std::nullopt);
    if (!made) return made.error().text();
    if (!*made) return "(none)";
    return (*made)->file_name + " " + models::datetime_text::format((*made)->created_at) + " " +
           models::datetime_text::format((*made)->updated_at);
  }
  std::int64_t local_board(std::int64_t remote_id) {
    auto b = db().create_board("b" + std::to_string(remote_id), std::nullopt, 0, std::nullopt,
                               std::nullopt, remote_id, 1, 0, std::nullopt);
    EXPECT_TRUE(b) << b.error().text();
    return b ? b->id : -1;
  }
};

TEST_F(Appliers, EdgesOfTheServicesRecords) {
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string want;
  };
  const Case cases[] = {
      {"a file name takes the type's last part", [&] { return new_pin("image/png", 0); },
       "k.png 1970-01-01 00:00:00 1970-01-01 00:00:00"},
      {"a type without a slash is the whole type", [&] { return new_pin("jpeg", 0); },
       "k.jpeg 1970-01-01 00:00:00 1970-01-01 00:00:00"},
      {"an empty type leaves the dot", [&] { return new_pin("", 0); },
       "k. 1970-01-01 00:00:00 1970-01-01 00:00:00"},
      {"a second before the epoch", [&] { return new_pin("image/png", -1); },
       "k.png 1969-12-31 23:59:59 1969-12-31 23:59:59"},
      {"board ids with a piece that is no id",
       [&] {
         const std::int64_t three = local_board(3);
         const std::int64_t five = local_board(5);
         svc::Collection record;
         record.collection_id = 60;
         record.title = "Shelf";
         record.board_ids = "3,x,5";
         Context ctx = context();
         auto c = sync_collection(ctx, record, true);
         if (!c) return c.error().text();
         const std::string in = " AND collection_id = " + std::to_string(c->id);
         return value("SELECT collection_seq FROM boards WHERE id = " + std::to_string(three) +
                      in) +
                " " +
                value("SELECT collection_seq FROM boards WHERE id = " + std::to_string(five) + in);
       },
       "2 1"},
      {"the default board is ignored before the collections are read",
       [&] {
         Context ctx = context();
         auto got = get_board(ctx, service_.default_board_id(),
                              [](tuvel_library::sync::LeafKind, std::int64_t) { return false; });
         if (!got) return got.error().text();
         return std::string(got->created ? "created" : "none") + " " +
                value("SELECT count(*) FROM boards WHERE remote_id = " +
                      std::to_string(service_.default_board_id())) +
                " " + std::to_string(service_.count("GET", "/users/42/collections"));
       },
       "none 0 0"},
      {"a collection's pinyin stays with its first title",
       [&] {
         svc::Collection record;
         record.collection_id = 61;
         record.title = "旅行";
         Context ctx = context();
         if (auto c = sync_collection(ctx, record, false); !c) return c.error().text();
         const std::string before =
             value("SELECT title_pinyin FROM collections WHERE remote_id = 61");
         record.title = "Trips";
         if (auto c = sync_collection(ctx, record, false); !c) return c.error().text();
         const std::string after =
             value("SELECT title_pinyin FROM collections WHERE remote_id = 61");
         return value("SELECT title FROM collections WHERE remote_id = 61") + " " +
                std::to_string(after == before && after.starts_with("旅行 "));
       },
       "Trips 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.want);
  }
}

// A pin the service made by a clock ahead of this machine's (the first import writes it outside a
// sync run) keeps its creation time but is not dated after now: dated then, it would look newer
// than the service's next edits of it until this machine's clock caught up.
TEST_F(Appliers, ANewPinFromAServiceClockAheadIsNotDatedAfterNow) {
  svc::Pin record;
  record.pin_id = 901;
  record.board_id = 7;
  const std::int64_t now = util::current_timestamp();
  record.created_at = now + 3600;
  Context ctx = context();
  auto made = sync_pin(ctx, record, std::nullopt);
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_TRUE(*made);
  EXPECT_EQ((*made)->created_at.unix_seconds(), now + 3600);
  EXPECT_GE((*made)->updated_at.unix_seconds(), now);
  EXPECT_LE((*made)->updated_at.unix_seconds(), util::current_timestamp());
}

}  // namespace
}  // namespace tuvel_library::jobs::sync
