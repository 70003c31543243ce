/*
 * Stores projects, sessions, messages and parts as JSON text in an SQLite file, with a few columns
 * copied out for filtering. Writes go through one connection under mutex_, which nested calls take
 * again. Parts are not written at once: put_part queues them and a flusher thread writes them in
 * batches. write, put_session_row, query and transaction empty the queue first, which keeps the
 * order and lets reads see queued parts. sessions_text goes another way, through pooled read-only
 * connections and one kept result. Failed writes of sessions, messages and parts are remembered
 * per session until cleared.
 */
#include "core/storage.h"
#include "zentil/common/fd.h"
#include "zentil/common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>
#include <cstdlib>
#include <stdexcept>

namespace agentry {
namespace {

// Compared with the file's user_version in migrate. A new step needs a higher number here and its
// own version test there, or existing files will not get it.
constexpr int kSchemaVersion = 3;

// Run at each open, so it has to be repeatable. It stays at the first version's shape: even a new
// file gets the later columns from the migrations, and adding them here would make the ALTER TABLE
// steps fail.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS project (id TEXT PRIMARY KEY, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS session (
  id TEXT PRIMARY KEY, directory TEXT NOT NULL, parent_id TEXT, data TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS session_directory ON session(directory, id);
CREATE INDEX IF NOT EXISTS session_parent ON session(parent_id);
CREATE TABLE IF NOT EXISTS message (
  id TEXT PRIMARY KEY, session_id TEXT NOT NULL, data TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS message_session ON message(session_id, id);
CREATE TABLE IF NOT EXISTS part (
  id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT NOT NULL, data TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS part_message ON part(message_id, id);
CREATE INDEX IF NOT EXISTS part_session ON part(session_id);
CREATE TABLE IF NOT EXISTS session_extra (
  session_id TEXT NOT NULL, kind TEXT NOT NULL, data TEXT NOT NULL,
  PRIMARY KEY (session_id, kind));
)sql";

// Version 2: typed columns for the session listing and the index of open (unfinished)
// assistant messages, filled from the records already stored.
constexpr const char* kMigrateTo2 = R"sql(
ALTER TABLE session ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;
ALTER TABLE session ADD COLUMN title TEXT NOT NULL DEFAULT '';
UPDATE session SET archived = (json_extract(data, '$.time.archived') IS NOT NULL),
                   title = coalesce(json_extract(data, '$.title'), '');
CREATE INDEX IF NOT EXISTS session_list ON session(directory, archived, id);
ALTER TABLE message ADD COLUMN open INTEGER NOT NULL DEFAULT 0;
UPDATE message SET open = (json_extract(data, '$.role') = 'assistant' AND
                           json_extract(data, '$.time.completed') IS NULL);
CREATE INDEX IF NOT EXISTS message_open ON message(id) WHERE open = 1;
)sql";

// Version 3: the listing's index carries every column the listing reads, so that a listing
// is one walk along it instead of a lookup in the table per session; and a counter of changes
// to the session table, kept by triggers, so that every writer (this process or another one)
// tells a kept listing that it is out of date.
constexpr const char* kMigrateTo3 = R"sql(
DROP INDEX IF EXISTS session_list;
CREATE INDEX IF NOT EXISTS session_listing ON session(directory, archived, id, parent_id, title, data);
CREATE TABLE IF NOT EXISTS session_version (n INTEGER NOT NULL);
INSERT INTO session_version(n) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM session_version);
CREATE TRIGGER IF NOT EXISTS session_version_insert AFTER INSERT ON session
  BEGIN UPDATE session_version SET n = n + 1; END;
CREATE TRIGGER IF NOT EXISTS session_version_update AFTER UPDATE ON session
  BEGIN UPDATE session_version SET n = n + 1; END;
CREATE TRIGGER IF NOT EXISTS session_version_delete AFTER DELETE ON session
  BEGIN UPDATE session_version SET n = n + 1; END;
)sql";

