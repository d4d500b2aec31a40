// The per-run error record: runs on two threads keep their own notes, a
// scope gives the outer record back, and a long run keeps its first notes
// and its latest.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "scan/EngineError.h"
#include "scan/EngineErrorRecord.h"

namespace {

TEST(EngineErrorRecord, RunsOnTwoThreadsNeverSeeEachOthersNotes) {
  constexpr int kNotes = 200;
  EngineErrorRecord records[2];
  std::atomic<int> ready{0};
  auto run = [&](int n) {
    EngineErrorScope scope(records[n]);
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < kNotes; ++i)
      EXPECT_EQ(NoteEngineError(MakeEngineError(0x100 + n, i), n ? "B" : "A", "run", std::to_string(i)),
                MakeEngineError(0x100 + n, i));
  };
  const size_t outside = CurrentEngineErrors().Count();
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  for (int n = 0; n < 2; ++n) {
    const std::vector<EngineErrorNote> notes = records[n].Notes();
    ASSERT_EQ(notes.size(), size_t(kNotes));
    for (int i = 0; i < kNotes; ++i) {
      EXPECT_EQ(notes[i].code, MakeEngineError(0x100 + n, i));
      EXPECT_EQ(notes[i].engine, n ? "B" : "A");
      EXPECT_EQ(notes[i].text, std::to_string(i));
    }
  }
  EXPECT_EQ(CurrentEngineErrors().Count(), outside);
}

TEST(EngineErrorRecord, AScopeGivesTheOuterRecordBack) {
  EngineErrorRecord outer, inner;
  EngineErrorRecord& own = CurrentEngineErrors();
  const size_t ownBefore = own.Count();
  {
    EngineErrorScope a(outer);
    NoteEngineError(1, "E", "f", "outer one");
    {
      EngineErrorScope b(inner);
      NoteEngineError(2, "E", "f", "inner");
    }
    NoteEngineError(3, "E", "f", "outer two");
  }
  NoteEngineError(4, "E", "f", "the thread's own");
  EXPECT_EQ(outer.Count(), 2u);
  EXPECT_EQ(outer.TextOf(3), "outer two");
  EXPECT_EQ(outer.TextOf(2), "");
  EXPECT_EQ(inner.Count(), 1u);
  EXPECT_EQ(inner.Last().text, "inner");
  EXPECT_EQ(&CurrentEngineErrors(), &own);
  EXPECT_EQ(own.Count(), ownBefore + 1);
  EXPECT_EQ(own.Last().code, 4);
}

// ReturnError's line is kept under no engine's name: the engine's own text
// for the same code is what the run shows.
TEST(EngineErrorRecord, ReturnErrorLinesAreKeptApartFromTheEnginesTexts) {
  EngineErrorRecord record;
  EngineErrorScope scope(record);
  SetReturnErrorSink([](const char*) {});
  const int code = MakeEngineError(0x2F3, 0x0D);
  EXPECT_EQ(ReturnError(code, "dir/Engine.cpp", 12, "Search"), code);
  EXPECT_EQ(record.TextOf(code), "");
  NoteEngineError(code, "E", "Search", "the volume holds nothing this engine reads");
  EXPECT_EQ(ReturnError(code, "dir/Engine.cpp", 13, "Search"), code);
  SetReturnErrorSink(nullptr);
  const std::vector<EngineErrorNote> notes = record.Notes();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].engine, "");
  EXPECT_EQ(notes[0].place, "Search");
  EXPECT_EQ(notes[0].text, "Return Error:0x2f3000d\tFile:Engine.cpp\tLine:12\tFuction:Search");
  EXPECT_EQ(record.TextOf(code), "the volume holds nothing this engine reads");
}

TEST(EngineErrorRecord, ALongRunKeepsItsFirstNotesAndItsLatest) {
  EngineErrorRecord record;
  EXPECT_EQ(record.Last().code, 0);
  const size_t total = EngineErrorRecord::kMaxNotes + 10;
  for (size_t i = 1; i <= total; ++i) record.Note(int(i), "E", "f", "note " + std::to_string(i));
  EXPECT_EQ(record.Notes().size(), EngineErrorRecord::kMaxNotes);
  EXPECT_EQ(record.Count(), total);
  EXPECT_EQ(record.Dropped(), 10u);
  EXPECT_EQ(record.TextOf(1), "note 1");
  EXPECT_EQ(record.Last().text, "note " + std::to_string(total));
  EXPECT_EQ(record.TextOf(int(total) - 1), "");
  record.Clear();
  EXPECT_EQ(record.Count(), 0u);
  EXPECT_EQ(record.TextOf(1), "");
}

}  // namespace
