// Headers with absurd sizes (tests/fixtures/make-hostile-headers.sh): a
// sparse image of 256 MiB holding, for every format whose size a header
// tells or a walk steps through, a header whose size field is absurd (4 GiB,
// 2^40 bytes, past the image's end) beside its twin of a small size, and
// files of plausible sizes past the maximum carved size the test sets
// (8 MiB). The RAW search over it with every analyser: no carved file is
// larger than the maximum unless its structure proves its size; no absurd
// header gives a file, while its twin does (so each format was looked at);
// the plausible ones are cut at the maximum and counted by a cap, but for
// the wave file whose chunks fill its container, which is carved whole.
// photorec judges the same image: every absurd header it rejects is
// rejected here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/carving/AnalyserHarness.h"
#include "scan/CFoundFileStore.h"
#include "carving/CRAWSearchController.h"
#include "carving/CRawAnalyserRegistry.h"
#include "scan/CRawFileInfo.h"
#include "storage/CScanOptions.h"
#include "carving/CarvingCaps.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/ImageFileDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/TestUtil.h"

namespace {

constexpr uint64_t kMostCarved = 8 << 20;

struct Row {
  uint64_t offset = 0;
  std::string kind, name;  // kind: hostile, twin, large or proven
};

std::vector<Row> Layout(const std::string& folder) {
  std::vector<Row> rows;
  std::istringstream lines(testutil::ReadFile(folder + "/hostile.layout"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    Row r;
    if (f >> r.offset >> r.kind >> r.name) rows.push_back(r);
  }
  return rows;
}

// The sizes photorec carves (every file type), by byte offset.
std::map<uint64_t, uint64_t> Photorec(const std::string& image, const std::string& folder) {
  const testutil::CommandResult r =
      testutil::Shell("cd " + testutil::Quote(folder) + " && photorec /log /d " + testutil::Quote(folder + "/r") +
                      " /cmd " + testutil::Quote(image) + " partition_none,fileopt,everything,enable,search");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string report = testutil::ReadFile(folder + "/r.1/report.xml");
  std::map<uint64_t, uint64_t> found;
  for (size_t at = report.find("<fileobject>"); at != std::string::npos; at = report.find("<fileobject>", at + 1)) {
    const size_t size = report.find("<filesize>", at), offset = report.find("img_offset='", at);
    if (size == std::string::npos || offset == std::string::npos) break;
    found[std::stoull(report.substr(offset + 12))] = std::stoull(report.substr(size + 10));
  }
  return found;
}

class HostileHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    CRawAnalyserRegistry::SetFactorySource(nullptr);
    CRawAnalyserRegistry::ForgetInstance();
  }
  void TearDown() override {
    GetScanOptions()->SetDefaults();
    CRawAnalyserRegistry::ForgetInstance();
  }
};

}  // namespace

TEST_F(HostileHeaders, NoCarvedFileOutgrowsItsBoundAndNoAbsurdSizeMakesAFile) {
  const std::string folder = carvingtest::FixtureFolder("make-hostile-headers.sh");
  ASSERT_FALSE(folder.empty());
  const std::string image = folder + "/hostile.img";
  const std::vector<Row> rows = Layout(folder);
  ASSERT_GT(rows.size(), 60u);

  // The search as the recovery runs it, with every type selected.
  carvingtest::MaxCarvedSize most(kMostCarved);
  ImageFileDevice dev(image, 512);
  CFoundFileStore store;
  CRAWSearchController search;
  testutil::RecordingTreeBuilder builder;
  search.SetTreeBuilder(&builder);
  search.SetDevice(&dev);
  const uint64_t per = 8192;
  search.SetSearchOption(static_cast<int>(per));
  search.StartSearch();
  search.SetFoundFileStore(&store);
  for (uint64_t first = 0; first < dev.GetSectorCount(); first += per)
    search.AnalyzeBlock(first, std::min(per, dev.GetSectorCount() - first));
  search.EndSearch();
  std::map<uint64_t, uint64_t> ours;  // byte offset: size, for the files with one
  std::map<uint64_t, bool> proven;
  IIterator<CRawFileInfo*>* it = store.GetIterator();
  for (it->First(); !it->IsDone(); it->Next()) {
    const CRawFileInfo* f = it->CurrentItem();
    if (!f->IsSizeProven()) {
      EXPECT_LE(f->GetFileSize(), kMostCarved) << "at byte " << f->GetStartSector() * 512;
    }
    if (f->GetFileSize()) ours[f->GetStartSector() * 512] = f->GetFileSize();
    proven[f->GetStartSector() * 512] = f->IsSizeProven();
  }

  const auto oursAt = [&ours](uint64_t offset) {
    const auto f = ours.find(offset);
    return f == ours.end() ? 0 : f->second;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind + " " + r.name + " at " + std::to_string(r.offset));
    if (r.kind == "hostile") {
      EXPECT_EQ(oursAt(r.offset), 0u);
    }
    if (r.kind == "twin") {
      EXPECT_GT(oursAt(r.offset), 0u);
    }
    if (r.kind == "large") {
      EXPECT_EQ(oursAt(r.offset), kMostCarved);
    }
    if (r.kind == "proven") {
      EXPECT_EQ(oursAt(r.offset), (40u << 20) + 44);
      EXPECT_TRUE(proven[r.offset]);
    }
  }
  // The Sun audio file and the wave file whose chunks leave its end open
  // are cut by the search, the tar archive by its own walk.
  EXPECT_EQ(builder.caps[kMaxCarvedSizeCapName], 2u);
  EXPECT_EQ(builder.caps["TAR files cut at their size limit"], 1u);

  // photorec: what it rejects, this search rejects too.
  if (!testutil::HaveTool("photorec")) GTEST_SKIP() << "photorec (testdisk) is not installed";
  testutil::TempDir dir("hostile-photorec");
  const std::map<uint64_t, uint64_t> photorec = Photorec(image, dir.path());
  size_t rejected = 0;
  for (const Row& r : rows) {
    if (r.kind != "hostile") continue;
    const bool photorecFound = photorec.count(r.offset) != 0;
    printf("%-16s photorec %-10s ours %s\n", r.name.c_str(),
           photorecFound ? std::to_string(photorec.at(r.offset)).c_str() : "rejected",
           oursAt(r.offset) ? std::to_string(oursAt(r.offset)).c_str() : "rejected");
    if (photorecFound) continue;
    ++rejected;
    EXPECT_EQ(oursAt(r.offset), 0u) << r.name << ": photorec rejects it";
  }
  EXPECT_GT(rejected, 20u);
}
