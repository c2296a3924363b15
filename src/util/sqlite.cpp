/*
 * Implements the SQLite wrapper. Database opens a connection with extended result codes and a busy
 * timeout, and turns failures into SqliteError. Statement prepares against a Database, binds
 * parameters, steps rows and reads columns. Transaction wraps work in BEGIN IMMEDIATE and COMMIT
 * and rolls back in its destructor when commit was not reached. Statements keep a pointer to their
 * Database for error messages, so the Database has to outlive them.
 */
#include "util/sqlite.h"

#include <sqlite3.h>

namespace wrenly::util::sql {

// code_ holds the primary code, because every throw in this file masks rc with 0xff.
bool SqliteError::is_corruption() const { return code_ == SQLITE_NOTADB || code_ == SQLITE_CORRUPT; }
bool SqliteError::is_sql_error() const { return code_ == SQLITE_ERROR; }

Database::Database(const std::string& path, Mode mode, int busy_timeout_ms) {
  // NOMUTEX opens the connection without SQLite's per-connection mutex, so one Database must not
  // be used from several threads at once.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode == Mode::ReadWriteCreate) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even on failure. Its message is more specific than the
    // generic text for the code, and the handle still has to be closed.
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    int ext = db_ ? sqlite3_extended_errcode(db_) : rc;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    // The low eight bits of an extended code are its primary code, for example SQLITE_IOERR_READ &
    // 0xff equals SQLITE_IOERR.
    throw SqliteError(msg, rc & 0xff, ext);
  }
  // From here on rc values are extended codes, which fail() passes through as the extended code
  // while masking them for the primary one.
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms);
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

void Database::fail(int rc) {
  std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  throw SqliteError(msg, rc & 0xff, rc);
}

void Database::exec(const std::string& sql) {
  char* err = nullptr;
  // err is allocated by SQLite and must be released with sqlite3_free, also when it is null.
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    int ext = sqlite3_extended_errcode(db_);
    throw SqliteError(msg, rc & 0xff, ext);
  }
}

Statement Database::prepare(std::string_view sql) { return Statement(*this, sql); }

Statement::Statement(Database& db, std::string_view sql) : db_(&db) {
  int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) db.fail(rc);
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer need not outlive the call.
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_->fail(rc);
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) db_->fail(rc);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) db_->fail(rc);
  return *this;
}

Statement& Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) db_->fail(rc);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, for example SQLITE_BUSY after the busy timeout or a constraint failure,
  // throws. fail is noreturn, so nothing falls off the end.
  db_->fail(rc);
}

void Statement::run() {
  while (step()) {
  }
  // reset also clears bindings, so a reused statement needs every parameter bound again. If step
  // throws, the statement is not reset here.
  reset();
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// The view points into SQLite's buffer and lasts only until the statement steps or is reset.
std::string_view Statement::column_text(int col) {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  // A NULL column gives an empty view; column_is_null tells it apart from empty text.
  if (!p) return {};
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

int64_t Statement::column_int(int col) { return sqlite3_column_int64(stmt_, col); }

double Statement::column_double(int col) { return sqlite3_column_double(stmt_, col); }

bool Statement::column_is_null(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

// IMMEDIATE takes the write lock at once, so a busy database fails here (after the busy timeout)
// rather than at the first write.
Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_) {
    // The destructor must not throw, so a failed rollback is swallowed.
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // done_ is set only after COMMIT succeeds, so a throwing commit leaves the destructor to attempt
  // ROLLBACK.
  done_ = true;
}

}  // namespace wrenly::util::sql