// Listings up to this size are kept for the next identical request.
constexpr size_t kKeptListingBytes = 4 * 1024 * 1024;

// Must agree with the UPDATE in kMigrateTo2, which sets the same column for older rows. An
// assistant message with time {"created": 1} is open; once completed has a non-null value it is
// not.
bool is_open_message(const json& info) {
  const auto role = info.find("role");
  if (role == info.end() || !role->is_string() || role->get<std::string>() != "assistant") return false;
  const auto time = info.find("time");
  return time == info.end() || !time->is_object() || !time->contains("completed") || (*time)["completed"].is_null();
}

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

std::string text_of(const json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads the first column of each row, so the queries behind it select data alone. Text that does
// not parse is left out, and the result can be shorter than rows.
std::vector<json> parse_rows(const std::vector<std::vector<std::string>>& rows) {
  std::vector<json> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto parsed = parse_json(row.at(0));
    if (parsed) out.push_back(std::move(*parsed));
  }
  return out;
}

}  // namespace

std::expected<std::unique_ptr<Storage>, std::string> Storage::open(
    const std::filesystem::path& file) {
  // The whole conversation history: owner-only. SQLite gives -wal and -shm the mode of the
  // database file, so creating that one 0600 covers them; older files are tightened here.
  create_private_directories(file.parent_path());
  if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) make_owner_only(file.string() + suffix);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return std::unexpected("cannot open " + file.string() + ": " + message);
  }
  sqlite3_busy_timeout(db, 5000);
  // From here the Storage owns db, and an early return closes it through the destructor.
  std::unique_ptr<Storage> storage(new Storage(db, file));
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                          "PRAGMA foreign_keys=OFF"}) {
    if (auto r = storage->exec(sql); !r) return std::unexpected(r.error());
  }
  if (auto r = storage->exec(kSchema); !r) return std::unexpected(r.error());
  if (auto r = storage->migrate(); !r) return std::unexpected(r.error());
  storage->reserve_space();
  storage->start_flusher();
  return storage;
}

// A file at version 0 or 1 runs both steps, one at 2 only the second, and one at 3 or above is
// left alone. Steps and version number are committed together, so a crash leaves the old schema
// with the old number and the next start tries again.
Storage::Result Storage::migrate() {
  std::lock_guard lock(mutex_);
  auto rows = query("PRAGMA user_version", {});
  const int version = rows.empty() ? 0 : std::atoi(rows[0][0].c_str());
  if (version >= kSchemaVersion) return {};
  if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
  Result r;
  if (version < 2) r = exec(kMigrateTo2);
  if (r) r = exec(kMigrateTo3);
  if (r) r = exec("PRAGMA user_version=" + std::to_string(kSchemaVersion));
  if (!r) {
    (void)exec("ROLLBACK");
    return r;
  }
  return exec("COMMIT");
}

// Sleeps until put_part sets dirty_, waits kPartDelay so that more parts can join the batch, then
// flushes. A failure is logged here because no caller is left to receive it.
void Storage::start_flusher() {
  flusher_ = std::thread([this] {
    std::unique_lock lock(flusher_mutex_);
    while (!closing_) {
      flusher_wake_.wait(lock, [this] { return dirty_ || closing_; });
      if (closing_) break;
      // Gather what arrives within the delay into one transaction.
      flusher_wake_.wait_for(lock, kPartDelay, [this] { return closing_; });
      // Cleared before the flush: a part that arrives meanwhile sets it again and gets another
      // round. Clearing it afterwards could lose that signal and leave the part waiting.
      dirty_ = false;
      lock.unlock();
      if (auto r = flush(); !r) zentil::log::error("agentry: ", r.error());
      lock.lock();
    }
  });
}

