#include "erasure/runs/FlushLanes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

int Flush(int fd) {
  while (fdatasync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

}  // namespace

FlushLanes::FlushLanes(int lanes) : m_lanes(static_cast<size_t>(std::max(lanes, 1))) {}

FlushLanes::~FlushLanes() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopping = true;
  }
  m_work.notify_all();
  for (std::thread& t : m_threads) t.join();
}

uint64_t FlushLanes::Start(int fd) {
  std::unique_lock<std::mutex> guard(m_lock);
  const uint64_t ticket = m_next++;
  if (m_threads.size() < m_lanes) {
    try {
      m_threads.emplace_back([this] { Lane(); });
    } catch (const std::system_error&) {
      // No thread to spare: with none at all the caller's own thread flushes.
      if (m_threads.empty()) {
        guard.unlock();
        const int err = Flush(fd);
        guard.lock();
        m_results[ticket] = err;
        return ticket;
      }
    }
  }
  m_queue.emplace_back(ticket, fd);
  guard.unlock();
  m_work.notify_one();
  return ticket;
}

int FlushLanes::Wait(uint64_t ticket) {
  std::unique_lock<std::mutex> guard(m_lock);
  m_done.wait(guard, [&] { return m_results.count(ticket) != 0; });
  const int err = m_results[ticket];
  m_results.erase(ticket);
  return err;
}

void FlushLanes::Lane() {
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    m_work.wait(guard, [&] { return m_stopping || !m_queue.empty(); });
    if (m_queue.empty()) return;  // stopping, nothing left
    const auto [ticket, fd] = m_queue.front();
    m_queue.pop_front();
    guard.unlock();
    const int err = Flush(fd);
    guard.lock();
    m_results[ticket] = err;
    m_done.notify_all();
  }
}
