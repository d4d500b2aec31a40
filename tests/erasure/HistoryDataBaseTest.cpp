#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "erasure/runs/CHistoryDataBase.h"
#include "erasure/runs/EraseResult.h"
#include "erasure/runs/HistoryHtml.h"
#include "tests/erasure/HistoryFixtures.h"
#include "tests/support/TestUtil.h"

namespace {

std::vector<std::string> Paths(const std::vector<EraseItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.path);
  return out;
}

std::vector<std::string> Columns(const std::string& db, const std::string& table) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_stmt* st = nullptr;
  std::vector<std::string> names;
  sqlite3_prepare_v2(h, ("PRAGMA table_info(" + table + ")").c_str(), -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) names.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return names;
}

void Exec(const std::string& db, const char* sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_close(h);
}

TEST(HistoryDataBase, CreatesTablesWhenMissingAndRoundTrips) {
  testutil::TempDir dir("hist");
  const std::string db = dir.file("DataBase.db");
  CHistoryDataBase h(db);
  EXPECT_TRUE(h.ReadAll().empty());  // no file yet: nothing, no crash
  EXPECT_EQ(Columns(db, "TimeBase"), std::vector<std::string>({"Time"}));
  EXPECT_EQ(Columns(db, "BaseTable"), std::vector<std::string>({"Itmes", "ErasureAlgorithm", "Result", "Time"}));

  h.InsertBatch({{"/x/c", 0, 0, 0}, {"/x/a", 0, 0, 5}, {"/x/b", 0, 1, 0}}, 7, "2024-03-01 09-00-00");
  h.InsertOne("E: (/dev/loop9p1)", 35, 4, "2024-03-02 18-30-05");
  h.InsertBatch({}, 1, "2024-03-03 10-00-00");
  auto runs = h.ReadAll();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs.begin()->first, "2024-03-01 09-00-00");  // ascending by time text
  const auto& first = runs["2024-03-01 09-00-00"];
  EXPECT_EQ(Paths(first), std::vector<std::string>({"/x/c", "/x/a", "/x/b"}));  // insertion order
  EXPECT_EQ(first[1].result, 5);
  EXPECT_EQ(first[1].algorithm, 7);
  EXPECT_EQ(first[2].isFolder, 0);
  EXPECT_EQ(runs["2024-03-02 18-30-05"].at(0).result, 4);
  EXPECT_EQ(runs["2024-03-02 18-30-05"].at(0).algorithm, 35);
  EXPECT_TRUE(runs["2024-03-03 10-00-00"].empty());  // an empty run keeps its time row

  // Two runs in one second read back as one run holding both.
  h.InsertBatch({{"/y/d", 0, 0, 0}}, 1, "2024-03-01 09-00-00");
  EXPECT_EQ(h.ReadAll()["2024-03-01 09-00-00"].size(), 4u);

  EXPECT_TRUE(h.DeleteByTime("2024-03-01 09-00-00").Sound());
  runs = h.ReadAll();
  EXPECT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs.count("2024-03-01 09-00-00"), 0u);
  EXPECT_TRUE(h.DeleteAll().Sound());
  EXPECT_TRUE(h.ReadAll().empty());
}

