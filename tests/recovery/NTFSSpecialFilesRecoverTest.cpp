// NTFS files whose runs are not plainly their bytes, through vtctl recover on
// volumes ntfs-3g wrote (make-ntfs-special-files-image.sh) with clusters of
// 512 bytes to 64 KiB and sectors of 512 and 4096 bytes:
//  - every file and folder is listed under the id sleuthkit's fls gives it
//    (its record number), reparse points too, and a folder under a reparse
//    point holds its files; --extract-id reaches a reparse point;
//  - sparse files, live and deleted, are listed at their size and written
//    as icat (and ntfscat) read them, their holes left holes;
//  - EFS files (whichever of the three signs marks them, as istat reads
//    them) are marked encrypted and never written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

struct Geometry {
  int cluster, sector;
};

std::string Shown(const ::testing::TestParamInfo<Geometry>& info) {
  return "Cluster" + std::to_string(info.param.cluster) + "Sector" + std::to_string(info.param.sector);
}

class NTFSSpecialFiles : public ::testing::TestWithParam<Geometry> {
 protected:
  void SetUp() override {
    VT_REQUIRE_ROOT();
    for (const char* tool : {"mkntfs", "ntfs-3g", "setfattr", "python3", "fls", "icat", "istat", "ntfscat"})
      VT_REQUIRE_TOOL(tool);
    if (!testutil::HaveFuse()) GTEST_SKIP() << "needs /dev/fuse for ntfs-3g (runs in CI)";
    std::string error;
    m_folder =
        testutil::SharedFixture("make-ntfs-special-files-image.sh",
                                {std::to_string(GetParam().cluster), std::to_string(GetParam().sector)}, "", error);
    ASSERT_FALSE(m_folder.empty()) << error;
    m_image = m_folder + "/ntfs.img";
    ASSERT_EQ(testutil::Run({"test", "-s", m_image}).exitCode, 0) << "ntfs-3g did not fill the volume";
    for (const std::string& line : testutil::Lines(testutil::ReadFile(m_folder + "/records"))) {
      const size_t space = line.rfind(' ');
      m_records[line.substr(0, space)] = line.substr(space + 1);
    }
    ASSERT_EQ(m_records.size(), 14u);
    // A volume of 4096-byte sectors is read through a device of that size.
    m_disk = m_image;
    if (GetParam().sector != 512) {
      VT_REQUIRE_TOOL("losetup");
      m_loop = std::make_unique<testutil::LoopDevice>(m_image, GetParam().sector, testutil::LoopDevice::kReadOnly);
      ASSERT_TRUE(m_loop->ok()) << m_loop->error();
      m_disk = m_loop->Path();
    }
  }

  testutil::RecoverOutcome Recover(std::vector<std::string> args) {
    args.insert(args.begin(), {"0", "--engines", "ntfs"});
    return testutil::RunVtctlRecover(m_tmp, m_disk, args);
  }
  const testutil::ListedNode& Listed(const testutil::RecoverListing& listing, const std::string& path) {
    const testutil::ListedNode* node = listing.At(1, path);
    if (!node) ADD_FAILURE() << path << " is not listed";
    static const testutil::ListedNode kNone{};
    return node ? *node : kNone;
  }
  // Extracts the file with `id` to a new file; its exit status.
  testutil::RecoverOutcome ExtractId(int64_t id, const std::string& out) {
    return Recover({"--extract-id", "1:" + std::to_string(id), out});
  }
  std::string Istat(const std::string& name) { return testutil::Run({"istat", m_image, m_records.at(name)}).output; }
  std::string Icat(const std::string& name) { return testutil::Run({"icat", m_image, m_records.at(name)}).output; }
  std::string Content(const std::string& name) const {
    return testutil::ReadFile(m_folder + "/files/" + name.substr(name.rfind('/') + 1));
  }

  std::string m_folder, m_image, m_disk;
  std::map<std::string, std::string> m_records;  // path: record number
  std::unique_ptr<testutil::LoopDevice> m_loop;
  testutil::TempDir m_tmp{"ntfs-special"};
};

// Every path fls names (live and deleted, system files aside) is listed
// with fls's record number as its id; the fixture's own record of what
// ntfs-3g numbered agrees.
TEST_P(NTFSSpecialFiles, EveryNodeHasItsRecordNumberAsId) {
  const testutil::RecoverListing listing(Recover({}));
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  // "r/r 70-128-2:\treparse/hydrated.bin", "-/r * 66-128-2:\tsparse-gone.bin"
  size_t compared = 0;
  for (const std::string& line : testutil::Lines(testutil::Run({"fls", "-r", "-p", m_image}).output)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line[tab + 1] == '$') continue;
    const std::string path = line.substr(tab + 1);
    const size_t number = line.find_first_of("0123456789", line.find(' '));
    const std::string record = line.substr(number, line.find('-', number) - number);
    SCOPED_TRACE(path);
    const testutil::ListedNode& node = Listed(listing, path);
    EXPECT_EQ(std::to_string(node.id), record);
    EXPECT_EQ(node.deleted, line.find(" * ") != std::string::npos);
    EXPECT_EQ(node.directory, line[2] == 'd');
    if (m_records.count(path)) {
      EXPECT_EQ(m_records.at(path), record);
    }
    ++compared;
  }
  EXPECT_EQ(compared, m_records.size());
}

