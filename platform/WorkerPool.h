// A few threads that share the parts of one piece of work with the thread
// that asks for it: a search hands them the records of a block, each part
// writes its own result slot, and the caller takes the results in order
// once every part is done. The answer is the same whatever the number of
// threads; with none (a single core, or one asked for) the caller does
// every part itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
 public:
  // `threads` helpers beside the caller (0: the caller works alone).
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The pool the engines share: one helper per further core, at most three
  // (VANTOREL_WORKERS sets the number, 0 for none). Made on first use.
  static WorkerPool& Shared();

  unsigned Threads() const { return static_cast<unsigned>(m_threads.size()); }

  // Calls work(i) for every i in [0, count), spread over the helpers and
  // the caller, and returns when every call has returned. Calls of one
  // ForEach run at the same time: work must touch only what its index owns
  // and what nobody writes meanwhile. One ForEach at a time per pool (a
  // second caller waits for the first); one asked from inside a part runs
  // its parts on the asking thread.
  void ForEach(std::size_t count, const std::function<void(std::size_t)>& work);

  // A ForEach the caller does not wait for: the parts run on the helpers
  // and a thread of the job's own while the caller goes on; Wait() returns
  // once every part has returned (the destructor waits too). Without
  // helpers the caller runs every part in Wait(). What the parts touch must
  // stay put until then, and the caller must not write it meanwhile.
  class Background {
   public:
    Background() = default;
    Background(WorkerPool& pool, std::size_t count, std::function<void(std::size_t)> work);
    ~Background() { Wait(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    void Wait();

   private:
    WorkerPool* m_pool = nullptr;
    std::size_t m_count = 0;
    std::function<void(std::size_t)> m_work;
    std::thread m_thread;
  };

 private:
  void Run();
  // Takes and runs indexes of the current job until none is left.
  void Drain(const std::function<void(std::size_t)>& work, std::size_t count);

  std::vector<std::thread> m_threads;
  std::mutex m_callers;  // one job at a time
  std::mutex m_lock;
  std::condition_variable m_start;
  std::condition_variable m_done;
  const std::function<void(std::size_t)>* m_work = nullptr;
  std::size_t m_count = 0;
  std::atomic<std::size_t> m_next{0};      // the next index to hand out
  std::atomic<std::size_t> m_finished{0};  // indexes done
  unsigned m_generation = 0;               // bumped for every job, under m_lock
  unsigned m_inside = 0;                   // helpers holding the job, under m_lock
  bool m_open = false;                     // a job is being handed out, under m_lock
  bool m_stopping = false;
};

}  // namespace platform
