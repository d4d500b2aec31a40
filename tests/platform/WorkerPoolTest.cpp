#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/WorkerPool.h"

namespace {

// Every index is worked once and its result lands in its own slot, whatever
// the number of helpers (none, fewer than the parts, more than the parts).
TEST(WorkerPool, EveryIndexOnceInItsSlotWhateverTheHelpers) {
  for (unsigned threads : {0u, 1u, 3u, 8u}) {
    platform::WorkerPool pool(threads);
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
      for (int round = 0; round < 20; ++round) {
        std::vector<size_t> out(count, SIZE_MAX);
        std::atomic<size_t> calls{0};
        pool.ForEach(count, [&](size_t i) {
          out[i] = i * i;
          ++calls;
        });
        ASSERT_EQ(calls.load(), count) << threads << " helpers";
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], i * i) << threads << " helpers, index " << i;
      }
    }
  }
}

// The work is shared: with helpers, parts run on more than one thread (each
// part waits until a second thread has joined, so one thread alone could not
// end the job before the others took part).
TEST(WorkerPool, PartsRunOnSeveralThreads) {
  platform::WorkerPool pool(3);
  std::mutex lock;
  std::set<std::thread::id> seen;
  std::atomic<int> started{0};
  pool.ForEach(4, [&](size_t) {
    ++started;
    while (started.load() < 2) std::this_thread::yield();
    std::lock_guard<std::mutex> guard(lock);
    seen.insert(std::this_thread::get_id());
  });
  EXPECT_GE(seen.size(), 2u);
}

// Callers on several threads take turns; none sees another's parts.
TEST(WorkerPool, CallersFromSeveralThreadsTakeTurns) {
  platform::WorkerPool pool(2);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 50; ++round) {
        std::vector<int> out(64, -1);
        pool.ForEach(out.size(), [&](size_t i) { out[i] = c; });
        for (int v : out)
          if (v != c) ++wrong;
      }
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A part that asks for work of its own gets it done (on its own thread)
// instead of waiting for helpers that are busy with the outer job.
TEST(WorkerPool, WorkAskedFromInsideAPartIsDone) {
  for (unsigned threads : {0u, 2u}) {
    platform::WorkerPool pool(threads);
    std::vector<std::vector<int>> out(8, std::vector<int>(16, 0));
    pool.ForEach(out.size(), [&](size_t i) { pool.ForEach(out[i].size(), [&](size_t k) { out[i][k] = 1; }); });
    for (const auto& inner : out)
      for (int v : inner) EXPECT_EQ(v, 1) << threads << " helpers";
  }
}

// A background job runs while its caller goes on (with helpers, its parts
// need none of the caller's time), every part once; a ForEach the caller
// asks meanwhile waits its turn; one started from inside a part runs at
// Wait() on the part's thread.
TEST(WorkerPool, BackgroundJobRunsWhileTheCallerGoesOn) {
  for (unsigned threads : {0u, 1u, 3u}) {
    platform::WorkerPool pool(threads);
    std::vector<int> out(500, 0);
    std::atomic<bool> callerDone{false};
    std::atomic<int> beforeCaller{0};
    {
      platform::WorkerPool::Background job(pool, out.size(), [&](size_t i) {
        if (!callerDone) ++beforeCaller;
        out[i] += 1;
      });
      std::vector<int> other(64, 0);
      if (threads > 0) {
        // The parts go on without the caller.
        while (beforeCaller.load() == 0) std::this_thread::yield();
      }
      pool.ForEach(other.size(), [&](size_t k) { other[k] = 2; });
      for (int v : other) EXPECT_EQ(v, 2);
      callerDone = true;
      job.Wait();
      job.Wait();  // a second wait finds nothing left to do
    }
    for (int v : out) {
      EXPECT_EQ(v, 1) << threads << " helpers";
    }
    if (threads == 0) {
      EXPECT_EQ(beforeCaller.load(), 0);
    }
  }
  platform::WorkerPool pool(2);
  std::vector<std::vector<int>> out(6, std::vector<int>(32, 0));
  pool.ForEach(out.size(), [&](size_t i) {
    platform::WorkerPool::Background inner(pool, out[i].size(), [&](size_t k) { out[i][k] = 1; });
    inner.Wait();
  });
  for (const auto& inner : out)
    for (int v : inner) EXPECT_EQ(v, 1);
}

}  // namespace
