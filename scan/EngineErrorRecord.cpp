#include "scan/EngineErrorRecord.h"

#include <utility>

namespace {
thread_local EngineErrorRecord* t_current = nullptr;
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
    if (it->code == code) return it->text;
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
  thread_local EngineErrorRecord own;
  return own;
}

int NoteEngineError(int code, const char* engine, const char* place, std::string text) {
  CurrentEngineErrors().Note(code, engine, place, std::move(text));
  return code;
}
