#include "platform/WorkerPool.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace platform {

namespace {

// Set while this thread works on a part of some job: a ForEach asked from
// inside a part runs its parts itself (waiting for helpers that may be busy
// with the asking job would never end).
thread_local bool t_working = false;

struct WorkingScope {
  bool was = t_working;
  WorkingScope() { t_working = true; }
  ~WorkingScope() { t_working = was; }
};

}  // namespace

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back(&WorkerPool::Run, this);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopping = true;
  }
  m_start.notify_all();
  for (std::thread& t : m_threads) t.join();
}

WorkerPool& WorkerPool::Shared() {
  static WorkerPool pool([] {
    if (const char* text = std::getenv("VANTOREL_WORKERS")) {
      char* end = nullptr;
      const long n = std::strtol(text, &end, 10);
      if (end != text && *end == '\0' && n >= 0) return static_cast<unsigned>(std::min<long>(n, 16));
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? std::min(cores - 1, 3u) : 0u;
  }());
  return pool;
}

void WorkerPool::Drain(const std::function<void(std::size_t)>& work, std::size_t count) {
  WorkingScope working;
  for (;;) {
    const std::size_t i = m_next.fetch_add(1);
    if (i >= count) return;
    work(i);
    if (m_finished.fetch_add(1) + 1 == count) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_done.notify_all();
    }
  }
}

void WorkerPool::Run() {
  unsigned seen = 0;
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    m_start.wait(guard, [&] { return m_stopping || (m_open && m_generation != seen); });
    if (m_stopping) return;
    seen = m_generation;
    ++m_inside;
    const std::function<void(std::size_t)>* work = m_work;
    const std::size_t count = m_count;
    guard.unlock();
    Drain(*work, count);
    guard.lock();
    if (--m_inside == 0) m_done.notify_all();
  }
}

void WorkerPool::ForEach(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  if (t_working || m_threads.empty() || count == 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::lock_guard<std::mutex> caller(m_callers);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_work = &work;
    m_count = count;
    m_next = 0;
    m_finished = 0;
    ++m_generation;
    m_open = true;
  }
  m_start.notify_all();
  Drain(work, count);
  std::unique_lock<std::mutex> guard(m_lock);
  // Helpers that joined late may still hold the job: it ends when they
  // have let go of it.
  m_done.wait(guard, [&] { return m_finished == count && m_inside == 0; });
  m_open = false;
  m_work = nullptr;
}

WorkerPool::Background::Background(WorkerPool& pool, std::size_t count, std::function<void(std::size_t)> work)
    : m_pool(&pool), m_count(count), m_work(std::move(work)) {
  // Asked from inside a part of a job, it would wait for that job to end:
  // its parts run in Wait() instead.
  if (m_count == 0 || pool.m_threads.empty() || t_working) return;
  m_pool = nullptr;
  m_thread = std::thread([this, &pool] { pool.ForEach(m_count, m_work); });
}

void WorkerPool::Background::Wait() {
  if (m_thread.joinable()) m_thread.join();
  if (m_pool) {
    // No helpers (or asked from inside a part): the parts run here, in order.
    for (std::size_t i = 0; i < m_count; ++i) m_work(i);
    m_pool = nullptr;
  }
  m_count = 0;
}

}  // namespace platform