// A history written before its rows kept their reasons (no such column)
// reads as it did, and reading it changes nothing. The next run recorded
// adds the column and nothing else: the old rows stay as they were, and the
// new rows keep what became of each item and why, as the export says it.
TEST(HistoryDataBase, ReasonsJoinAnOldHistoryWithoutChangingItsRows) {
  testutil::TempDir dir("hist-reason");
  const std::string db = dir.file("DataBase.db");
  Exec(db,
       "CREATE TABLE TimeBase (Time TEXT);"
       "CREATE TABLE BaseTable (Itmes TEXT, ErasureAlgorithm INTEGER, Result INTEGER, Time TEXT);"
       "INSERT INTO TimeBase VALUES ('2023-01-01 08-00-00');"
       "INSERT INTO BaseTable VALUES ('wipe partition E (/dev/sdb1); all passes completed, not formatted: the format "
       "failed, the partition holds no file system', 1, 8, '2023-01-01 08-00-00');"
       "INSERT INTO BaseTable VALUES ('/home/ana/a.txt', 1, 5, '2023-01-01 08-00-00');");
  const std::vector<std::string> oldColumns = {"Itmes", "ErasureAlgorithm", "Result", "Time"};
  CHistoryDataBase h(db);
  const HistoryContents before = h.Read();
  ASSERT_TRUE(before.status.Sound()) << before.status.detail;
  ASSERT_EQ(before.runs.size(), 1u);
  const std::vector<EraseItem>& old = before.runs.begin()->second;
  ASSERT_EQ(old.size(), 2u);
  for (const EraseItem& row : old) {
    EXPECT_EQ(row.reason, "");
    EXPECT_STREQ(HistoryResultText(row.result), "Failed") << "an old row reads as it did";
  }
  EXPECT_EQ(Columns(db, "BaseTable"), oldColumns);

  const std::string wiped = "all passes completed, the partition holds no file system; the format was refused: the "
                            "volume is in use: /dev/loop3p1 is held open exclusively by another program";
  const std::string refused = "it lies in a folder of the system (/etc)";
  ASSERT_TRUE(h.InsertBatch({{"wipe partition F (/dev/loop3p1, DATA)", 0, 0, ERASE_ROW_WIPED_NOT_FORMATTED, wiped},
                             {"/etc/hosts", 0, 0, ERASE_ITEM_ACCESS_DENIED, refused},
                             {"/home/ana/b.txt", 0, 0, ERASE_ITEM_ERASED}},
                            3, "2024-05-01 10-00-00")
                  .Sound());
  std::vector<std::string> newColumns = oldColumns;
  newColumns.push_back("Reason");
  EXPECT_EQ(Columns(db, "BaseTable"), newColumns);
  const auto runs = h.ReadAll();
  ASSERT_EQ(runs.size(), 2u);
  const std::vector<EraseItem>& kept = runs.at("2023-01-01 08-00-00");
  ASSERT_EQ(kept.size(), 2u);
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].path, old[i].path);
    EXPECT_EQ(kept[i].result, old[i].result);
    EXPECT_EQ(kept[i].algorithm, old[i].algorithm);
    EXPECT_EQ(kept[i].reason, "");
  }
  const std::vector<EraseItem>& now = runs.at("2024-05-01 10-00-00");
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0].reason, wiped);
  EXPECT_EQ(now[1].reason, refused);
  EXPECT_EQ(now[2].reason, "");
  const std::vector<HistoryHtmlRow> rows = HistoryRowsOf(now);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][2], "Wiped, not formatted \u2014 " + wiped);
  EXPECT_EQ(rows[2][2], "Failed \u2014 " + refused);
  EXPECT_EQ(rows[3][2], "Erased");
}

TEST(HistoryDataBase, HostileAndOddTexts) {
  testutil::TempDir dir("hist");
  const std::string db = dir.file("DataBase.db");
  CHistoryDataBase h(db);
  // A quote in the time text neither breaks reading nor widens a delete.
  const char* hostile = "2024' OR '1'='1";
  h.InsertBatch({{"/q/it's", 0, 0, 0}}, 1, hostile);
  h.InsertBatch({{"/q/keep", 0, 0, 0}}, 1, "2024-01-01 00-00-00");
  auto runs = h.ReadAll();
  ASSERT_EQ(runs[hostile].size(), 1u);
  EXPECT_EQ(runs[hostile][0].path, "/q/it's");
  EXPECT_TRUE(h.DeleteByTime(hostile).Sound());
  runs = h.ReadAll();
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs.count("2024-01-01 00-00-00"), 1u);

  // A NULL cell written by another program reads as empty text.
  Exec(db, "INSERT INTO TimeBase (Time) VALUES ('2025-01-01 00-00-00');"
           "INSERT INTO BaseTable (Itmes, ErasureAlgorithm, Result, Time) VALUES (NULL, 3, 0, '2025-01-01 00-00-00');"
           "INSERT INTO TimeBase (Time) VALUES (NULL);");
  runs = h.ReadAll();
  ASSERT_EQ(runs["2025-01-01 00-00-00"].size(), 1u);
  EXPECT_EQ(runs["2025-01-01 00-00-00"][0].path, "");

  // Long paths are cut to 519 bytes, never inside a UTF-8 character.
  std::string ascii(600, 'a');
  std::string accented = "/" + std::string(517, 'b') + "\xC3\xA9tail";  // the "é" would straddle byte 519
  std::string cjk = "/" + std::string(516, 'c') + "\xE6\x97\xA5tail";  // 3-byte character at 517..519
  h.InsertBatch({{ascii, 0, 0, 0}, {accented, 0, 0, 0}, {cjk, 0, 0, 0}}, 1, "2026-01-01 00-00-00");
  auto all = h.ReadAll();
  const auto& cut = all["2026-01-01 00-00-00"];
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0].path, std::string(519, 'a'));
  EXPECT_EQ(cut[1].path, "/" + std::string(517, 'b'));
  EXPECT_EQ(cut[2].path, "/" + std::string(516, 'c'));
  EXPECT_EQ(CHistoryDataBase::CutUtf8("ab\xF0\x9F\x98\x80", 5), "ab");
  EXPECT_EQ(CHistoryDataBase::CutUtf8("ab\xF0\x9F\x98\x80", 6), "ab\xF0\x9F\x98\x80");
}

