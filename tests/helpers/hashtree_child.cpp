// A second process on the hash tree's store, for the library tests:
//
//   hashtree_child create-hang SYNC_DB        starts creating the store, then waits to be killed
//   hashtree_child rebuild LIBRARY_DB KEY_DIR SYNC_DB
//                                             rebuilds the tree of the library, prints "done"
//   hashtree_child edit SYNC_DB SEED COUNT    writes COUNT leaves, updating after every 10
//
// It prints "ready" once it has begun, and exits with status 1 and the error on any failure.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "library/store/database.h"
#include "library/sync/hashtree/schema.h"
#include "library/sync/hashtree/store.h"
#include "library/sync/hashtree/tree.h"
#include "library/sync/leaf_id.h"
#include "library/sync/synchronizer.h"
#include "library/util/flake.h"

namespace {

namespace tree = tuvel_library::hashtree::tree;
namespace htstore = tuvel_library::hashtree::store;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

int create_hang(const std::string& path) {
  auto conn = htstore::HashTreeStore::connect(path);
  if (!conn) fail(conn.error().text());
  if (auto r = conn->batch("BEGIN IMMEDIATE"); !r) fail(r.error().text());
  if (auto r = conn->batch(htstore::schema::kCreateScript); !r) fail(r.error().text());
  say("ready");
  while (true) pause();
}

int rebuild(const std::string& library, const std::string& key_dir, const std::string& sync_db) {
  auto db = tuvel_library::store::Database::open(
      library, true, {.node = tuvel_library::Flake::kWorkerNode, .key_dir = key_dir});
  if (!db) fail(db.error().text());
  tuvel_library::sync::Synchronizer synchronizer(sync_db, *db);
  say("ready");
  if (auto r = synchronizer.rebuild(); !r) fail(r.error().text());
  say("done");
  return 0;
}

int edit(const std::string& path, int seed, int count) {
  tree::HashTree t(3, 32, path);
  std::mt19937 random(static_cast<unsigned>(seed));
  say("ready");
  for (int i = 1; i <= count; ++i) {
    tree::HashTreeLeaf leaf;
    leaf.id = tuvel_library::sync::hash_id(tuvel_library::sync::LeafKind::Pin,
                                           seed * 1'000'000LL + random() % 5000);
    leaf.hash = std::string(20, static_cast<char>('a' + random() % 26));
    if (auto r = t.insert(tree::LeafItem(leaf)); !r) fail(r.error().text());
    if (i % 10 == 0) {
      if (auto r = t.update(); !r) fail(r.error().text());
    }
  }
  say("done");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "create-hang" && argc == 3) return create_hang(argv[2]);
  if (role == "rebuild" && argc == 5) return rebuild(argv[2], argv[3], argv[4]);
  if (role == "edit" && argc == 5) return edit(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  fail("usage: hashtree_child create-hang|rebuild|edit ...");
}
