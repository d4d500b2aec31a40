// Erasure histories as a disk error, a copy cut short or the system leaves
// them, made at test time with SQLite itself: one with a damaged table page
// (it opens, and a query of the item table fails), one of random bytes, a
// read-only one (a read-only bind mount as root, its mode otherwise) and one
// whose folder is gone. Each holds the history at <folder>/DataBase.db.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "erasure/runs/CHistoryDataBase.h"
#include "tests/support/TestUtil.h"

namespace historyfix {

enum class Kind { kDamagedPage, kRandomBytes, kReadOnly, kFolderGone };

struct Case {
  Kind kind;
  const char* name;
  HistoryState state;
  const char* words;  // what the history's notice says of it
};

inline const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {Kind::kDamagedPage, "damaged page", HistoryState::kDamaged, " is damaged (database disk image is malformed)"},
      {Kind::kRandomBytes, "random bytes", HistoryState::kDamaged, " is damaged (file is not a database)"},
      {Kind::kReadOnly, "read-only", HistoryState::kReadOnly, " is read-only"},
      {Kind::kFolderGone, "folder gone", HistoryState::kFolderGone, "folder of the erasure history file "},
  };
  return cases;
}

// Three runs of forty items each: the item table spans several pages.
inline const std::vector<std::string>& RunTimes() {
  static const std::vector<std::string> times = {"2024-03-01 09-00-00", "2024-03-02 10-00-00", "2024-03-03 11-00-00"};
  return times;
}

inline void WriteRuns(const std::string& path) {
  CHistoryDataBase history(path);
  for (const std::string& time : RunTimes()) {
    std::vector<EraseItem> items;
    for (int i = 0; i < 40; ++i)
      items.push_back({"/home/ana/Documents/Projects/Customer contracts/signed and scanned/" + time + "/contract-" +
                           std::to_string(i) + ".pdf",
                       0, 0, 0});
    history.InsertBatch(items, 3, time.c_str());
  }
}

// The number SQLite answers for `sql` (the first column of its first row),
// or its error code as a negative number.
inline long long Ask(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  long long answer = -SQLITE_CANTOPEN;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      answer = -sqlite3_errcode(db);
    } else {
      int step;
      while ((step = sqlite3_step(st)) == SQLITE_ROW) answer = sqlite3_column_int64(st, 0);
      if (step != SQLITE_DONE) answer = -(sqlite3_errcode(db) & 0xff);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return answer;
}

class Fixture {
 public:
  // folder must not exist yet; the fixture makes it (but for kFolderGone).
  Fixture(Kind kind, const std::string& folder) : m_folder(folder), m_path(folder + "/DataBase.db") {
    if (kind == Kind::kFolderGone) return;
    mkdir(folder.c_str(), 0755);
    switch (kind) {
      case Kind::kDamagedPage:
        MakeDamagedPage();
        break;
      case Kind::kRandomBytes: {
        std::mt19937 random(20240301);
        std::string bytes(16384, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        testutil::WriteFile(m_path, bytes);
        break;
      }
      case Kind::kReadOnly:
        MakeReadOnly();
        break;
      case Kind::kFolderGone:
        break;
    }
    m_bytes = testutil::ReadFile(m_path);
  }
  ~Fixture() {
    if (m_mounted) testutil::Run({"umount", m_path});
    if (m_chmodded) chmod(m_path.c_str(), 0644);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  const std::string& Folder() const { return m_folder; }
  const std::string& Path() const { return m_path; }
  // The file's bytes as made (empty when there is no file).
  const std::string& Bytes() const { return m_bytes; }
  // Empty when the fixture is what it should be; else why not.
  const std::string& Error() const { return m_error; }

 private:
  // A table page whose cell pointers and cells are overwritten: the file
  // opens and the run table reads, the item table fails, and SQLite's
  // check finds it.
  void MakeDamagedPage() {
    WriteRuns(m_path);
    const long long pageSize = Ask(m_path, "PRAGMA page_size");
    const long long root = Ask(m_path, "select rootpage from sqlite_master where name='BaseTable'");
    if (pageSize <= 0 || root <= 1) {
      m_error = "no item table page";
      return;
    }
    std::string bytes = testutil::ReadFile(m_path);
    const size_t page = static_cast<size_t>((root - 1) * pageSize);
    for (size_t i = 3; i < 40; ++i) bytes[page + i] = static_cast<char>(0xA5 ^ i);
    for (size_t i = static_cast<size_t>(pageSize) - 64; i < static_cast<size_t>(pageSize); ++i)
      bytes[page + i] = static_cast<char>(0x7F);
    testutil::WriteFile(m_path, bytes);
    if (Ask(m_path, "select count(*) from TimeBase") != 3) m_error = "the run table does not read";
    if (Ask(m_path, "select * from BaseTable") != -SQLITE_CORRUPT) m_error = "SQLite reads the damaged page";
  }
  void MakeReadOnly() {
    WriteRuns(m_path);
    if (!testutil::IsRoot()) {
      m_chmodded = chmod(m_path.c_str(), 0444) == 0;
      if (!m_chmodded) m_error = "chmod failed";
      return;
    }
    // Root writes whatever a mode says: the file is mounted read-only over itself.
    if (testutil::Run({"mount", "--bind", m_path, m_path}).exitCode != 0) {
      m_error = "bind mount failed";
      return;
    }
    m_mounted = true;
    if (testutil::Run({"mount", "-o", "remount,bind,ro", m_path}).exitCode != 0) m_error = "read-only remount failed";
  }

  std::string m_folder;
  std::string m_path;
  std::string m_bytes;
  std::string m_error;
  bool m_mounted = false;
  bool m_chmodded = false;
};

// A notice's text without the breaks a label may make after "/".
inline std::string Plain(std::string text) {
  const std::string zeroWidthSpace = "\xE2\x80\x8B";
  for (size_t at; (at = text.find(zeroWidthSpace)) != std::string::npos;) text.erase(at, zeroWidthSpace.size());
  return text;
}

// The set-aside history a text names in `folder` ("<folder>/DataBase-damaged-
// <date>.db"); empty when it names none.
inline std::string KeptAs(const std::string& text, const std::string& folder) {
  const size_t at = text.find(folder + "/DataBase-damaged-");
  const size_t end = at == std::string::npos ? at : text.find(".db", at);
  return end == std::string::npos ? std::string() : text.substr(at, end + 3 - at);
}

}  // namespace historyfix
