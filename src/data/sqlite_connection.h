#pragma once
// A small owner of one SQLite connection and its prepared statements. Every
// failure carries the connection's own error message, so callers can put it
// after their label unchanged.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ombrel::data {

class Statement;

class Connection {
 public:
  // Opens read-write, creating the file when missing, with URI names allowed,
  // without a connection mutex, with extended result codes and a busy
  // time-out of `busy_timeout_ms`. The connection is closed on every path.
  static std::expected<Connection, std::string> open(const std::filesystem::path& path, int busy_timeout_ms);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // Prepares the single statement `sql`.
  std::expected<Statement, std::string> prepare(std::string_view sql);

  // Runs `script` statement by statement from the start of the text: each
  // statement is prepared and stepped once before the next is prepared. Stops
  // at the first statement that fails to prepare or to run.
  std::expected<void, std::string> execute_script(std::string_view script);

  // The message of the last failure on this connection.
  std::string error_message() const;

 private:
  explicit Connection(sqlite3* db) noexcept : db_(db) {}
  void close() noexcept;
  sqlite3* db_ = nullptr;
};

// Result of one step of a statement.
enum class StepResult { row, done };

class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Binds `text` (copied) to the 1-based parameter `index`.
  std::expected<void, std::string> bind_text(int index, std::string_view text);
  std::expected<StepResult, std::string> step();
  // Makes the statement ready to run again, keeping its bindings.
  void reset() noexcept;

  // Column `index` of the current row when it holds text; nothing otherwise.
  std::optional<std::string_view> text_column(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace ombrel::data
