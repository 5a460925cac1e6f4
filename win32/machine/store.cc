#include "win32/machine/store.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace win32 {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys (
  -- AUTOINCREMENT: the id of a deleted key never comes back, so a handle that is still
  -- open on it can only find it deleted.
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  UNIQUE (parent, folded)
);
CREATE TABLE IF NOT EXISTS vals (
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (key, folded)
);
CREATE TABLE IF NOT EXISTS processes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  host_pid INTEGER,
  host_start INTEGER,
  parent INTEGER NOT NULL DEFAULT 0,
  image_path TEXT NOT NULL,
  image_name TEXT NOT NULL,
  user TEXT NOT NULL,
  elevated INTEGER NOT NULL DEFAULT 0,
  bits INTEGER NOT NULL DEFAULT 64,
  command_line TEXT NOT NULL DEFAULT '',
  modules TEXT NOT NULL DEFAULT '',
  exit_code INTEGER,
  ended INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS processes_host ON processes (host_pid);
CREATE TABLE IF NOT EXISTS windows (
  -- AUTOINCREMENT: the number of a destroyed window never names another one.
  hwnd INTEGER PRIMARY KEY AUTOINCREMENT,
  process INTEGER NOT NULL,
  thread INTEGER NOT NULL DEFAULT 0,
  top_level INTEGER NOT NULL DEFAULT 1,
  class_name TEXT NOT NULL,
  title TEXT NOT NULL,
  endpoint TEXT NOT NULL
);
-- Window numbers start where Windows' do, clear of the small special HWND values.
INSERT INTO sqlite_sequence (name, seq)
  SELECT 'windows', 65536 WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'windows');
CREATE TABLE IF NOT EXISTS window_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  folded TEXT NOT NULL UNIQUE
);
INSERT OR IGNORE INTO keys (id, parent, name, folded) VALUES
  (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (2, 0, 'HKEY_USERS', 'HKEY_USERS');
)sql";

}  // namespace

namespace {

// The first windows table had no thread column and reused numbers; no window was ever
// entered into it, so it is replaced.
bool DropOldWindowsTable(Store* store) {
  bool has_table = false, has_thread = false;
  {
    Statement st(store->db(), "PRAGMA table_info(windows)");
    while (st.Step()) {
      has_table = true;
      if (st.Text(1) == "thread") has_thread = true;
    }
  }
  return !has_table || has_thread || store->Exec("DROP TABLE windows");
}

}  // namespace

namespace {

// Prepared statements not in use, by connection and text, for the open stores' connections:
// a Statement takes one and gives it back reset, so that each text is compiled once per
// connection.
struct Pools {
  std::mutex mutex;
  std::unordered_map<sqlite3*, std::unordered_map<std::string, std::vector<sqlite3_stmt*>>> by_db;
};

Pools& StatementPools() {
  static Pools* pools = new Pools();
  return *pools;
}

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) {
  {
    Pools& p = StatementPools();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto pool = p.by_db.find(db);
    if (pool != p.by_db.end()) {
      auto it = pool->second.find(sql);
      if (it != pool->second.end() && !it->second.empty()) {
        stmt_ = it->second.back();
        it->second.pop_back();
        return;
      }
    }
  }
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  Pools& p = StatementPools();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto pool = p.by_db.find(sqlite3_db_handle(stmt_));
  if (pool == p.by_db.end()) {
    sqlite3_finalize(stmt_);
    return;
  }
  pool->second[sqlite3_sql(stmt_)].push_back(stmt_);
}

Statement& Statement::Bind(int index, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  if (stmt_)
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindBlob(int index, const void* data, size_t size) {
  if (stmt_)
    sqlite3_bind_blob(stmt_, index, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

bool Statement::Step() {
  if (!stmt_) return false;
  last_ = sqlite3_step(stmt_);
  return last_ == SQLITE_ROW;
}

bool Statement::Run() {
  if (!stmt_) return false;
  do {
    last_ = sqlite3_step(stmt_);
  } while (last_ == SQLITE_ROW);
  return last_ == SQLITE_DONE;
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
              : std::string();
}

std::string Statement::Blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  return data ? std::string(static_cast<const char*>(data),
                            static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
              : std::string();
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Store* Store::Open(const std::string& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 30000);
  Store* store = new Store(db);
  {
    Pools& p = StatementPools();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.by_db[db];
  }
  if (!store->Exec("PRAGMA journal_mode=WAL") || !store->Exec("PRAGMA synchronous=NORMAL") ||
      !DropOldWindowsTable(store) || !store->Exec(kSchema)) {
    delete store;
    return nullptr;
  }
  return store;
}

Store::~Store() {
  {
    Pools& p = StatementPools();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto pool = p.by_db.find(db_);
    if (pool != p.by_db.end()) {
      for (auto& [sql, statements] : pool->second)
        for (sqlite3_stmt* st : statements) sqlite3_finalize(st);
      p.by_db.erase(pool);
    }
  }
  sqlite3_close(db_);
}

bool Store::Exec(const char* sql) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int64_t Store::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int64_t Store::DataVersion() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement st(db_, "PRAGMA data_version");
  return st.Step() ? st.Int(0) : -1;
}

Transaction::Transaction(Store* store) : store_(store) {
  if (!store_) return;
  lock_ = std::unique_lock<std::recursive_mutex>(store_->mutex());
  if (!sqlite3_get_autocommit(store_->db())) {
    nested_ = true;  // part of an enclosing transaction of this thread
    ok_ = true;
    return;
  }
  ok_ = Statement(store_->db(), "BEGIN IMMEDIATE").Run();
}

Transaction::~Transaction() {
  if (ok_ && !done_ && !nested_) Statement(store_->db(), "ROLLBACK").Run();
}

bool Transaction::Commit() {
  if (!ok_ || done_) return false;
  done_ = true;
  if (nested_) return true;
  if (Statement(store_->db(), "COMMIT").Run()) return true;
  Statement(store_->db(), "ROLLBACK").Run();
  return false;
}

}  // namespace win32
