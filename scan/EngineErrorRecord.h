// The error record of one run: every failure an engine meets while the run
// is under way, as its packed code (EngineError.h), the engine, the place
// and the text to show. The engines' entry points answer the code; the text
// goes here, for whoever shows the run (vtctl recover, the recovery and wipe
// runs' logs).
//
// A run makes its record and makes it current on its thread for its
// lifetime (EngineErrorScope); the engines write to CurrentEngineErrors().
// Two runs on two threads never see each other's notes. Outside a run, a
// thread writes to a record of its own.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

struct EngineErrorNote {
  int code = 0;
  std::string engine;  // the engine's name; empty for a ReturnError line
  std::string place;   // the routine that failed
  std::string text;
};

class EngineErrorRecord {
 public:
  // The notes kept; later ones only replace the last note and are counted.
  static constexpr size_t kMaxNotes = 256;

  void Note(int code, const char* engine, const char* place, std::string text);
  std::vector<EngineErrorNote> Notes() const;
  // The latest note (code 0 and empty texts when there is none).
  EngineErrorNote Last() const;
  // The text of the latest note of `code` an engine gave (ReturnError's
  // lines are left out), empty when there is none.
  std::string TextOf(int code) const;
  size_t Count() const;
  // Notes beyond kMaxNotes (not kept but the last).
  size_t Dropped() const;
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<EngineErrorNote> m_notes;
  size_t m_dropped = 0;
};

// Makes `record` the current record of this thread for its lifetime.
class EngineErrorScope {
 public:
  explicit EngineErrorScope(EngineErrorRecord& record);
  ~EngineErrorScope();
  EngineErrorScope(const EngineErrorScope&) = delete;
  EngineErrorScope& operator=(const EngineErrorScope&) = delete;

 private:
  EngineErrorRecord* m_outer;
};

// The record of the run under way on this thread, else the thread's own.
EngineErrorRecord& CurrentEngineErrors();
// Notes a failure in the current record and answers `code`.
int NoteEngineError(int code, const char* engine, const char* place, std::string text);
// Writes the record's notes to the run log as error lines, "<prefix>:
// <engine>: <text>" (a ReturnError line as it is, after the prefix), then
// how many were not kept.
void LogEngineErrors(const EngineErrorRecord& record, const char* prefix);
