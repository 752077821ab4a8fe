// A process writing to a library before its first import, killed (SIGKILL) again and again in the
// middle of a transaction: the file always opens whole, holding exactly one committed round.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/line_child.h"
#include "library/store/connection.h"
#include "library/store/sql_rows.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::store {
namespace {

using testing::Rows;
using testing::sql_rows;

constexpr int kPins = 500;
constexpr int kKills = 6;

TEST(DatabaseCrash, AWriterKilledBeforeTheFirstImportLeavesAWholeFile) {
  testing::TempDir dir;
  const std::string file = (dir / "database/tuvel.db").string();
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill + 1));
    {
      tuvel_test::LineChild writer(
          TUVEL_LIBRARY_WRITER_CHILD_BIN,
          std::vector<std::string>{file, (dir / "config").string(), std::to_string(kPins)});
      // The first run commits one round whole; every kill lands while pins are being replaced,
      // during the writes or during the commit.
      const std::string at = kill == 0 ? "write 2" : kill % 2 == 1 ? "write 1" : "commit 1";
      std::string line;
      for (int i = 0; i < 3 && line != at; ++i) line = writer.line();
      writer.kill9();
      ASSERT_EQ(line, at) << writer.errors();
    }
    auto conn = Connection::open(file);
    ASSERT_TRUE(conn) << conn.error().text();
    ASSERT_EQ(sql_rows(*conn, "PRAGMA integrity_check"), (Rows{{"ok"}}));
    EXPECT_EQ(sql_rows(*conn, "SELECT COUNT(*), COUNT(DISTINCT raw_text) FROM pins"),
              (Rows{{std::to_string(kPins), "1"}}))
        << "one round, whole";
  }
}

}  // namespace
}  // namespace tuvel_library::store
