// Storage: the session listing in SQL, the schema upgrade of older files, parts written in
// batches without losing the last one, and the count of changes to a session's messages.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "core/storage.h"
#include "support/test_support.h"

namespace agentry::testing {
namespace {

using namespace std::chrono_literals;

// Builds the smallest record the listing tests need. parentID and time.archived are left out, not
// set to null, unless asked for, so a plain call gives an unarchived root session.
json session(const std::string& id, const std::string& dir, const std::string& title,
             std::optional<std::string> parent = {}, bool archived = false) {
  json s = {{"id", id}, {"directory", dir}, {"title", title}, {"time", {{"created", 1}, {"updated", 1}}}};
  if (parent) s["parentID"] = *parent;
  if (archived) s["time"]["archived"] = 5;
  return s;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// filtering.
std::vector<std::string> ids(const std::vector<json>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s["id"]);
  return out;
}

// Reads one value straight from the file, past the Storage object.
std::string scalar(const std::filesystem::path& file, const std::string& sql) {
  // A separate read-only connection sees just what has been committed to the file, not what the
  // Storage object still holds in memory. That is what lets the tests on batching tell the two
  // apart. A failed open or query, an empty result and a NULL value all come back as "".
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    // The pointer belongs to the statement, so the text is copied into out before the statement is
    // finalized.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // SQLite gives a null pointer for a NULL column, and a std::string must not be built from one.
    out = text ? text : "";
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has one.
  // Finalizing a null statement, as after a failed prepare, does nothing.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

TEST(Storage, SessionListIsFilteredOrderedAndCutInSql) {
  TempDir dir;
  auto storage = Storage::open(dir / "s.db");
  ASSERT_TRUE(storage);
  auto& db = **storage;
  // Ids sort newest first as text: ses_1 is the newest.
  ASSERT_TRUE(db.put_session(session("ses_3", "/p", "Fix the Build")));
  // The only session here with a parent, so it is the one that the roots case drops.
  ASSERT_TRUE(db.put_session(session("ses_2", "/p", "child", "ses_3")));
  ASSERT_TRUE(db.put_session(session("ses_4", "/p", "old build notes", {}, true)));
  ASSERT_TRUE(db.put_session(session("ses_1", "/p", "Plan")));
  // The title would match the search for "build", but the directory differs, so ses_0 must not
  // show up in any case for "/p".
  ASSERT_TRUE(db.put_session(session("ses_0", "/other", "build")));
  // Archiving later moves a session out of the default listing.
  auto archived_later = session("ses_1", "/p", "Plan", {}, true);
  ASSERT_TRUE(db.put_session(archived_later));
  // Storing the record without the mark brings the session back, so the cases below expect ses_1
  // among the unarchived ones. Both directions of the change are covered this way.
  ASSERT_TRUE(db.put_session(session("ses_1", "/p", "Plan")));

  struct Case {
    SessionQuery query;
    std::vector<std::string> expected;
  };
  // Fields a case does not name keep their defaults, and archived sessions are included by
  // default: the first case lists ses_4. The search ignores case, so "BUILD" finds "Fix the Build"
  // and "old build notes". The limit applies after sorting: 2 out of four leaves ses_1 and ses_2.
  const std::vector<Case> cases = {
      {{.directory = "/p"}, {"ses_1", "ses_2", "ses_3", "ses_4"}},
      {{.directory = "/p", .include_archived = false}, {"ses_1", "ses_2", "ses_3"}},
      {{.directory = "/p", .roots = true, .include_archived = false}, {"ses_1", "ses_3"}},
      {{.directory = "/p", .search = "BUILD"}, {"ses_3", "ses_4"}},
      {{.directory = "/p", .include_archived = false, .search = "build"}, {"ses_3"}},
      {{.directory = "/p", .limit = 2}, {"ses_1", "ses_2"}},
      {{.directory = "/p", .search = "%"}, {}},  // no LIKE wildcards
      {{.directory = "/nowhere"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.search + " " + c.query.directory);
    EXPECT_EQ(ids(db.sessions(c.query)), c.expected);
    // The reply text is the same list, made without parsing the records.
    EXPECT_EQ(json::parse(*db.sessions_text(c.query)), json(db.sessions(c.query)));
  }
}

// A listing given again unchanged must follow every write of a session, also one made by
// another connection to the file (a second process, an older build).
TEST(Storage, RepeatedListingFollowsEveryWriter) {
  TempDir dir;
  const auto file = dir / "s.db";
  auto storage = Storage::open(file);
  ASSERT_TRUE(storage);
  auto& db = **storage;
  ASSERT_TRUE(db.put_session(session("ses_2", "/p", "two")));
  // One fixed query for the whole test, so that each listing could be answered from the one before
  // it.
  const SessionQuery query{.directory = "/p", .include_archived = false};
  auto external = [&](const std::string& sql) {
    sqlite3* other = nullptr;
    // The ASSERT leaves only this lambda, not the test.
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    // Waits up to 5 seconds for a lock held by the Storage's own connection instead of failing at
    // once with SQLITE_BUSY.
    sqlite3_busy_timeout(other, 5000);
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
    sqlite3_close(other);
  };
  // The order matters: "renamed" and "deleted" work on the ses_1 that "new" stored, and the last
  // steps work on the row inserted from outside.
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"new", [&] { ASSERT_TRUE(db.put_session(session("ses_1", "/p", "one"))); }},
      {"renamed", [&] { ASSERT_TRUE(db.put_session(session("ses_1", "/p", "one again"))); }},
      {"archived", [&] { ASSERT_TRUE(db.put_session(session("ses_2", "/p", "two", {}, true))); }},
      {"deleted", [&] { ASSERT_TRUE(db.delete_session("ses_1")); }},
      {"inserted elsewhere",
       [&] { external(R"(INSERT INTO session(id, directory, data) VALUES('ses_0', '/p', '{"id":"ses_0","title":"x"}'))"); }},
      {"changed elsewhere", [&] { external(R"(UPDATE session SET data = '{"id":"ses_0","title":"y"}')"); }},
      {"deleted elsewhere", [&] { external("DELETE FROM session WHERE id = 'ses_0'"); }},
  };
  for (const auto& [what, write] : writes) {
    SCOPED_TRACE(what);
    const auto before = db.sessions_text(query);
    // Asking twice with no write in between makes sure that a repeated listing is in play just
    // before the write. Without this, a stale one would have less chance to show.
    EXPECT_EQ(*db.sessions_text(query), *before);
    write();
    // The expected value is the parsed listing for the same query, so the steps need no list of
    // ids of their own.
    EXPECT_EQ(json::parse(*db.sessions_text(query)), json(db.sessions(query)));
  }
}

TEST(Storage, ListingsRunBesideWritesAndEachOther) {
  TempDir dir;
  auto storage = Storage::open(dir / "s.db");
  ASSERT_TRUE(storage);
  auto& db = **storage;
  constexpr int kSessions = 200;
  // Threads only set this flag, and the test checks it once they have all been joined.
  std::atomic<bool> failed = false;
  std::thread writer([&] {
    for (int i = 0; i < kSessions; ++i) {
      char id[16];
      // Padding to four digits makes text order equal to number order: ses_0002 sorts before
      // ses_0010, whereas ses_2 would sort after ses_10. With at most 8 characters and the
      // terminator, the id fits the buffer.
      std::snprintf(id, sizeof id, "ses_%04d", i);
      if (!db.put_session(session(id, "/p", "t"))) failed = true;
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      // The size of this reader's previous listing. Sessions are only added while the readers run,
      // so a smaller list means that something was lost.
      size_t last = 0;
      for (int n = 0; n < 50; ++n) {
        // Parsing without exceptions turns broken text into a value that is not an array, which
        // counts as a failure below. An exception leaving the thread would end the whole test
        // program.
        const json list = json::parse(*db.sessions_text({.directory = "/p", .roots = true}), nullptr, false);
        // Every listing is whole, ordered, and never loses what an earlier one showed.
        if (!list.is_array() || list.size() < last || !std::is_sorted(list.begin(), list.end(), [](const json& a, const json& b) {
              return a["id"] < b["id"];
            }))
          failed = true;
        // After a broken listing the old size stays, so the next one is still compared with the
        // last good one.
        last = list.is_array() ? list.size() : last;
      }
    });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_FALSE(failed);
  // All writes are done by now, so the full count of 200 is due here, while the readers could see
  // any part of it.
  EXPECT_EQ(json::parse(*db.sessions_text({.directory = "/p"})).size(), static_cast<size_t>(kSessions));
}

TEST(Storage, OlderFileIsUpgradedWithItsRecords) {
  TempDir dir;
  const auto file = dir / "old.db";
  {
    // The first schema, as files written before the listing columns have it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The rows cover both sides of each rule tested below: ses_b is archived and ses_a is not.
    // msg_1 is an assistant message without a completion time, msg_2 has one, and msg_3 comes from
    // the user.
    const char* sql = R"sql(
      CREATE TABLE project (id TEXT PRIMARY KEY, data TEXT NOT NULL);
      CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT NOT NULL, parent_id TEXT, data TEXT NOT NULL);
      CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, data TEXT NOT NULL);
      CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT NOT NULL, data TEXT NOT NULL);
      CREATE TABLE session_extra (session_id TEXT NOT NULL, kind TEXT NOT NULL, data TEXT NOT NULL,
                                  PRIMARY KEY (session_id, kind));
      INSERT INTO session VALUES ('ses_a', '/p', NULL, '{"id":"ses_a","directory":"/p","title":"Kept","time":{}}');
      INSERT INTO session VALUES ('ses_b', '/p', NULL, '{"id":"ses_b","directory":"/p","title":"Gone","time":{"archived":3}}');
      INSERT INTO message VALUES ('msg_1', 'ses_a', '{"id":"msg_1","sessionID":"ses_a","role":"assistant","time":{"created":1}}');
      INSERT INTO message VALUES ('msg_2', 'ses_a', '{"id":"msg_2","sessionID":"ses_a","role":"assistant","time":{"created":1,"completed":2}}');
      INSERT INTO message VALUES ('msg_3', 'ses_a', '{"id":"msg_3","sessionID":"ses_a","role":"user","time":{"created":1}}');
      PRAGMA user_version = 1;
    )sql";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before Storage::open, so that the upgrade does not meet a second connection to the
    // file.
    sqlite3_close(db);
  }
  auto storage = Storage::open(file);
  ASSERT_TRUE(storage) << storage.error();
  // This works only if the upgrade also makes the old rows searchable by title; new columns left
  // empty would not find ses_a. ses_b is ruled out by its title and by its archive mark.
  EXPECT_EQ(ids((*storage)->sessions({.directory = "/p", .include_archived = false, .search = "kept"})),
            std::vector<std::string>{"ses_a"});
  const auto open = (*storage)->unfinished_messages();
  // Only msg_1 counts as unfinished: msg_2 has time.completed and msg_3 is not from the assistant.
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["info"]["id"], "msg_1");
  // Completing it takes it off the list.
  json done = open[0]["info"];
  done["time"]["completed"] = 9;
  ASSERT_TRUE((*storage)->put_message(done));
  EXPECT_TRUE((*storage)->unfinished_messages().empty());
}

