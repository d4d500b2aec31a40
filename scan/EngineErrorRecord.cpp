#include "scan/EngineErrorRecord.h"

#include <utility>

#include "libs/runlog/RunLog.h"

namespace {
thread_local EngineErrorRecord* t_current = nullptr;
// Set once the thread's own record is destroyed (the thread is ending); a
// failure noted after that goes to a record of the process's.
thread_local bool t_ownGone = false;
struct OwnRecord {
  EngineErrorRecord record;
  ~OwnRecord() { t_ownGone = true; }
};
}  // namespace

void EngineErrorRecord::Note(int code, const char* engine, const char* place, std::string text) {
  EngineErrorNote note{code, engine ? engine : "", place ? place : "", std::move(text)};
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_notes.size() < kMaxNotes) {
    m_notes.push_back(std::move(note));
  } else {
    m_notes.back() = std::move(note);
    ++m_dropped;
  }
}

std::vector<EngineErrorNote> EngineErrorRecord::Notes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_notes;
}

EngineErrorNote EngineErrorRecord::Last() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_notes.empty() ? EngineErrorNote{} : m_notes.back();
}

std::string EngineErrorRecord::TextOf(int code) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_notes.rbegin(); it != m_notes.rend(); ++it)
    if (it->code == code && !it->engine.empty()) return it->text;
  return {};
}

size_t EngineErrorRecord::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_notes.size() + m_dropped;
}

size_t EngineErrorRecord::Dropped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped;
}

void EngineErrorRecord::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_notes.clear();
  m_dropped = 0;
}

EngineErrorScope::EngineErrorScope(EngineErrorRecord& record) : m_outer(t_current) {
  t_current = &record;
}

EngineErrorScope::~EngineErrorScope() {
  t_current = m_outer;
}

EngineErrorRecord& CurrentEngineErrors() {
  if (t_current) return *t_current;
  if (!t_ownGone) {
    thread_local OwnRecord own;
    return own.record;
  }
  static EngineErrorRecord* const late = new EngineErrorRecord;
  return *late;
}

int NoteEngineError(int code, const char* engine, const char* place, std::string text) {
  CurrentEngineErrors().Note(code, engine, place, std::move(text));
  return code;
}

void LogEngineErrors(const EngineErrorRecord& record, const char* prefix) {
  const char* head = prefix ? prefix : "";
  for (const EngineErrorNote& note : record.Notes()) {
    if (note.engine.empty())
      LogError("%s: %s", head, note.text.c_str());
    else
      LogError("%s: %s: %s", head, note.engine.c_str(), note.text.c_str());
  }
  if (const size_t dropped = record.Dropped())
    LogError("%s: %zu engine failures more, not kept (the record keeps %zu)", head, dropped,
             EngineErrorRecord::kMaxNotes);
}
