#pragma once

// The agent's records in one SQLite file: projects, sessions, messages, parts, to-dos, diffs.
// Owns: the database connection for writes, a few read-only connections for listings, and
// the flusher thread that writes streamed parts in batches.
// Threads: every member may be called from any thread; writes are serialised, listings read
// on connections of their own. Errors: writes answer failure as a value (Result), reads throw
// std::runtime_error.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <thread>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json_io.h"

struct sqlite3;
struct sqlite3_stmt;

namespace agentry {

// What a session listing keeps, filtered, ordered (newest first) and cut in SQL.
struct SessionQuery {
  std::string directory;  // exact text
  bool roots = false;     // leave out sub-sessions
  bool include_archived = true;
  std::string search;     // part of the title, ASCII case ignored
  std::optional<size_t> limit;
};

// Records (projects, sessions, messages, parts, to-dos, diffs) as JSON text in SQLite, in
// WAL mode with full sync: a write that returned has survived a crash of the process, with
// one exception: parts, which a streaming turn rewrites per token, are kept in memory and
// written together at most `kPartDelay` later (sooner when any other record is written or
// anything is read, and at close). A kill loses at most that much of a streamed answer. A part
// is turned into text only when it is written, so a part rewritten many times within the
// delay is serialised once.
// Reads that fail throw std::runtime_error; writes report failure as a value.
class Storage {
 public:
  using Result = std::expected<void, std::string>;

  static std::expected<std::unique_ptr<Storage>, std::string> open(
      const std::filesystem::path& file);
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  Result put_project(const json& project);
  std::optional<json> project(const std::string& id);
  std::vector<json> projects();

  Result put_session(const json& session);
  std::optional<json> session(const std::string& id);
  // Sessions of one directory (exact text), newest first; `roots` leaves out sub-sessions.
  std::vector<json> sessions(const std::string& directory, bool roots);
  std::vector<json> sessions(const SessionQuery& query);
  // The same as one JSON array text, made from the stored text without building or lexing
  // records: a long listing costs little time and memory. Read on a connection of its own, so
  // listings neither wait for writers nor for each other. The last listing is kept and given
  // again while no session was written since (by any connection).
  std::shared_ptr<const std::string> sessions_text(const SessionQuery& query);
  std::vector<json> children(const std::string& session_id);
  // Removes the session with its messages, parts, to-dos and diff (not its children).
  Result delete_session(const std::string& id);

  Result put_message(const json& info);
  std::optional<json> message(const std::string& id);
  Result delete_message(const std::string& id);
  Result put_part(json part);
  Result delete_part(const std::string& id);
  // Grows with every change of the session's messages and parts made through this object:
  // by one for each message or part stored or removed (a session removed whole counts one),
  // once the change is there for reads. 0 for a session without changes since the start.
  std::uint64_t history_version(const std::string& session_id);
  // The newest `limit` messages of a session (all without a limit), oldest first, each as
  // {info, parts} with its parts in id order.
  std::vector<json> messages(const std::string& session_id, std::optional<size_t> limit);
  // Assistant messages of every session that have no `time.completed` (their turn was cut
  // off by a crash), each as {info, parts}. Found by an index of open messages only.
  std::vector<json> unfinished_messages();

  Result put_todos(const std::string& session_id, const json& todos);
  json todos(const std::string& session_id);
  Result put_diff(const std::string& session_id, const json& diff);
  json diff(const std::string& session_id);

  // Writes the parts still held in memory.
  Result flush();
  // The first write of a session's records that failed since `clear_write_failure` (a part
  // batch written in the background included), with its cause; the records are not stored.
  std::optional<std::string> write_failure(const std::string& session_id);
  void clear_write_failure(const std::string& session_id);
  // Runs `body` (which writes through this object, on this thread) as one transaction: all of
  // its writes, parts included, are stored, or after a failure or a crash none of them.
  // Other writers wait meanwhile.
  Result transaction(const std::function<Result()>& body);

  static constexpr std::chrono::milliseconds kPartDelay{200};
  static constexpr size_t kReserveBytes = 1024 * 1024;

 private:
  explicit Storage(sqlite3* db, std::filesystem::path file)
      : db_(db), file_(std::move(file)), reserve_(file_.string() + "-reserve") {}

  // A read-only connection with its statements prepared once, keyed by their SQL.
  struct Reader {
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements;
    ~Reader();
    sqlite3_stmt* prepare(const std::string& sql);
  };
  // A reader to use alone, given back when the holder is done; at most kIdleReaders are kept.
  std::unique_ptr<Reader> take_reader();
  void give_back(std::unique_ptr<Reader> reader);
  static constexpr size_t kIdleReaders = 2;
  Result migrate();
  // After a write failed: notes it for `session_id`, and on a full disk gives back the space
  // kept in reserve, so the records that say so can still be written.
  Result failed(const std::string& session_id, Result result);
  void reserve_space();
  Result put_session_row(const json& session);
  Result flush_locked();
  void start_flusher();
  Result exec(const std::string& sql);
  Result write(const char* sql, const std::vector<std::string>& args);
  std::string session_sql(const SessionQuery& q, std::vector<std::string>& args) const;
  std::vector<std::vector<std::string>> query(const char* sql,
                                              const std::vector<std::string>& args);
  // Each message record with its parts, as {info, parts}.
  std::vector<json> with_parts(std::vector<json> infos);
  void changed_history(const std::string& session_id);
  // The session a stored message or part belongs to; empty when none.
  std::string session_of(const char* table, const std::string& id);

  std::recursive_mutex mutex_;
  sqlite3* db_;
  std::filesystem::path file_;
  std::filesystem::path reserve_;  // a file of kReserveBytes, given back when the disk is full
  // By session. A lock of its own: the loop asks while a batch is being written.
  std::mutex failures_mutex_;
  std::map<std::string, std::string> write_failures_;
  std::mutex readers_mutex_;
  std::vector<std::unique_ptr<Reader>> readers_;
  // Room for the next listing: the last one's size and a little more.
  std::atomic<size_t> listing_hint_{64 * 1024};
  // The last listing, its query and the session table's version it was read at.
  std::mutex listing_mutex_;
  std::shared_ptr<const std::string> kept_listing_;
  std::string kept_key_;
  long long kept_version_ = -1;
  // Parts not written yet, by id (the newest version of each), in first-write order.
  struct PendingPart {
    std::string message_id, session_id;
    json data;
  };
  std::vector<std::string> pending_order_;
  std::map<std::string, PendingPart> pending_parts_;
  std::mutex history_mutex_;
  std::unordered_map<std::string, std::uint64_t> history_versions_;
  std::mutex flusher_mutex_;
  std::condition_variable flusher_wake_;
  bool closing_ = false;
  bool dirty_ = false;
  bool in_transaction_ = false;  // guarded by mutex_
  std::thread flusher_;
};

}  // namespace agentry
