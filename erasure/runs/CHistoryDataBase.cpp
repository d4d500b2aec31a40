#include "erasure/runs/CHistoryDataBase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "libs/runlog/RunLog.h"
#include "platform/ProgramFolder.h"

namespace {

constexpr int kBusyTimeoutMs = 10000;

// The folder that holds path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool FolderMissing(const std::string& path) {
  struct stat st;
  if (stat(FolderOf(path).c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return !S_ISDIR(st.st_mode);
}

HistoryStatus StatusOf(HistoryState state, std::string detail) {
  HistoryStatus status;
  status.state = state;
  status.detail = std::move(detail);
  return status;
}

// The status an SQLite error code means for the file at path.
HistoryStatus StatusOfError(int code, const char* words, const std::string& path) {
  const std::string detail = words ? words : sqlite3_errstr(code);
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return StatusOf(HistoryState::kDamaged, detail);
    case SQLITE_READONLY:
      return StatusOf(HistoryState::kReadOnly, detail);
    default:
      if (FolderMissing(path)) return StatusOf(HistoryState::kFolderGone, strerror(ENOENT));
      return StatusOf(HistoryState::kUnreadable, detail);
  }
}

// A history that could not be opened or read holds nothing readable, also
// when SQLite's words for it were "read-only" (a journal it may not roll
// back, say).
HistoryStatus Unread(HistoryStatus status) {
  if (status.state == HistoryState::kReadOnly) status.state = HistoryState::kUnreadable;
  return status;
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (db && sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) m_stmt = nullptr;
  }
  ~Statement() {
    if (m_stmt) sqlite3_finalize(m_stmt);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return m_stmt != nullptr; }
  sqlite3_stmt* get() const { return m_stmt; }
  // Binds a copy of the text (the caller's buffer may go before the step).
  bool BindText(int index, const std::string& text) {
    return sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool BindInt(int index, int value) { return sqlite3_bind_int(m_stmt, index, value) == SQLITE_OK; }
  // A NULL or missing cell reads as empty text.
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    if (!text) return std::string();
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
  }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

// One open connection to a file SQLite finds sound, with the two tables in
// place; closed when it goes. A file that fails the check is closed again
// before anything is written to it, and Status says why.
class Connection {
 public:
  explicit Connection(const std::string& path) : m_path(path) {
    // SQLite would only say that it cannot open the file.
    if (FolderMissing(path)) {
      m_status = StatusOf(HistoryState::kFolderGone, strerror(ENOENT));
      LogError("history: the folder of %s is gone", path.c_str());
      return;
    }
    const int opened = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (opened != SQLITE_OK) {
      Fail(opened, "cannot open");
      return;
    }
    // Runs on other threads (and other processes) write the same file.
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    if (!CheckedSound()) return;
    // No file ships with the program: make the tables when they are missing.
    static const char* const kSchema =
        "CREATE TABLE IF NOT EXISTS TimeBase (Time TEXT);"
        "CREATE TABLE IF NOT EXISTS BaseTable (Itmes TEXT, ErasureAlgorithm INTEGER, Result INTEGER, Time TEXT);";
    if (sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
      Fail(sqlite3_extended_errcode(m_db), "cannot create the tables");
  }
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* db() const { return m_db; }
  const char* Error() const { return m_db ? sqlite3_errmsg(m_db) : ""; }
  // Why the connection could not be made (kSound when it was).
  const HistoryStatus& Status() const { return m_status; }
  // What the last failed statement means.
  HistoryStatus LastError() const {
    return StatusOfError(sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db), m_path);
  }
  // SQLite could open the file for reading only.
  bool ReadOnly() const { return m_db && sqlite3_db_readonly(m_db, "main") == 1; }