TEST(HistoryDataBase, WaitsForAnotherWriter) {
  testutil::TempDir dir("hist");
  const std::string db = dir.file("DataBase.db");
  CHistoryDataBase h(db);
  h.DeleteAll();  // makes the file and its tables
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
  });
  h.InsertBatch({{"/w/a", 0, 0, 0}}, 1, "2024-05-05 05-05-05");  // blocked until the other commits
  release.join();
  sqlite3_close(other);
  auto runs = h.ReadAll();
  ASSERT_EQ(runs.count("2024-05-05 05-05-05"), 1u);
  EXPECT_EQ(runs["2024-05-05 05-05-05"].size(), 1u);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Each history the program cannot use says which, none is shown empty or in
// part, nothing is written to it, and only a damaged one is set aside for a
// new history: renamed with its journal files, its bytes kept, never over a
// file already there.
TEST(HistoryDataBase, DamagedReadOnlyAndFolderlessHistoriesSayWhich) {
  for (const historyfix::Case& c : historyfix::Cases()) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir("histfix");
    historyfix::Fixture fixture(c.kind, dir.file("program"));
    ASSERT_EQ(fixture.Error(), "");
    const std::string& path = fixture.Path();
    CHistoryDataBase history(path);

    const HistoryContents read = history.Read();
    EXPECT_EQ(read.status.state, c.state);
    EXPECT_EQ(read.runs.size(), c.state == HistoryState::kReadOnly ? 3u : 0u);
    EXPECT_TRUE(read.runs.empty() || read.runs.at(historyfix::RunTimes()[0]).size() == 40u);
    const std::string said = HistoryStatusText(path, read.status);
    EXPECT_NE(said.find(c.words), std::string::npos) << said;
    EXPECT_NE(said.find(path), std::string::npos) << said;

    EXPECT_EQ(history.InsertBatch({{"/new", 0, 0, 0}}, 1, "2025-01-01 00-00-00").state, c.state);
    // Nothing is deleted, and the delete says why.
    EXPECT_EQ(history.DeleteAll().state, c.state);
    EXPECT_EQ(history.DeleteByTime(historyfix::RunTimes()[0].c_str()).state, c.state);
    EXPECT_EQ(testutil::ReadFile(path), fixture.Bytes());

    // Names the set-aside file could take, one taken for each of the coming
    // seconds, and a file SQLite keeps beside a database.
    std::vector<std::string> taken;
    for (time_t t = time(nullptr); t < time(nullptr) + 6; ++t) {
      char when[32];
      struct tm local;
      localtime_r(&t, &local);
      strftime(when, sizeof when, "%Y-%m-%d-%H-%M-%S", &local);
      taken.push_back(dir.file("program/DataBase-damaged-") + when + ".db");
    }
    if (c.kind == historyfix::Kind::kDamagedPage) {
      for (const std::string& name : taken) testutil::WriteFile(name, "taken");
      // A journal SQLite does not take for a hot one (its header is zero),
      // so it stays as it is.
      testutil::WriteFile(path + "-journal", std::string(4, '\0') + "beside it");
    }
    std::string keptAs, why;
    const bool setAside = history.SetDamagedAside(&keptAs, &why);
    EXPECT_EQ(setAside, c.state == HistoryState::kDamaged) << why;
    if (!setAside) {
      EXPECT_EQ(testutil::ReadFile(path), fixture.Bytes());
      continue;
    }
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(testutil::ReadFile(keptAs), fixture.Bytes());
    EXPECT_EQ(keptAs.rfind(dir.file("program/DataBase-damaged-"), 0), 0u) << keptAs;
    if (c.kind == historyfix::Kind::kDamagedPage) {
      for (const std::string& name : taken) EXPECT_EQ(testutil::ReadFile(name), "taken") << name;
      EXPECT_FALSE(Exists(path + "-journal"));
      EXPECT_EQ(testutil::ReadFile(keptAs + "-journal"), std::string(4, '\0') + "beside it");
    }
    // A new history starts at the path.
    EXPECT_TRUE(history.InsertBatch({{"/new", 0, 0, 0}}, 1, "2025-01-01 00-00-00").Sound());
    const HistoryContents fresh = history.Read();
    EXPECT_TRUE(fresh.status.Sound());
    ASSERT_EQ(fresh.runs.size(), 1u);
    EXPECT_EQ(fresh.runs.begin()->second.at(0).path, "/new");
    EXPECT_EQ(testutil::ReadFile(keptAs), fixture.Bytes());
  }
}

