/*
 * Checks the account holder over a database file in a temporary folder: what it keeps in memory,
 * what it writes to the `auth` entry of the kvs table and what a new holder makes of that entry.
 * The fixture reads, plants or removes the entry without the holder, so that a write, or its
 * absence, shows apart from the memory. A second Authenticator on the same database stands for a
 * restarted process, as it has only the stored entry to go by.
 */
#include "library/account/authenticator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json/parse.h"
#include "base/log.h"
#include "base/thread.h"
#include "fakes/child_process.h"
#include "fakes/log_lines.h"
#include "fakes/reader_threads.h"
#include "library/store/temp_dir.h"

namespace tuvel_library {
namespace {

using tuvel_nuvolk::client::Token;
using tuvel_nuvolk::models::Auth;

// Pass std::nullopt for a record without a refresh token. That differs from an empty string when
// two accounts are compared, though get_token gives an empty string for a missing one.
Auth account(std::optional<std::string> refresh = "refresh-1") {
  Auth auth;
  auth.access_token = "access-1";
  auth.refresh_token = std::move(refresh);
  auth.user_id = 42;
  auth.urlname = "ann";
  auth.username = "Ann";
  auth.email = "ann@mail.example";
  return auth;
}

class AuthenticatorTest : public ::testing::Test {
 protected:
  // The file is the same in each call and only the key folder varies: a second open finds the same
  // rows, and with another key_dir it finds them protected under a key it does not have.
  store::Database open(const std::string& key_dir = "key") const {
    auto db = store::Database::open((dir_ / "tuvel.db").string(), false,
                                    {.key_dir = dir_ / key_dir});
    EXPECT_TRUE(db) << db.error().text();
    return std::move(*db);
  }
  // The entry as it lies in the table.
  std::optional<std::string> raw() const {
    std::optional<std::string> out;
    auto r = db_.with_conn([&](store::Connection& c) {
      return c.query(store::raw_sql("SELECT v FROM kvs WHERE k = 'auth'"),
                     [&](store::Row& row) { return out = row.next<std::string>(); });
    });
    EXPECT_TRUE(r);
    return out;
  }
  // The text is put into the SQL literal as it stands, so it must not hold a single quote.
  void put_raw(const std::string& text) const {
    ASSERT_TRUE(db_.with_conn([&](store::Connection& c) {
      return c.execute(store::raw_sql("REPLACE INTO kvs (k, v) VALUES ('auth', '" + text + "')"));
    }));
  }
  void drop_raw() const {
    ASSERT_TRUE(db_.with_conn([&](store::Connection& c) {
      return c.execute(store::raw_sql("DELETE FROM kvs WHERE k = 'auth'"));
    }));
  }

