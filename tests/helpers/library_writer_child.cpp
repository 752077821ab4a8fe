// A process writing to a library that has not finished its first import, for the library tests
// that kill it:
//
//   library_writer_child DB_PATH KEY_DIR PINS
//
// It opens the database as before the first import and, round after round, replaces every pin by
// PINS new ones whose text names the round, in one transaction each. It prints "write N" (N
// counts the rounds from 1) once the round's transaction has begun and "commit N" before its
// COMMIT, so that a test killing it on one of these lines stops it while the round's pages are
// being written. It runs until it is killed and exits with status 1 and the error on a failure.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "library/store/database.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace store = tuvel_library::store;
  if (argc != 4) fail("usage: library_writer_child DB_PATH KEY_DIR PINS");
  const int pins = std::atoi(argv[3]);
  auto db = store::Database::open(argv[1], false, {.key_dir = std::filesystem::path(argv[2])});
  if (!db) fail(db.error().text());
  const auto batch = [&](const std::string& sql) {
    auto r = db->with_conn([&](store::Connection& c) { return c.batch(sql); });
    if (!r) fail(r.error().text());
  };
  // A transaction larger than the page cache writes pages into the file before its commit.
  batch("PRAGMA cache_size = -256;");
  for (int round = 1;; ++round) {
    batch("BEGIN IMMEDIATE; DELETE FROM pins;");
    say(fmt::format("write {}", round));
    // New ids each round, so the pins' tree is rebuilt rather than rewritten in place.
    batch(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {1}) "
        "INSERT INTO pins (id, remote_id, media_type, file_name, file_length, img_type, img_width, "
        "img_height, raw_text) SELECT {0} * {1} + i, {0} * {1} + i, 0, 'a.jpg', 1, 'image/jpeg', "
        "1, 1, 'round {0} ' || replace(hex(zeroblob(300)), '0', 'x') FROM n;",
        round, pins));
    say(fmt::format("commit {}", round));
    batch("COMMIT");
  }
}
