// Flushes files' written data to the disk (fdatasync) on a few threads of
// its own, so that the flushes of several small files wait on the disk
// together instead of one after another. Each file is still flushed on its
// own, and its caller learns the outcome before it touches the file again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class FlushLanes {
 public:
  // At most `lanes` flushes at once (at least one); the threads start with
  // the first flush handed over.
  explicit FlushLanes(int lanes);
  ~FlushLanes();  // waits for every flush handed over
  FlushLanes(const FlushLanes&) = delete;
  FlushLanes& operator=(const FlushLanes&) = delete;

  // Hands `fd` over to be flushed; the caller keeps it open until Wait has
  // answered for the ticket returned.
  uint64_t Start(int fd);
  // Waits for the flush of `ticket`: 0, or the errno of the failed flush.
  int Wait(uint64_t ticket);

 private:
  void Lane();

  const size_t m_lanes;
  std::mutex m_lock;
  std::condition_variable m_work;
  std::condition_variable m_done;
  std::deque<std::pair<uint64_t, int>> m_queue;  // ticket, descriptor
  std::map<uint64_t, int> m_results;             // ticket, errno
  std::vector<std::thread> m_threads;
  uint64_t m_next = 1;
  bool m_stopping = false;
};