// Order matters: the thread is stopped and joined first, so it no longer uses the connection; then
// the parts it left behind are written; then the connection is closed. A Storage whose flusher was
// not started, as after a failed open, has nothing to join.
Storage::~Storage() {
  {
    std::lock_guard lock(flusher_mutex_);
    closing_ = true;
  }
  flusher_wake_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  if (auto r = flush(); !r) zentil::log::error("agentry: ", r.error());
  sqlite3_close(db_);
}

// Space kept for the records that report a full disk (a message marked failed): without it
// the write that says what went wrong fails as well. Taken again at the next start.
void Storage::reserve_space() {
  const zentil::Fd fd{::open(reserve_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (!fd) return;
  struct stat st {};
  // posix_fallocate claims real blocks, where merely setting the length would leave a sparse file
  // that frees nothing when deleted. A file already at kReserveBytes is kept as it is.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(kReserveBytes) &&
      ::posix_fallocate(fd.get(), 0, static_cast<off_t>(kReserveBytes)) != 0)
    (void)::ftruncate(fd.get(), 0);  // no room now: no reserve this run
}

// Passes result through and, on an error, does two more things: it notes the message for the
// session, keeping the first one until clear_write_failure, and, when the disk is full, deletes
// the reserve file. An empty session id skips the note.
Storage::Result Storage::failed(const std::string& session_id, Result result) {
  if (result) return result;
  if (!session_id.empty()) {
    std::lock_guard lock(failures_mutex_);
    write_failures_.try_emplace(session_id, result.error());
  }
  // Matched by text because a Result carries no code; SQLite words this error "database or disk is
  // full".
  if (result.error().find("disk is full") != std::string::npos) {
    std::error_code ec;
    if (std::filesystem::remove(reserve_, ec))
      zentil::log::error("agentry: the disk is full; the space kept in reserve is given back for the error records");
  }
  return result;
}

std::optional<std::string> Storage::write_failure(const std::string& session_id) {
  std::lock_guard lock(failures_mutex_);
  const auto it = write_failures_.find(session_id);
  if (it == write_failures_.end()) return std::nullopt;
  return it->second;
}

void Storage::clear_write_failure(const std::string& session_id) {
  std::lock_guard lock(failures_mutex_);
  write_failures_.erase(session_id);
}

Storage::Result Storage::flush() {
  std::lock_guard lock(mutex_);
  return flush_locked();
}

// Writes the queued parts in order, in a transaction of its own or inside the one transaction()
// has open. The caller holds mutex_. An empty queue returns at once, so reads and writes can call
// this each time.
Storage::Result Storage::flush_locked() {
  if (pending_order_.empty()) return {};
  // Taken out of the members up front, so a batch that fails is dropped and not tried again with
  // the next call. Moving leaves a container in an unspecified state, hence the clear calls.
  auto order = std::move(pending_order_);
  auto parts = std::move(pending_parts_);
  pending_order_.clear();
  pending_parts_.clear();
  // Inside transaction() the parts join the transaction that is open.
  const bool own = !in_transaction_;
  // Stays false when BEGIN fails, so fail does not roll back a transaction that was not started.
  // In a borrowed transaction the rollback is left to transaction().
  bool begun = false;
  // The batch is lost: every session it belonged to learns so.
  auto fail = [&](std::string message) -> Result {
    if (own && begun) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    const Result result = std::unexpected("storage: " + message);
    for (const auto& id : order) (void)failed(parts.at(id).session_id, result);
    return result;
  };
  char* error = nullptr;
  if (own && sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    return fail(message);
  }
  begun = true;
  Statement s;
  if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO part(id, message_id, session_id, data) VALUES(?, ?, ?, ?)",
                         -1, &s.stmt, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(db_));
  for (const auto& id : order) {
    const auto& part = parts.at(id);
    const std::string data = to_wire(part.data);
    sqlite3_reset(s.stmt);
    int column = 0;
    for (const std::string* text : {&id, &part.message_id, &part.session_id, &data})
      sqlite3_bind_text(s.stmt, ++column, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s.stmt) != SQLITE_DONE) return fail(sqlite3_errmsg(db_));
  }
  if (own && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    return fail(message);
  }
  return {};
}

