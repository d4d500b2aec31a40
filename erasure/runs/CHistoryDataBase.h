// The erasure history: an SQLite file ("DataBase.db" in the program folder)
// with one TimeBase row per run and one BaseTable row per item. Every
// operation opens the file, runs its statements and closes it again, so
// objects are cheap and any thread may use its own.
//
// The history is the user's record of what was destroyed, so it is never
// lost in silence: every operation first asks SQLite to check the file, a
// file found malformed is never written to (it is kept as it is, for the
// user or a repair tool), and reads and writes say what went wrong.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "erasure/runs/EraseItem.h"

// What became of an operation on the history file.
enum class HistoryState {
  kSound,       // read, and new runs can be recorded in it
  kReadOnly,    // read, but new runs cannot be recorded in it
  kDamaged,     // SQLite finds it malformed, or it is no database at all
  kFolderGone,  // the folder that should hold it does not exist
  kUnreadable,  // any other failure: in use too long, a read error, no permission
};

struct HistoryStatus {
  HistoryState state = HistoryState::kSound;
  std::string detail;  // SQLite's or the system's words for a failure
  bool Sound() const { return state == HistoryState::kSound; }
  // Its runs could be read (a read-only history included).
  bool Readable() const { return state == HistoryState::kSound || state == HistoryState::kReadOnly; }
};

// A read of the whole history. The runs are empty unless the status is
// Readable: a history that fails any check or read is not shown in part.
struct HistoryContents {
  HistoryStatus status;
  std::map<std::string, std::vector<EraseItem>> runs;
};

class CHistoryDataBase {
 public:
  explicit CHistoryDataBase(std::string path);

  // The history file of this program: <program folder>/DataBase.db.
  static std::string DefaultPath();
  // The current local time as a run's time text, "yyyy-MM-dd hh-mm-ss".
  static std::string NowText();
  // Stored item texts are cut to this many bytes (at a character boundary).
  static constexpr size_t kMaxItemBytes = 519;

  const std::string& Path() const { return m_path; }

  // All runs, by time text ascending; each run's rows in insertion order
  // (path, pass count, result; isFolder 0). A missing file in an existing
  // folder is a new, empty history (the file and its tables are made).
  HistoryContents Read() const;
  // Read().runs: empty when unreadable.
  std::map<std::string, std::vector<EraseItem>> ReadAll() const;
  // Opens and checks the file as every operation does, and reads nothing.
  HistoryStatus Check() const;
  // One run with one row (InsertBatch of that row).
  HistoryStatus InsertOne(const char* itemText, int algorithm, int result, const char* time) const;
  // One run with one row per item, all rows with the same pass count (none:
  // the run's time row alone), in one transaction: the run is recorded
  // whole (kSound) or not at all (the status says why).
  HistoryStatus InsertBatch(const std::vector<EraseItem>& items, int passes, const char* time) const;
  // Deletes one run (its time row and item rows) or every run, in one
  // transaction: kSound when done, else why nothing was deleted (a
  // read-only or damaged history is never written).
  HistoryStatus DeleteByTime(const char* time) const;
  HistoryStatus DeleteAll() const;

  // Keeps a damaged history under a new name beside it, with the date it
  // was set aside ("DataBase-damaged-2024-03-01-09-00-00.db"), together with
  // its journal files; the next write starts a new history at the path. The
  // file is renamed, never copied, overwritten or deleted, and only while
  // SQLite still finds it damaged. False, with why, when nothing moved.
  bool SetDamagedAside(std::string* keptAs, std::string* why) const;

  // text cut to at most maxBytes bytes without splitting a UTF-8 character.
  static std::string CutUtf8(const std::string& text, size_t maxBytes);

 private:
  std::string m_path;
};

// Where a run's history rows went.
struct RunHistory {
  std::string path;          // the history file; empty: the run keeps no history
  HistoryStatus status;      // kSound: the run is recorded at path
  std::string keptAs;        // the damaged history set aside for a new one at path
  std::string asideFailure;  // why a damaged history could not be set aside
  bool Recorded() const { return path.empty() || status.Sound(); }
};

// One sentence on a history that is not sound, naming its file: damaged,
// read-only, its folder gone, or unreadable. Empty for a sound history.
std::string HistoryStatusText(const std::string& path, const HistoryStatus& status);
// Why nothing was deleted from the history at `path` (`all`: "Empty List",
// else one run): the file, and what is wrong with it. Empty when sound.
std::string HistoryDeleteText(const std::string& path, const HistoryStatus& status, bool all);
// What a run's result adds about its history: that it was not recorded and
// why, or that it went to a new history and where the damaged one is kept.
// Empty for a run recorded as usual (or one that keeps no history).
std::string RunHistoryText(const RunHistory& history);
