// A small RAII layer over SQLite: connections, prepared statements with bound parameters, and
// transactions that roll back unless committed. Errors throw SqliteError with SQLite's codes.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace wrenly::util::sql {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& what, int code, int extended_code)
      : std::runtime_error(what), code_(code), extended_code_(extended_code) {}
  int code() const { return code_; }  // primary result code (SQLITE_NOTADB, SQLITE_BUSY, ...)
  int extended_code() const { return extended_code_; }
  // The file is not a database or is damaged (as opposed to busy, permission or I/O trouble).
  bool is_corruption() const;
  // A generic SQL error (for instance a table of another layout than the statement expects).
  bool is_sql_error() const;

 private:
  int code_;
  int extended_code_;
};

class Statement;

class Database {
 public:
  enum class Mode { ReadWrite, ReadWriteCreate };
  // Opens path; throws SqliteError. busy_timeout_ms applies to every later statement.
  Database(const std::string& path, Mode mode, int busy_timeout_ms);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs statements without parameters (schema, pragmas, transaction control).
  void exec(const std::string& sql);
  Statement prepare(std::string_view sql);
  sqlite3* handle() { return db_; }
  [[noreturn]] void fail(int rc);

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Parameters are 1-based.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind_null(int index);
  // Binds the value, or NULL when there is none.
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }
  // Advances; true while a row is available.
  bool step();
  // Runs a statement that returns no rows, then resets it for reuse.
  void run();
  void reset();
  // Column of the current row (0-based).
  std::string_view column_text(int col);
  int64_t column_int(int col);
  double column_double(int col);
  template <class T>
  std::optional<T> column_opt(int col);
  bool column_is_null(int col);

 private:
  Database* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

template <>
inline std::optional<int64_t> Statement::column_opt<int64_t>(int col) {
  return column_is_null(col) ? std::nullopt : std::optional<int64_t>(column_int(col));
}
template <>
inline std::optional<double> Statement::column_opt<double>(int col) {
  return column_is_null(col) ? std::nullopt : std::optional<double>(column_double(col));
}
template <>
inline std::optional<std::string> Statement::column_opt<std::string>(int col) {
  return column_is_null(col) ? std::nullopt : std::optional<std::string>(std::string(column_text(col)));
}

// BEGIN IMMEDIATE on construction; rolls back on destruction unless commit() succeeded.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace wrenly::util::sql