// Runs body so that its writes are stored together or not at all. mutex_ is held throughout, which
// keeps other threads' writes out of the transaction. A nested call just runs its body: the
// outermost one commits, and a body that gets an error must return it to have the whole undone.
Storage::Result Storage::transaction(const std::function<Result()>& body) {
  std::lock_guard lock(mutex_);
  if (in_transaction_) return body();
  // Parts queued before are written in their own transaction, so a rollback of this one cannot
  // take them along.
  if (auto r = flush_locked(); !r) return r;
  if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
  in_transaction_ = true;
  auto r = body();
  // Has to come while in_transaction_ is still set, so that parts put by body join this
  // transaction; otherwise flush_locked would issue a BEGIN inside a transaction, which SQLite
  // rejects.
  if (r) r = flush_locked();
  in_transaction_ = false;
  if (r) r = exec("COMMIT");
  if (!r) {
    (void)exec("ROLLBACK");
    // Parts put inside are gone with the rest.
    pending_order_.clear();
    pending_parts_.clear();
  }
  return r;
}

Storage::Result Storage::exec(const std::string& sql) {
  std::lock_guard lock(mutex_);
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    return std::unexpected("storage: " + message);
  }
  return {};
}

Storage::Result Storage::write(const char* sql, const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  // Records written later must not land before the parts written earlier.
  if (auto r = flush_locked(); !r) return r;
  Statement s;
  if (sqlite3_prepare_v2(db_, sql, -1, &s.stmt, nullptr) != SQLITE_OK)
    return std::unexpected(std::string("storage: ") + sqlite3_errmsg(db_));
  for (size_t i = 0; i < args.size(); ++i)
    sqlite3_bind_text(s.stmt, static_cast<int>(i + 1), args[i].data(),
                      static_cast<int>(args[i].size()), SQLITE_TRANSIENT);
  if (sqlite3_step(s.stmt) != SQLITE_DONE)
    return std::unexpected(std::string("storage: ") + sqlite3_errmsg(db_));
  return {};
}

// Returns each value as text, with NULL as an empty string. Unlike the writes, a failure throws
// std::runtime_error.
std::vector<std::vector<std::string>> Storage::query(const char* sql,
                                                     const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  // A batch that could not be written is noted for its sessions; the read goes on.
  (void)flush_locked();
  Statement s;
  if (sqlite3_prepare_v2(db_, sql, -1, &s.stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("storage: ") + sqlite3_errmsg(db_));
  for (size_t i = 0; i < args.size(); ++i)
    sqlite3_bind_text(s.stmt, static_cast<int>(i + 1), args[i].data(),
                      static_cast<int>(args[i].size()), SQLITE_TRANSIENT);
  std::vector<std::vector<std::string>> rows;
  int rc;
  while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    const int columns = sqlite3_column_count(s.stmt);
    for (int c = 0; c < columns; ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, c));
      row.emplace_back(text ? std::string(text, static_cast<size_t>(
                                                    sqlite3_column_bytes(s.stmt, c)))
                            : std::string());
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("storage: ") + sqlite3_errmsg(db_));
  return rows;
}

Storage::Result Storage::put_project(const json& project) {
  return write("INSERT OR REPLACE INTO project(id, data) VALUES(?, ?)",
               {text_of(project, "id"), to_wire(project)});
}