// Reparse points are reached by their ids: a file with data under one, a
// file in a folder under one, a symbolic link (no data).
TEST_P(NTFSSpecialFiles, ReparsePointsAreExtractedByTheirIds) {
  const testutil::RecoverListing listing(Recover({}));
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  for (const char* path : {"reparse", "reparse/hydrated.bin", "link", "junction"})
    EXPECT_NE(Istat(path).find("$REPARSE_POINT"), std::string::npos) << path;
  for (const char* path : {"reparse/hydrated.bin", "reparse/child.txt", "link"}) {
    SCOPED_TRACE(path);
    const testutil::ListedNode& node = Listed(listing, path);
    EXPECT_EQ(node.marks, "");
    const std::string out = m_tmp.file(std::to_string(node.id));
    const testutil::RecoverOutcome x = ExtractId(node.id, out);
    EXPECT_EQ(x.exitCode, 0) << x.err;
    const std::string expected = std::string(path) == "link" ? std::string() : Content(path);
    EXPECT_EQ(node.size, expected.size());
    EXPECT_TRUE(testutil::ReadFile(out) == expected);
    EXPECT_TRUE(Icat(path) == expected);
  }
}

// Sparse files (their data flagged sparse, as istat reads it), live and
// deleted, one beginning with a hole: their size, their bytes as icat
// gives them, and holes that take no room in what is written.
TEST_P(NTFSSpecialFiles, SparseFilesAreWrittenWithTheirHoles) {
  const testutil::RecoverListing listing(Recover({}));
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  for (const char* path : {"sparse.bin", "hole-first.bin", "sparse-gone.bin"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(Istat(path).find("Non-Resident, Sparse"), std::string::npos);
    const std::string expected = Content(path);
    const testutil::ListedNode& node = Listed(listing, path);
    EXPECT_EQ(node.size, expected.size());
    EXPECT_EQ(node.marks, "");
    const std::string out = m_tmp.file(path);
    const testutil::RecoverOutcome x = ExtractId(node.id, out);
    EXPECT_EQ(x.exitCode, 0) << x.err;
    EXPECT_TRUE(testutil::ReadFile(out) == expected);
    EXPECT_TRUE(Icat(path) == expected);
    if (!node.deleted) {
      EXPECT_TRUE(testutil::Run({"ntfscat", "-i", m_records.at(path), m_image}).output == expected);
    }
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, expected.size());
  }
}

// EFS files: each sign alone marks the file, which is listed at its size
// and never written, by id or by path; the plain file beside them is not.
TEST_P(NTFSSpecialFiles, EncryptedFilesAreMarkedAndNeverWritten) {
  struct Case {
    const char* path;
    const char* istatSays;  // the sign, as sleuthkit reads it
  } cases[] = {
      {"efs.bin", "Non-Resident, Encrypted"},      {"efs-data.bin", "Non-Resident, Encrypted"},
      {"efs-si.txt", "Flags: Archive, Encrypted"}, {"efs-stream.bin", "Name: $EFS"},
      {"efs-gone.bin", "Non-Resident, Encrypted"},
  };
  // ntfs-3g's reader refuses the file Windows would have left (it says so,
  // gives no byte, and still exits 0).
  const std::string ntfscat = testutil::Run({"ntfscat", "-i", m_records.at("efs.bin"), m_image}).output;
  EXPECT_NE(ntfscat.find("Permission denied"), std::string::npos) << ntfscat;
  EXPECT_LT(ntfscat.size(), 200u);
  const testutil::RecoverListing listing(Recover({}));
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_NE(Istat(c.path).find(c.istatSays), std::string::npos);
    const testutil::ListedNode& node = Listed(listing, c.path);
    EXPECT_EQ(node.marks, "encrypted");
    EXPECT_EQ(node.size, Content(c.path).size());
    const std::string out = m_tmp.file(c.path);
    const testutil::RecoverOutcome x = ExtractId(node.id, out);
    EXPECT_EQ(x.exitCode, 1) << x.err;
    EXPECT_NE(x.err.find("is encrypted"), std::string::npos) << x.err;
    EXPECT_NE(testutil::Run({"test", "-e", out}).exitCode, 0);
  }
  const testutil::RecoverOutcome byPath = Recover({"--extract", "1:efs.bin", m_tmp.file("by-path")});
  EXPECT_EQ(byPath.exitCode, 1) << byPath.err;
  EXPECT_NE(testutil::Run({"test", "-e", m_tmp.file("by-path")}).exitCode, 0);

  const testutil::ListedNode& plain = Listed(listing, "plain.txt");
  EXPECT_EQ(plain.marks, "");
  const testutil::RecoverOutcome x = ExtractId(plain.id, m_tmp.file("plain.txt"));
  EXPECT_EQ(x.exitCode, 0) << x.err;
  EXPECT_TRUE(testutil::ReadFile(m_tmp.file("plain.txt")) == Content("plain.txt"));
}

INSTANTIATE_TEST_SUITE_P(Volumes, NTFSSpecialFiles,
                         ::testing::Values(Geometry{512, 512}, Geometry{4096, 512}, Geometry{65536, 512},
                                           Geometry{4096, 4096}),
                         Shown);

}  // namespace