 private:
  // SQLite's own check of every page: a damaged page is found here, also
  // one that no query of ours would read, and before anything is written.
  bool CheckedSound() {
    std::string verdict;
    HistoryStatus failure;
    {
      // Finalized before a failure closes the connection.
      Statement check(m_db, "PRAGMA quick_check(1);");
      if (check && sqlite3_step(check.get()) == SQLITE_ROW)
        verdict = check.Text(0);
      else
        failure = Unread(LastError());
    }
    if (!failure.Sound()) {
      m_status = failure;
      LogError("history: cannot check %s: %s", m_path.c_str(), m_status.detail.c_str());
      Close();
      return false;
    }
    if (verdict == "ok") return true;
    LogError("history: %s is damaged: %s", m_path.c_str(), verdict.c_str());
    m_status = StatusOf(HistoryState::kDamaged, sqlite3_errstr(SQLITE_CORRUPT));
    Close();
    return false;
  }
  void Fail(int code, const char* what) {
    m_status = Unread(StatusOfError(code, m_db ? sqlite3_errmsg(m_db) : nullptr, m_path));
    LogError("history: %s %s: %s", what, m_path.c_str(), m_status.detail.c_str());
    Close();
  }
  void Close() {
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
  }
  std::string m_path;
  sqlite3* m_db = nullptr;
  HistoryStatus m_status;
};

const char* kInsertTime = "INSERT INTO TimeBase (Time) VALUES (?);";
const char* kInsertRow = "INSERT INTO BaseTable (Itmes, ErasureAlgorithm,Result,Time,Reason) VALUES (?,?,?,?,?);";

// The column a row's reason lies in. Histories written before it have no
// such column: it is added (never anything taken away or changed) before a
// run is recorded, and their rows read without a reason.
const char* kReasonColumn = "Reason";

// Whether BaseTable has the reason column.
bool HasReasonColumn(const Connection& c) {
  Statement columns(c.db(), "PRAGMA table_info(BaseTable);");
  if (!columns) return false;
  while (sqlite3_step(columns.get()) == SQLITE_ROW)
    if (columns.Text(1) == kReasonColumn) return true;
  return false;
}

// Adds the reason column where it is missing; false when it could not be.
bool EnsureReasonColumn(const Connection& c) {
  if (HasReasonColumn(c)) return true;
  if (sqlite3_exec(c.db(), "ALTER TABLE BaseTable ADD COLUMN Reason TEXT;", nullptr, nullptr, nullptr) == SQLITE_OK)
    return true;
  LogError("history: cannot add the reason column: %s", c.Error());
  return false;
}

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Adds the run's TimeBase row.
bool InsertTimeRow(const Connection& c, const std::string& time) {
  Statement st(c.db(), kInsertTime);
  if (st && st.BindText(1, time) && sqlite3_step(st.get()) == SQLITE_DONE) return true;
  LogError("history: update time : %s", c.Error());
  return false;
}

// Runs one statement with the time text bound to its one parameter.
bool DeleteWhere(const Connection& c, const char* sql, const std::string* time, const char* failText) {
  Statement st(c.db(), sql);
  if (!st || (time && !st.BindText(1, *time)) || sqlite3_step(st.get()) != SQLITE_DONE) {
    if (failText) {
      LogError("history: %s%s", failText, c.Error());
    }
    return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Renames from to to, never over an existing file. False with *err set.
bool MoveNoReplace(const std::string& from, const std::string& to, int* err) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    *err = errno;
    return false;
  }
  // A file system without that flag: the new name is linked (which fails
  // when it exists), then the old one goes.
  if (link(from.c_str(), to.c_str()) != 0) {
    *err = errno;
    return false;
  }
  if (unlink(from.c_str()) != 0) {
    *err = errno;
    unlink(to.c_str());
    return false;
  }
  return true;
}

// The files SQLite keeps beside a database and reads with it.
const char* const kCompanions[] = {"-journal", "-wal", "-shm"};

}  // namespace

CHistoryDataBase::CHistoryDataBase(std::string path) : m_path(std::move(path)) {}

std::string CHistoryDataBase::DefaultPath() { return platform::ProgramFile("DataBase.db"); }

std::string CHistoryDataBase::NowText() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H-%M-%S", &local);
  return buf;
}