std::optional<json> Storage::project(const std::string& id) {
  auto rows = parse_rows(query("SELECT data FROM project WHERE id = ?", {id}));
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

std::vector<json> Storage::projects() {
  return parse_rows(query("SELECT data FROM project ORDER BY id", {}));
}

Storage::Result Storage::put_session(const json& session) {
  return failed(text_of(session, "id"), put_session_row(session));
}

// Binds by hand instead of using write, because a session without a parent needs a real NULL: the
// root filters test parent_id IS NULL, which an empty string would not match. archived and title
// are copied out of the record on each write and must stay in step with it, as listings filter by
// the columns, not the JSON.
Storage::Result Storage::put_session_row(const json& session) {
  const auto parent = text_of(session, "parentID");
  const std::string title = text_of(session, "title");
  const auto time = session.find("time");
  const bool archived = time != session.end() && time->is_object() && time->contains("archived") &&
                        !(*time)["archived"].is_null();
  std::lock_guard lock(mutex_);
  if (auto r = flush_locked(); !r) return r;
  Statement s;
  if (sqlite3_prepare_v2(db_,
                         "INSERT OR REPLACE INTO session(id, directory, parent_id, data, archived, title) "
                         "VALUES(?, ?, ?, ?, ?, ?)",
                         -1, &s.stmt, nullptr) != SQLITE_OK)
    return std::unexpected(std::string("storage: ") + sqlite3_errmsg(db_));
  const std::string id = text_of(session, "id"), dir = text_of(session, "directory"),
                    data = to_wire(session);
  sqlite3_bind_text(s.stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s.stmt, 2, dir.data(), static_cast<int>(dir.size()), SQLITE_TRANSIENT);
  if (parent.empty()) sqlite3_bind_null(s.stmt, 3);
  else sqlite3_bind_text(s.stmt, 3, parent.data(), static_cast<int>(parent.size()),
                         SQLITE_TRANSIENT);
  sqlite3_bind_text(s.stmt, 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(s.stmt, 5, archived ? 1 : 0);
  sqlite3_bind_text(s.stmt, 6, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(s.stmt) != SQLITE_DONE)
    return std::unexpected(std::string("storage: ") + sqlite3_errmsg(db_));
  return {};
}

std::optional<json> Storage::session(const std::string& id) {
  auto rows = parse_rows(query("SELECT data FROM session WHERE id = ?", {id}));
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

std::vector<json> Storage::sessions(const std::string& directory, bool roots) {
  return parse_rows(query(roots ? "SELECT data FROM session WHERE directory = ? AND "
                                  "parent_id IS NULL ORDER BY id"
                                : "SELECT data FROM session WHERE directory = ? ORDER BY id",
                          {directory}));
}

// Builds the statement and fills args in the order of its placeholders. Directory "/p" with roots
// and limit 20 gives WHERE directory = ? AND archived = 0 AND parent_id IS NULL ORDER BY id LIMIT
// ? with args {"/p", "20"}. Values go in as arguments, not into the text, so a repeated shape
// finds its prepared statement in a Reader.
std::string Storage::session_sql(const SessionQuery& q, std::vector<std::string>& args) const {
  std::string sql = "SELECT data FROM session WHERE directory = ?";
  args = {q.directory};
  if (!q.include_archived) sql += " AND archived = 0";
  if (q.roots) sql += " AND parent_id IS NULL";
  if (!q.search.empty()) {
    // instr takes the search literally, so % and _ are ordinary characters; SQLite's built-in
    // lower folds ASCII letters only.
    sql += " AND instr(lower(title), lower(?)) > 0";
    args.push_back(q.search);
  }
  sql += " ORDER BY id";
  if (q.limit) {
    sql += " LIMIT ?";
    args.push_back(std::to_string(*q.limit));
  }
  return sql;
}

std::vector<json> Storage::sessions(const SessionQuery& q) {
  std::vector<std::string> args;
  const std::string sql = session_sql(q, args);
  return parse_rows(query(sql.c_str(), args));
}

// Statements go first: sqlite3_close refuses a connection that still has some open.
Storage::Reader::~Reader() {
  for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Prepares each SQL text once per connection. The reader keeps ownership, so the caller resets the
// statement after use and must not finalize it.
sqlite3_stmt* Storage::Reader::prepare(const std::string& sql) {
  if (auto it = statements.find(sql); it != statements.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("storage: ") + sqlite3_errmsg(db));
  statements.emplace(sql, stmt);
  return stmt;
}

// Hands out an idle connection or opens another outside the lock. SQLITE_OPEN_NOMUTEX turns off
// SQLite's own locking, which works because a reader belongs to one caller between take_reader and
// give_back.
std::unique_ptr<Storage::Reader> Storage::take_reader() {
  {
    std::lock_guard lock(readers_mutex_);
    if (!readers_.empty()) {
      auto reader = std::move(readers_.back());
      readers_.pop_back();
      return reader;
    }
  }
  auto reader = std::make_unique<Reader>();
  if (sqlite3_open_v2(file_.c_str(), &reader->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("storage: ") + (reader->db ? sqlite3_errmsg(reader->db) : "out of memory"));
  sqlite3_busy_timeout(reader->db, 5000);
  // Pages are read through a mapping of the file, not copied in with a read call each.
  sqlite3_exec(reader->db, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
  return reader;
}

void Storage::give_back(std::unique_ptr<Reader> reader) {
  std::lock_guard lock(readers_mutex_);
  if (readers_.size() < kIdleReaders) readers_.push_back(std::move(reader));
}

// Session records are written at once (only parts wait in memory), so a reader sees every
// session a returned write stored. The version is read before the rows: a kept listing is
// never older than the version it is kept under.
std::shared_ptr<const std::string> Storage::sessions_text(const SessionQuery& q) {
  std::vector<std::string> args;
  const std::string sql = session_sql(q, args);
  // The statement is reset before its reader is given back, also when a step fails.
  struct Lease {
    Storage& storage;
    std::unique_ptr<Reader> reader;
    sqlite3_stmt* stmt = nullptr;
    void reset() {
      if (stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
      }
      stmt = nullptr;
    }
    ~Lease() {
      reset();
      storage.give_back(std::move(reader));
    }
  } lease{*this, take_reader()};
  // Say the version read is 7, a write makes it 8, and the rows read next contain that write: the
  // listing is kept under 7. The next request reads 8 and builds the listing anew.
  sqlite3_stmt* stmt = lease.stmt = lease.reader->prepare("SELECT n FROM session_version");
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(std::string("storage: ") + sqlite3_errmsg(lease.reader->db));
  // Without the counter's row (a file changed by hand) nothing is kept.
  const sqlite3_int64 version = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  // Reset now, because lease.stmt is about to point at the next statement and the destructor
  // resets just the one it holds. A statement left open would pin its read snapshot on a pooled
  // connection.
  lease.reset();

  std::string key = sql;
  // The zero byte marks where each argument starts, so {"ab", "c"} and {"a", "bc"} give different
  // keys.
  for (const auto& arg : args) key.append(1, '\0').append(arg);
  {
    std::lock_guard lock(listing_mutex_);
    if (kept_listing_ && version >= 0 && kept_version_ == version && kept_key_ == key) return kept_listing_;
  }

  stmt = lease.stmt = lease.reader->prepare(sql);
  // SQLITE_STATIC makes no copy; args is declared before lease and so outlives the bindings, which
  // lease clears.
  for (size_t i = 0; i < args.size(); ++i)
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), args[i].data(), static_cast<int>(args[i].size()), SQLITE_STATIC);
  auto out = std::make_shared<std::string>();
  out->reserve(listing_hint_.load(std::memory_order_relaxed));
  *out += '[';
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, 0));
    const std::string_view record(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    // Every record was written by `to_wire`; a row that is not even an object is skipped, as
    // the parsed listing skips a damaged one.
    if (record.size() < 2 || record.front() != '{' || record.back() != '}') continue;
    if (out->size() > 1) *out += ',';
    *out += record;
  }
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("storage: ") + sqlite3_errmsg(lease.reader->db));
  *out += ']';
  listing_hint_.store(out->size() + out->size() / 8, std::memory_order_relaxed);
  // The result may be kept for long, so spare room above a quarter is given back: 1000 bytes in a
  // buffer of 1300 are shrunk, in one of 1200 they are not.
  if (out->capacity() > out->size() + out->size() / 4) out->shrink_to_fit();
  std::shared_ptr<const std::string> listing = std::move(out);
  std::lock_guard lock(listing_mutex_);
  if (version >= 0 && listing->size() <= kKeptListingBytes) {
    kept_listing_ = listing;
    kept_key_ = std::move(key);
    kept_version_ = version;
  } else if (kept_key_ == key) {
    kept_listing_.reset();
  }
  return listing;
}

std::vector<json> Storage::children(const std::string& session_id) {
  return parse_rows(
      query("SELECT data FROM session WHERE parent_id = ? ORDER BY id", {session_id}));
}

// foreign_keys is off, so the dependent rows are deleted here, in one transaction with the
// session. It issues its own BEGIN and therefore must not be called inside transaction(). The
// history version rises only once the commit has succeeded.
Storage::Result Storage::delete_session(const std::string& id) {
  std::lock_guard whole(mutex_);
  if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
  Result r;
  for (const char* sql : {"DELETE FROM part WHERE session_id = ?",
                          "DELETE FROM message WHERE session_id = ?",
                          "DELETE FROM session_extra WHERE session_id = ?",
                          "DELETE FROM session WHERE id = ?"}) {
    r = write(sql, {id});
    if (!r) break;
  }
  if (!r) {
    (void)exec("ROLLBACK");
    return r;
  }
  r = exec("COMMIT");
  if (r) changed_history(id);
  return r;
}

// Callers raise the number after the change can be read. Whoever reads the version first and the
// messages second may hold newer data than the number says, but not older.
void Storage::changed_history(const std::string& session_id) {
  std::lock_guard lock(history_mutex_);
  ++history_versions_[session_id];
}

// Counts in memory from 0 at each start, so numbers from an earlier run of the process mean
// nothing. Entries stay after a session is deleted, and its number does not fall back.
std::uint64_t Storage::history_version(const std::string& session_id) {
  std::lock_guard lock(history_mutex_);
  const auto it = history_versions_.find(session_id);
  return it == history_versions_.end() ? 0 : it->second;
}

// table is pasted into the SQL, since a name cannot be bound; pass constants such as "message" or
// "part". An unknown id gives an empty string.
std::string Storage::session_of(const char* table, const std::string& id) {
  const std::string sql = std::string("SELECT session_id FROM ") + table + " WHERE id = ?";
  const auto rows = query(sql.c_str(), {id});
  return rows.empty() || rows.front().empty() ? std::string() : rows.front().front();
}

Storage::Result Storage::put_message(const json& info) {
  const std::string session_id = text_of(info, "sessionID");
  // open is passed as text and becomes a number through the column's type, which the partial index
  // message_open needs for its test open = 1.
  auto r = failed(session_id, write("INSERT OR REPLACE INTO message(id, session_id, data, open) VALUES(?, ?, ?, ?)",
                                     {text_of(info, "id"), session_id, to_wire(info), is_open_message(info) ? "1" : "0"}));
  if (r) changed_history(session_id);
  return r;
}

std::optional<json> Storage::message(const std::string& id) {
  auto rows = parse_rows(query("SELECT data FROM message WHERE id = ?", {id}));
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

Storage::Result Storage::delete_message(const std::string& id) {
  std::lock_guard whole(mutex_);
  // Read while the row still exists. The parts go before the message, so a failure in between
  // leaves no parts without their message.
  const std::string session_id = session_of("message", id);
  if (auto r = write("DELETE FROM part WHERE message_id = ?", {id}); !r) return r;
  auto r = write("DELETE FROM message WHERE id = ?", {id});
  if (r) changed_history(session_id);
  return r;
}

// Queues the part and returns success; a write error turns up later through write_failure. A part
// already queued under the same id has its data replaced and keeps its place, so ten updates
// within the delay can cost a single row write.
Storage::Result Storage::put_part(json part) {
  const std::string id = text_of(part, "id");
  const std::string session_id = text_of(part, "sessionID");
  // The members of a braced list are evaluated left to right, so messageID is read before part is
  // moved away.
  PendingPart pending{text_of(part, "messageID"), session_id, std::move(part)};
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = pending_parts_.insert_or_assign(id, std::move(pending));
    if (inserted) pending_order_.push_back(id);
  }
  changed_history(session_id);
  {
    // Set under the flusher's mutex, or the change could fall between its test of dirty_ and its
    // sleep and the wake-up would be lost.
    std::lock_guard lock(flusher_mutex_);
    dirty_ = true;
  }
  flusher_wake_.notify_one();
  return {};
}

Storage::Result Storage::delete_part(const std::string& id) {
  std::lock_guard whole(mutex_);
  // This query flushes the queue first, so a part still waiting there is written and then deleted,
  // and cannot come back with a later batch. mutex_ keeps new parts out in between.
  const std::string session_id = session_of("part", id);
  auto r = write("DELETE FROM part WHERE id = ?", {id});
  if (r) changed_history(session_id);
  return r;
}

std::vector<json> Storage::messages(const std::string& session_id,
                                    std::optional<size_t> limit) {
  // With a limit the inner query takes the newest rows and the outer one restores ascending order:
  // ids 1 to 5 with limit 2 give 4, 5.
  auto infos =
      limit ? parse_rows(query("SELECT data FROM (SELECT id, data FROM message WHERE "
                               "session_id = ? ORDER BY id DESC LIMIT ?) ORDER BY id",
                               {session_id, std::to_string(*limit)}))
            : parse_rows(query("SELECT data FROM message WHERE session_id = ? ORDER BY id",
                               {session_id}));
  return with_parts(std::move(infos));
}

std::vector<json> Storage::unfinished_messages() {
  auto infos = parse_rows(query("SELECT data FROM message WHERE open = 1 ORDER BY id", {}));
  return with_parts(std::move(infos));
}

std::vector<json> Storage::with_parts(std::vector<json> infos) {
  std::vector<json> out;
  out.reserve(infos.size());
  for (auto& info : infos) {
    // One query per message. The id is read here because the push_back below moves info away.
    auto parts = parse_rows(query("SELECT data FROM part WHERE message_id = ? ORDER BY id",
                                  {text_of(info, "id")}));
    out.push_back({{"info", std::move(info)}, {"parts", std::move(parts)}});
  }
  return out;
}

// One row per session and kind, replaced as a whole. An error of this statement goes to the caller
// alone and is not noted for write_failure; put_diff does the same.
Storage::Result Storage::put_todos(const std::string& session_id, const json& todos) {
  return write("INSERT OR REPLACE INTO session_extra(session_id, kind, data) VALUES(?, 'todo', ?)",
               {session_id, to_wire(todos)});
}

json Storage::todos(const std::string& session_id) {
  auto rows = parse_rows(query(
      "SELECT data FROM session_extra WHERE session_id = ? AND kind = 'todo'", {session_id}));
  return rows.empty() ? json::array() : rows.front();
}

Storage::Result Storage::put_diff(const std::string& session_id, const json& diff) {
  return write("INSERT OR REPLACE INTO session_extra(session_id, kind, data) VALUES(?, 'diff', ?)",
               {session_id, to_wire(diff)});
}

json Storage::diff(const std::string& session_id) {
  auto rows = parse_rows(query(
      "SELECT data FROM session_extra WHERE session_id = ? AND kind = 'diff'", {session_id}));
  return rows.empty() ? json::array() : rows.front();
}

}  // namespace agentry