  testing::TempDir dir_;
  // Must stay below dir_: members are built in order of declaration and open() takes its paths
  // from dir_. The database is also destroyed before the folder object.
  store::Database db_ = open();
};

TEST_F(AuthenticatorTest, StartsSignedOutWithNothingStored) {
  const Authenticator auth(db_);
  EXPECT_EQ(auth.get_credential(), std::nullopt);
  EXPECT_EQ(auth.get_user_id(), std::nullopt);
  EXPECT_EQ(auth.get_token(), std::nullopt);
  // With nobody signed in there is no account to take the pair, so the call succeeds and stores
  // nothing.
  EXPECT_TRUE(auth.update_token(Token{"a", "r"}));
  EXPECT_EQ(raw(), std::nullopt);
}

TEST_F(AuthenticatorTest, ASavedAccountIsStoredProtectedAndSurvivesARestart) {
  const Authenticator first(db_);
  ASSERT_TRUE(first.save_auth(account()));
  const std::optional<std::string> stored = raw();
  ASSERT_TRUE(stored);
  // An entry that is not JSON, and does not show the token, cannot be the plain record.
  EXPECT_FALSE(tuvel_base::json::parse(*stored));
  EXPECT_EQ(stored->find("access-1"), std::string::npos);

  const Authenticator restarted(open());
  EXPECT_EQ(restarted.get_credential(), account());
  EXPECT_EQ(restarted.get_user_id(), 42);
  EXPECT_EQ(restarted.get_token(), (Token{"access-1", "refresh-1"}));
}

TEST_F(AuthenticatorTest, ReadsAPlainStoredRecordAndAMissingRefreshTokenAsEmpty) {
  // The user_id is a string here and must still read as the number 7.
  put_raw(R"({"access_token":"a","user_id":"7","urlname":"u","username":"n"})");
  const Authenticator auth(db_);
  EXPECT_EQ(auth.get_user_id(), 7);
  EXPECT_EQ(auth.get_token(), (Token{"a", ""}));
}

TEST_F(AuthenticatorTest, AnUnreadableStoredAccountStartsSignedOut) {
  // The first text lacks fields the record needs, the second repeats a key and the third is not
  // JSON.
  for (const std::string& text : {std::string(R"({"access_token":"a"})"),
                                  std::string(R"({"access_token":"a","access_token":"b"})"),
                                  std::string("bm90IGEgcmVjb3Jk")}) {
    put_raw(text);
    EXPECT_EQ(Authenticator(db_).get_credential(), std::nullopt) << text;
  }
  // Protected under another user's key: it cannot be unprotected here.
  ASSERT_TRUE(Authenticator(db_).save_auth(account()));
  EXPECT_EQ(Authenticator(open("other-key")).get_credential(), std::nullopt);
}

TEST_F(AuthenticatorTest, UpdateTokenStoresAPairWhenEitherTokenChanged) {
  const Authenticator auth(db_);
  ASSERT_TRUE(auth.save_auth(account()));
  // The memory keeps the account while the entry is gone, so an entry found after the next call
  // can only come from that call. Here the pair is unchanged and none may appear.
  drop_raw();
  ASSERT_TRUE(auth.update_token(Token{"access-1", "refresh-1"}));
  EXPECT_EQ(raw(), std::nullopt);

  ASSERT_TRUE(auth.update_token(Token{"access-1", "refresh-2"}));
  EXPECT_TRUE(raw());
  EXPECT_EQ(Authenticator(db_).get_token(), (Token{"access-1", "refresh-2"}));

  // An empty refresh token replaces refresh-2 and does not mean "keep the old one". The stored
  // account then holds an empty string, not a missing value, hence account("").
  ASSERT_TRUE(auth.update_token(Token{"access-2", ""}));
  Auth expected = account("");
  expected.access_token = "access-2";
  EXPECT_EQ(Authenticator(db_).get_credential(), expected);
  EXPECT_EQ(auth.get_credential(), expected);
}

TEST_F(AuthenticatorTest, AnAbsentRefreshTokenEqualsAnEmptyOne) {
  const Authenticator auth(db_);
  ASSERT_TRUE(auth.save_auth(account(std::nullopt)));
  drop_raw();
  // The account holds std::nullopt and the pair holds an empty string: comparing the two as
  // optionals would see a change and write the entry again.
  ASSERT_TRUE(auth.update_token(Token{"access-1", ""}));
  EXPECT_EQ(raw(), std::nullopt);
}

TEST_F(AuthenticatorTest, CopiesShareTheAccountAndSignOutTogether) {
  const Authenticator auth(db_);
  // Copied before the sign-in, so the user id it returns afterwards must come from state shared
  // with the original.
  const Authenticator copy = auth;
  ASSERT_TRUE(auth.save_auth(account()));
  EXPECT_EQ(copy.get_user_id(), 42);
  ASSERT_TRUE(copy.delete_auth());
  EXPECT_EQ(auth.get_credential(), std::nullopt);
  EXPECT_EQ(raw(), std::nullopt);
  EXPECT_EQ(Authenticator(db_).get_credential(), std::nullopt);
}

TEST_F(AuthenticatorTest, MemoryChangesEvenWhenTheTableCannotBeWritten) {
  const Authenticator auth(db_);
  // Without the table each later write fails. The caller gets the error, yet the memory follows
  // the call: signed in after the save, signed out after the delete.
  ASSERT_TRUE(db_.with_conn(
      [](store::Connection& c) { return c.execute(store::raw_sql("DROP TABLE kvs")); }));
  EXPECT_EQ(auth.save_auth(account()).error().kind(), error::Kind::Database);
  EXPECT_EQ(auth.get_credential(), account());
  EXPECT_EQ(auth.delete_auth().error().kind(), error::Kind::Database);
  EXPECT_EQ(auth.get_credential(), std::nullopt);
}

// Job and websocket threads read the account while the main thread signs in, refreshes the
// tokens and signs out: each read is a whole account or none.
TEST_F(AuthenticatorTest, ReadersOnOtherThreadsSeeWholeAccounts) {
  const Authenticator auth(db_);
  tuvel_test::ReaderThreads readers(3, [&] {
    (void)auth.get_token();
    (void)auth.get_user_id();
    // The check ties two fields together: numbered() derives the username from the id, so an
    // account mixed from two saves, such as id 7 with "user 6", fails it. No account at all is a
    // valid answer, because the main thread also signs out.
    auto a = auth.get_credential();
    return !a || a->username == "user " + std::to_string(a->user_id);
  });
  const auto numbered = [](int n) {
    Auth a = account();
    a.user_id = n;
    a.username = "user " + std::to_string(n);
    return a;
  };
  for (int n = 1; n <= 30; ++n) {
    ASSERT_TRUE(auth.save_auth(numbered(n)));
    ASSERT_TRUE(auth.update_token(Token{"access-" + std::to_string(n), "refresh"}));
    // Rounds 10, 20 and 30 sign out, so the readers can meet the empty state too. The last round
    // leaves no account, which is why 99 is saved before the final comparison.
    if (n % 10 == 0) {
      ASSERT_TRUE(auth.delete_auth());
    }
  }
  ASSERT_TRUE(auth.save_auth(numbered(99)));
  EXPECT_EQ(readers.stop(), 0);
  EXPECT_EQ(Authenticator(db_).get_credential(), numbered(99));
}

// Reading the log needs the process's one logger, so this runs in a child process.
TEST_F(AuthenticatorTest, LogsWhoIsSavedAndWhyAStoredAccountWasDropped) {
  const auto file = dir_ / "auth.log";
  // The child's exit code tells where it stopped: 2 when the logger did not start, 3 when the save
  // failed, 0 at the end. std::_Exit runs no destructors or exit handlers, so the log lines must
  // have reached the file by then.
  EXPECT_EXIT(
      {
        if (!tuvel_base::log::init({.file = file, .root = tuvel_base::log::Level::Info})) {
          std::_Exit(2);
        }
        tuvel_base::spawn_thread("main", [&] {
          // Lacks the urlname, which is the field the expected warning names.
          put_raw(R"({"access_token":"secret-access","user_id":1})");
          const Authenticator auth(db_);
          if (!auth.save_auth(account())) std::_Exit(3);
          std::_Exit(0);
        }).join();
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = tuvel_test::read_file(file);
  EXPECT_EQ(tuvel_test::log_messages(text, "INFO", "tuvel_library::auth", "main"),
            (std::vector<std::string>{"Saving auth, user_id: 42, urlname: ann, username: Ann"}));
  EXPECT_EQ(tuvel_test::log_messages(text, "WARN", "tuvel_library::auth", "main"),
            (std::vector<std::string>{"The stored account cannot be read; starting signed out: "
                                      "Json error: missing field `urlname`"}));
  // The id, urlname and username may be logged; tokens and the email address may not.
  EXPECT_EQ(text.find("access-1"), std::string::npos);
  EXPECT_EQ(text.find("refresh-1"), std::string::npos);
  EXPECT_EQ(text.find("ann@mail"), std::string::npos);
}

}  // namespace
}  // namespace tuvel_library
