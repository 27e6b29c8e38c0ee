/*
 * Wraps SQLite's connection and statement handles as move-only owners. Connection::open checks
 * that the path survives conversion to UTF-8 text, opens the database, and turns on extended
 * result codes and the busy timeout. prepare and execute_script create Statements that hold the
 * connection's raw handle only to read error messages, so every Statement must be destroyed before
 * its Connection. A moved-from object holds null handles, and its destructor does nothing.
 */
#include "data/sqlite_connection.h"

#include <sqlite3.h>

#include <utility>

#include "platform/path_text.h"

namespace ombrel::data {

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& path, int busy_timeout_ms) {
  const std::string name = platform::native_text(path);
  // SQLite takes the name as a C string of UTF-8; anything else would open a
  // different file than the one asked for.
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(std::string("path contains a NUL character: ") + platform::path_text(path));
  }
  // On Windows the text is UTF-8 already; a path it cannot carry comes back as another one.
  if (!platform::is_utf8(name) || platform::path_from_native_text(name) != path) {
    return std::unexpected(std::string("path is not valid UTF-8: ") + platform::path_text(path));
  }
  sqlite3* raw = nullptr;
  // CREATE makes the file if it is missing. URI lets a name starting with "file:" be read as a
  // URI. NOMUTEX means one connection must not be used from two threads at once.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // The handle is wrapped before the result code is checked, because SQLite can return a handle
  // even when opening fails; each failure path below then closes it.
  Connection connection(raw);
  // A null handle means SQLite could not allocate one, so the message comes from the result code
  // alone.
  if (raw == nullptr) return std::unexpected(std::string(sqlite3_errstr(rc)));
  if (rc != SQLITE_OK) return std::unexpected(connection.error_message());
  sqlite3_extended_result_codes(raw, 1);
  if (sqlite3_busy_timeout(raw, busy_timeout_ms) != SQLITE_OK) {
    return std::unexpected(connection.error_message());
  }
  return connection;
}

// Leaves `other` null, so its destructor and close() do nothing.
Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  if (db_ == nullptr) return;
  // Every statement is owned by a Statement that is gone by now, so a plain
  // close succeeds; close_v2 only guards against a statement outliving us.
  if (sqlite3_close(db_) != SQLITE_OK) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string Connection::error_message() const {
  if (db_ == nullptr) return "out of memory";
  return sqlite3_errmsg(db_);
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in `sql` is compiled; any text after it is ignored.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  // Wrapped before the check, so a failed prepare's statement is still finalized.
  Statement statement(db_, stmt);
  if (rc != SQLITE_OK) return std::unexpected(error_message());
  // Text that holds only blanks or comments compiles to no statement with a success code.
  if (stmt == nullptr) return std::unexpected(std::string("not an SQL statement"));
  return statement;
}

std::expected<void, std::string> Connection::execute_script(std::string_view script) {
  const char* cursor = script.data();
  const char* const end = script.data() + script.size();
  // Each pass compiles one statement starting at `cursor` and steps it once. A statement that
  // yields rows runs only to its first row.
  while (cursor < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &stmt, &tail);
    Statement statement(db_, stmt);
    if (rc != SQLITE_OK) return std::unexpected(error_message());
    // A NUL inside the text ends what SQLite will read; nothing after it runs.
    if (tail == nullptr || tail <= cursor) break;
    // For "CREATE ...; INSERT ...;" the first tail points at " INSERT". Trailing blanks then
    // compile to no statement with the tail at `end`, which ends the loop.
    cursor = tail;
    if (stmt == nullptr) continue;  // only blanks or comments
    if (auto stepped = statement.step(); !stepped) return std::unexpected(stepped.error());
  }
  return {};
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Finalizing a null statement does nothing, so a moved-from target is handled too.
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

std::expected<void, std::string> Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so `text` need not outlive the call.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
  return {};
}

std::expected<StepResult, std::string> Statement::step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return StepResult::row;
    case SQLITE_DONE:
      return StepResult::done;
    default:
      // Any other code counts as failure, including a busy database after the timeout has run out,
      // and the message comes from the connection.
      return std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
}

// A reset keeps the existing bindings; they are only replaced by binding again.
void Statement::reset() noexcept { sqlite3_reset(stmt_); }

// The view points into SQLite's own memory and holds only until the next step, reset or finalize.
// Checking the type first means non-text values are reported as none rather than converted. The
// length is taken after sqlite3_column_text so it counts the UTF-8 bytes.
std::optional<std::string_view> Statement::text_column(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (text == nullptr) return std::nullopt;
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

}  // namespace ombrel::data