// Files of the previous version get the counter of session changes that kept listings rely on.
TEST(Storage, PreviousVersionGetsTheSessionChangeCounter) {
  TempDir dir;
  const auto file = dir / "v2.db";
  {
    // The inner scope closes this Storage before the schema is changed through another connection.
    auto storage = Storage::open(file);
    ASSERT_TRUE(storage);
    ASSERT_TRUE((*storage)->put_session(session("ses_1", "/p", "kept")));
  }
  auto run = [&](const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  // Takes the current schema back to version 2 by dropping the triggers and the table behind the
  // counter, while the stored session stays.
  run("DROP TRIGGER session_version_insert; DROP TRIGGER session_version_update;"
      "DROP TRIGGER session_version_delete; DROP TABLE session_version; PRAGMA user_version = 2;");
  auto storage = Storage::open(file);
  ASSERT_TRUE(storage) << storage.error();
  EXPECT_EQ(json::parse(*(*storage)->sessions_text({.directory = "/p"})).size(), 1u);
  // Written past the Storage, after it has already given a listing of one session. The count of 2
  // below shows that the upgraded file notices a change from another connection.
  run(R"(INSERT INTO session(id, directory, data) VALUES('ses_0', '/p', '{"id":"ses_0"}'))");
  EXPECT_EQ(json::parse(*(*storage)->sessions_text({.directory = "/p"})).size(), 2u);
  EXPECT_EQ(scalar(file, "PRAGMA user_version"), "3");
}

TEST(Storage, StreamedPartsAreBatchedButNeverLost) {
  TempDir dir;
  const auto file = dir / "s.db";
  auto opened = Storage::open(file);
  ASSERT_TRUE(opened);
  // Moves the Storage out of the result, so that reset() below destroys it and nothing else keeps
  // it open.
  auto storage = std::move(*opened);
  ASSERT_TRUE(storage->put_message({{"id", "msg_1"}, {"sessionID", "ses_1"}, {"role", "assistant"}, {"time", json::object()}}));
  json part = {{"id", "prt_1"}, {"messageID", "msg_1"}, {"sessionID", "ses_1"}, {"type", "text"}, {"text", ""}};
  for (int i = 0; i < 300; ++i) {
    // Each write carries the whole text so far, one character longer than the last. A part
    // replaces its earlier version, so 300 writes end in a text of 300 characters, not in 300
    // parts.
    part["text"] = part["text"].get<std::string>() + "x";
    ASSERT_TRUE(storage->put_part(part));
  }
  // A read sees the newest text at once.
  EXPECT_EQ(storage->messages("ses_1", std::nullopt)[0]["parts"][0]["text"].get<std::string>().size(), 300u);

  // With nothing else happening, the last version reaches the file within a short window
  // (what a kill -9 could lose).
  part["text"] = "last words";
  ASSERT_TRUE(storage->put_part(part));
  // Polls the file every 20 ms for up to 3 seconds and stops at the first match. Reading through
  // the Storage would prove nothing here, since it shows held parts too.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  std::string on_disk;
  while (std::chrono::steady_clock::now() < deadline &&
         (on_disk = scalar(file, "SELECT json_extract(data, '$.text') FROM part WHERE id = 'prt_1'")) != "last words")
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(on_disk, "last words");

  // Closing writes what is held.
  part["text"] = "at close";
  ASSERT_TRUE(storage->put_part(part));
  // Destroying the Storage has to write the held part before it returns: the check below reads the
  // file once, without waiting.
  storage.reset();
  EXPECT_EQ(scalar(file, "SELECT json_extract(data, '$.text') FROM part WHERE id = 'prt_1'"), "at close");
}

TEST(Storage, HistoryVersionCountsEachChangeOfASessionsMessagesAndParts) {
  TempDir dir;
  auto opened = Storage::open(dir / "s.db");
  ASSERT_TRUE(opened);
  auto& storage = **opened;
  const json message = {{"id", "msg_1"}, {"sessionID", "ses_1"}, {"role", "user"}, {"time", {{"created", 1}}}};
  const json part = {{"id", "prt_1"}, {"messageID", "msg_1"}, {"sessionID", "ses_1"}, {"type", "text"}, {"text", "a"}};
  // Its message msg_2 is not stored anywhere in this test, so the part has to be accepted and
  // counted without it.
  const json elsewhere = {{"id", "prt_2"}, {"messageID", "msg_2"}, {"sessionID", "ses_2"}, {"type", "text"}, {"text", "b"}};
  struct Case {
    const char* name;
    // Returns the storage result, so a change that fails stops the test before the versions are
    // compared.
    std::function<Storage::Result()> change;
    // Only messages and parts count, so the session record and the to-dos add 0. Storing an
    // identical part again still adds 1, and so does removing ses_1 after its only message and
    // part are gone.
    std::uint64_t ses_1, ses_2;  // how much each session's version grows
  };
  // In order: each case works on what the ones before it stored.
  const std::vector<Case> cases = {
      {"message stored", [&] { return storage.put_message(message); }, 1, 0},
      {"part stored", [&] { return storage.put_part(part); }, 1, 0},
      {"part stored again", [&] { return storage.put_part(part); }, 1, 0},
      {"part of another session", [&] { return storage.put_part(elsewhere); }, 0, 1},
      {"session record", [&] { return storage.put_session(session("ses_1", "/p", "t")); }, 0, 0},
      {"to-dos", [&] { return storage.put_todos("ses_1", json::array()); }, 0, 0},
      {"part removed", [&] { return storage.delete_part("prt_1"); }, 1, 0},
      {"message removed", [&] { return storage.delete_message("msg_1"); }, 1, 0},
      {"session removed", [&] { return storage.delete_session("ses_1"); }, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both versions are read before the change and only the growth is compared, so the starting
    // values do not matter. Reading both also shows that a change in one session leaves the
    // other's version alone.
    const auto one = storage.history_version("ses_1"), two = storage.history_version("ses_2");
    ASSERT_TRUE(c.change());
    EXPECT_EQ(storage.history_version("ses_1") - one, c.ses_1);
    EXPECT_EQ(storage.history_version("ses_2") - two, c.ses_2);
  }
}

}  // namespace
}  // namespace agentry::testing