// vtctl says which history it cannot read (exit 3, never "No Erasure Logs"),
// and an erase says its run was not recorded (exit 3); with --new-history,
// and only then, a damaged history is kept aside and the run recorded anew.
TEST(HistoryDataBase, VtctlSaysWhichAndStartsANewHistoryOnlyWhenTold) {
  const std::string vtctl = std::string(VANTOREL_BIN_DIR) + "/vtctl";
  ASSERT_EQ(access(vtctl.c_str(), X_OK), 0) << vtctl;
  for (const historyfix::Case& c : historyfix::Cases()) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir("histcli");
    historyfix::Fixture fixture(c.kind, dir.file("program"));
    ASSERT_EQ(fixture.Error(), "");
    const std::string& path = fixture.Path();

    const auto listed = testutil::Run({vtctl, "history", "--db", path});
    EXPECT_EQ(listed.exitCode, c.state == HistoryState::kReadOnly ? 0 : 3);
    EXPECT_NE(listed.output.find(c.words), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(path), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("No Erasure Logs"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find(historyfix::RunTimes()[0]) != std::string::npos, c.state == HistoryState::kReadOnly);

    const std::string victim = dir.file("victim.txt");
    testutil::WriteFile(victim, "secret");
    const auto erased = testutil::Run({vtctl, "erase", "--history", path, victim});
    EXPECT_EQ(erased.exitCode, 3) << erased.output;
    EXPECT_FALSE(Exists(victim));
    EXPECT_NE(erased.output.find("Completed, not recorded!"), std::string::npos) << erased.output;
    EXPECT_NE(erased.output.find("history: This run was not recorded: "), std::string::npos) << erased.output;
    EXPECT_NE(erased.output.find(path), std::string::npos) << erased.output;
    EXPECT_EQ(testutil::ReadFile(path), fixture.Bytes());

    testutil::WriteFile(victim, "secret");
    const auto told = testutil::Run({vtctl, "erase", "--history", path, "--new-history", victim});
    EXPECT_FALSE(Exists(victim));
    if (c.state != HistoryState::kDamaged) {
      EXPECT_EQ(told.exitCode, 3) << told.output;
      EXPECT_EQ(testutil::ReadFile(path), fixture.Bytes());
      continue;
    }
    EXPECT_EQ(told.exitCode, 0) << told.output;
    const std::string keptAs = historyfix::KeptAs(told.output, fixture.Folder());
    EXPECT_NE(told.output.find("history: This run was recorded in a new erasure history, " + path +
                               "; the damaged history is kept as " + keptAs + "."),
              std::string::npos)
        << told.output;
    EXPECT_EQ(testutil::ReadFile(keptAs), fixture.Bytes()) << keptAs;
    const auto after = testutil::Run({vtctl, "history", "--db", path});
    EXPECT_EQ(after.exitCode, 0);
    EXPECT_NE(after.output.find("Erased\t0\tHMG Infosec Standard 5\t" + victim), std::string::npos) << after.output;
  }
}

TEST(HistoryDataBase, NowTextHasTheRunTimeForm) {
  const std::string t = CHistoryDataBase::NowText();
  ASSERT_EQ(t.size(), 19u);
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[13], '-');
  EXPECT_EQ(t[16], '-');
}

}  // namespace