std::string CHistoryDataBase::CutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[cut] is the first byte left out. When it continues a character,
  // leave out that whole character (at most three steps back).
  size_t cut = maxBytes;
  while (cut > 0 && maxBytes - cut < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

HistoryContents CHistoryDataBase::Read() const {
  HistoryContents out;
  Connection c(m_path);
  if (!c.db()) {
    out.status = c.Status();
    return out;
  }
  // Any failure from here on leaves nothing shown: a run read in part would
  // look whole.
  auto failed = [&](const char* what) {
    out.runs.clear();
    out.status = Unread(c.LastError());
    LogError("history: cannot read %s (%s): %s", m_path.c_str(), what, out.status.detail.c_str());
    return out;
  };
  Statement times(c.db(), "select * from TimeBase order by Time desc");
  if (!times) return failed("runs");
  const bool reasons = HasReasonColumn(c);
  int step;
  while ((step = sqlite3_step(times.get())) == SQLITE_ROW) {
    std::string time = times.Text(0);
    Statement rows(c.db(), reasons ? "select Itmes, ErasureAlgorithm, Result, Reason from BaseTable where Time=?"
                                   : "select Itmes, ErasureAlgorithm, Result from BaseTable where Time=?");
    if (!rows || !rows.BindText(1, time)) return failed("rows");
    std::vector<EraseItem> items;
    int rowStep;
    while ((rowStep = sqlite3_step(rows.get())) == SQLITE_ROW) {
      EraseItem item;
      item.path = rows.Text(0);
      item.algorithm = sqlite3_column_int(rows.get(), 1);
      item.result = sqlite3_column_int(rows.get(), 2);
      if (reasons) item.reason = rows.Text(3);
      items.push_back(std::move(item));
    }
    if (rowStep != SQLITE_DONE) return failed("rows");
    out.runs.emplace(time, std::move(items));  // a time already read keeps its list
  }
  if (step != SQLITE_DONE) return failed("runs");
  if (c.ReadOnly()) out.status = StatusOf(HistoryState::kReadOnly, sqlite3_errstr(SQLITE_READONLY));
  return out;
}

std::map<std::string, std::vector<EraseItem>> CHistoryDataBase::ReadAll() const {
  return Read().runs;
}

HistoryStatus CHistoryDataBase::Check() const {
  Connection c(m_path);
  if (!c.db()) return c.Status();
  if (c.ReadOnly()) return StatusOf(HistoryState::kReadOnly, sqlite3_errstr(SQLITE_READONLY));
  return HistoryStatus();
}

HistoryStatus CHistoryDataBase::InsertOne(const char* itemText, int algorithm, int result, const char* time) const {
  EraseItem row;
  row.path = Text(itemText);
  row.result = result;
  return InsertBatch({row}, algorithm, time);
}

HistoryStatus CHistoryDataBase::InsertBatch(const std::vector<EraseItem>& items, int passes, const char* time) const {
  const std::string timeText = Text(time);
  Connection c(m_path);
  if (!c.db()) {
    LogError("history: cannot add the run %s to %s", timeText.c_str(), m_path.c_str());
    return c.Status();
  }
  if (c.ReadOnly()) {
    LogError("history: cannot add the run %s: %s is read-only", timeText.c_str(), m_path.c_str());
    return StatusOf(HistoryState::kReadOnly, sqlite3_errstr(SQLITE_READONLY));
  }
  // The write lock is taken before the first row, so the run goes in whole
  // or not at all.
  bool written = sqlite3_exec(c.db(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (written) {
    written = EnsureReasonColumn(c) && InsertTimeRow(c, timeText);
    Statement st(c.db(), kInsertRow);
    if (written && !st) {
      LogError("history: cannot prepare the row insert: %s", c.Error());
      written = false;
    }
    for (size_t i = 0; written && i < items.size(); ++i) {
      const EraseItem& item = items[i];
      sqlite3_reset(st.get());
      if (!st.BindText(1, CutUtf8(item.path, kMaxItemBytes)) || !st.BindInt(2, passes) ||
          !st.BindInt(3, item.result) || !st.BindText(4, timeText) ||
          !(item.reason.empty() ? sqlite3_bind_null(st.get(), 5) == SQLITE_OK
                                : st.BindText(5, CutUtf8(item.reason, kMaxItemBytes))) ||
          sqlite3_step(st.get()) != SQLITE_DONE) {
        LogError("history: update database failed: %s", c.Error());
        written = false;
      }
    }
  }
  if (written && sqlite3_exec(c.db(), "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK) return HistoryStatus();
  const HistoryStatus why = c.LastError();
  LogError("history: cannot add the run %s to %s: %s", timeText.c_str(), m_path.c_str(), why.detail.c_str());
  sqlite3_exec(c.db(), "ROLLBACK;", nullptr, nullptr, nullptr);
  return why;
}

namespace {

// Deletes the rows of one run (`time`) or of every run (null) in one
// transaction; why not when it could not.
HistoryStatus DeleteRuns(const std::string& path, const std::string* time) {
  Connection c(path);
  if (!c.db()) {
    LogError("history: cannot open %s", path.c_str());
    return c.Status();
  }
  if (c.ReadOnly()) {
    LogError("history: cannot delete from %s: it is read-only", path.c_str());
    return StatusOf(HistoryState::kReadOnly, sqlite3_errstr(SQLITE_READONLY));
  }
  bool done = sqlite3_exec(c.db(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK &&
              DeleteWhere(c, time ? "delete from TimeBase where Time=?" : "delete from TimeBase", time,
                          "delete time error: ") &&
              DeleteWhere(c, time ? "delete from BaseTable where Time=?" : "delete from BaseTable", time,
                          "delete base error: ");
  if (done && sqlite3_exec(c.db(), "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK) return HistoryStatus();
  const HistoryStatus why = c.LastError();
  LogError("history: cannot delete from %s: %s", path.c_str(), why.detail.c_str());
  sqlite3_exec(c.db(), "ROLLBACK;", nullptr, nullptr, nullptr);
  return why;
}

}  // namespace

HistoryStatus CHistoryDataBase::DeleteByTime(const char* time) const {
  const std::string timeText = Text(time);
  return DeleteRuns(m_path, &timeText);
}

HistoryStatus CHistoryDataBase::DeleteAll() const {
  return DeleteRuns(m_path, nullptr);
}

bool CHistoryDataBase::SetDamagedAside(std::string* keptAs, std::string* why) const {
  const HistoryStatus now = Check();
  if (now.state != HistoryState::kDamaged) {
    *why = now.Sound() ? "it is not damaged" : HistoryStatusText(m_path, now);
    return false;
  }
  const bool dotDb = m_path.size() > 3 && m_path.compare(m_path.size() - 3, 3, ".db") == 0;
  const std::string stem = dotDb ? m_path.substr(0, m_path.size() - 3) : m_path;
  std::string date = NowText();
  for (char& ch : date)
    if (ch == ' ') ch = '-';
  for (int n = 1; n <= 100; ++n) {
    const std::string target =
        stem + "-damaged-" + date + (n > 1 ? "-" + std::to_string(n) : std::string()) + (dotDb ? ".db" : "");
    int err = 0;
    if (!MoveNoReplace(m_path, target, &err)) {
      if (err == EEXIST) continue;
      *why = strerror(err);
      LogError("history: cannot keep %s as %s: %s", m_path.c_str(), target.c_str(), why->c_str());
      return false;
    }
    // Its journal goes with it: left behind, SQLite would take it for the
    // new history's and play it into that.
    std::vector<std::string> moved;
    for (const char* companion : kCompanions) {
      if (!Exists(m_path + companion)) continue;
      if (MoveNoReplace(m_path + companion, target + companion, &err)) {
        moved.push_back(companion);
        continue;
      }
      *why = std::string("cannot move ") + m_path + companion + ": " + strerror(err);
      LogError("history: %s", why->c_str());
      for (const std::string& back : moved) MoveNoReplace(target + back, m_path + back, &err);
      MoveNoReplace(target, m_path, &err);
      return false;
    }
    *keptAs = target;
    LogInfo("history: the damaged %s is kept as %s", m_path.c_str(), target.c_str());
    return true;
  }
  *why = "every name for it is taken";
  return false;
}

std::string HistoryStatusText(const std::string& path, const HistoryStatus& status) {
  const std::string file = "The erasure history file " + path;
  switch (status.state) {
    case HistoryState::kSound:
      return std::string();
    case HistoryState::kReadOnly:
      return file + " is read-only: new runs cannot be recorded in it.";
    case HistoryState::kDamaged:
      return file + " is damaged (" + status.detail +
             "). Its runs are not shown; the file is kept as it is, for a repair tool.";
    case HistoryState::kFolderGone:
      return "The folder of the erasure history file " + path + " is gone: no run can be shown or recorded.";
    case HistoryState::kUnreadable:
      break;
  }
  return file + " cannot be read (" + status.detail + ").";
}

std::string HistoryDeleteText(const std::string& path, const HistoryStatus& status, bool all) {
  if (status.Sound()) return std::string();
  const std::string nothing = all ? "No run was deleted" : "The run was not deleted";
  const std::string file = "the erasure history file " + path;
  switch (status.state) {
    case HistoryState::kReadOnly:
      return nothing + ": " + file + " is read-only.";
    case HistoryState::kDamaged:
      return nothing + ": " + file + " is damaged (" + status.detail + "); it is kept as it is, for a repair tool.";
    case HistoryState::kFolderGone:
      return nothing + ": the folder of " + file + " is gone.";
    default:
      return nothing + ": " + file + " cannot be written (" + status.detail + ").";
  }
}

std::string RunHistoryText(const RunHistory& history) {
  if (history.Recorded()) {
    if (history.keptAs.empty()) return std::string();
    return "This run was recorded in a new erasure history, " + history.path + "; the damaged history is kept as " +
           history.keptAs + ".";
  }
  const std::string file = "the erasure history file " + history.path;
  std::string text = "This run was not recorded: ";
  switch (history.status.state) {
    case HistoryState::kDamaged:
      text += file + " is damaged (" + history.status.detail + "). The file is kept as it is.";
      if (!history.asideFailure.empty())
        text += " It could not be set aside for a new history: " + history.asideFailure + ".";
      break;
    case HistoryState::kReadOnly:
      text += file + " is read-only.";
      break;
    case HistoryState::kFolderGone:
      text += "the folder of " + file + " is gone.";
      break;
    default:
      text += file + " cannot be written (" + history.status.detail + ").";
      break;
  }
  if (!history.keptAs.empty()) text += " The damaged history is kept as " + history.keptAs + ".";
  return text;
}
