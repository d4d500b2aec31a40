// The carved files' writer: every file holds the device's bytes from its
// start, whatever the sector size, however the files lie (side by side,
// one inside another, longer than a read window, empty); files side by side
// share reads; a bad sector costs only the files it lies in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/DiskTable.h"
#include "platform/OutputFolder.h"
#include "recovery/CarvedFileWriter.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/TestUtil.h"

namespace {

struct Written {
  bool ok = false;
  std::string err;
};

class CarvedFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scanned disk stands for the memory device; the output folder lies
    // beside it.
    testutil::WriteFile(m_dir.file("disk.img"), std::string(4096, '\0'));
    ASSERT_TRUE(platform::ProbeDiskPath(m_dir.file("disk.img"), &m_scanned));
    ASSERT_EQ(mkdir(m_dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(m_folder.Open(m_dir.file("out"), m_scanned, false), "");
  }

  Written Write(testutil::MemoryDevice& device, const std::vector<CarvedFile>& files) {
    char* text = nullptr;
    size_t length = 0;
    FILE* err = open_memstream(&text, &length);
    Written w;
    w.ok = WriteCarvedFiles(&device, m_folder, files, err);
    fclose(err);
    w.err.assign(text, length);
    free(text);
    return w;
  }

  std::string Expected(testutil::MemoryDevice& device, const CarvedFile& f) {
    const size_t at = static_cast<size_t>(f.startSector * static_cast<uint64_t>(device.GetSectorSize()));
    return std::string(device.Bytes().begin() + at, device.Bytes().begin() + at + f.size);
  }

  bool Exists(const std::string& name) { return access(m_dir.file("out/" + name).c_str(), F_OK) == 0; }

  testutil::TempDir m_dir{"carvedwriter"};
  platform::DiskEntry m_scanned;
  platform::OutputFolder m_folder;
};

TEST_F(CarvedFileWriterTest, EveryFileHoldsTheDevicesBytesFromItsStart) {
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const uint64_t sectors = (6u << 20) / ss;
    testutil::MemoryDevice device(sectors, ss);
    const std::string tag = std::to_string(ss);
    const std::vector<CarvedFile> files = {
        {2, 1000, tag + "-a"},                   // a part of its last sector
        {4, 3 * (1u << 20) + 17, tag + "-big"},  // past several windows
        {5, 700, tag + "-inside"},               // starts inside the one before
        {sectors - 3, 3u * ss, tag + "-last"},   // up to the device's end
        {sectors, 0, tag + "-empty"},            // clipped to nothing at the end
    };
    const Written w = Write(device, files);
    EXPECT_TRUE(w.ok) << w.err;
    EXPECT_EQ(w.err, "");
    for (const CarvedFile& f : files)
      EXPECT_EQ(testutil::ReadFile(m_dir.file("out/" + f.name)), Expected(device, f)) << f.name;
  }
}

TEST_F(CarvedFileWriterTest, SmallFilesSideBySideShareReads) {
  testutil::MemoryDevice device(4096, 512);
  std::vector<CarvedFile> files;
  for (uint64_t i = 0; i < 100; ++i) files.push_back({10 + i * 4, 1500, "f" + std::to_string(i)});
  const Written w = Write(device, files);
  EXPECT_TRUE(w.ok) << w.err;
  EXPECT_LT(device.reads, 5);
  for (const CarvedFile& f : files) EXPECT_EQ(testutil::ReadFile(m_dir.file("out/" + f.name)), Expected(device, f));
}

TEST_F(CarvedFileWriterTest, ABadSectorCostsOnlyTheFilesItLiesIn) {
  testutil::MemoryDevice device(4096, 512);
  device.failSector = 12;
  const std::vector<CarvedFile> files = {
      {10, 1000, "before"}, {11, 3000, "across"}, {12, 512, "bad"}, {13, 700, "after"}};
  const Written w = Write(device, files);
  EXPECT_FALSE(w.ok);
  EXPECT_NE(w.err.find("reading sectors 12-12 failed"), std::string::npos) << w.err;
  EXPECT_NE(w.err.find("reading sectors 11-16 failed"), std::string::npos) << w.err;
  EXPECT_FALSE(Exists("bad"));
  EXPECT_FALSE(Exists("across"));
  EXPECT_EQ(testutil::ReadFile(m_dir.file("out/before")), Expected(device, files[0]));
  EXPECT_EQ(testutil::ReadFile(m_dir.file("out/after")), Expected(device, files[3]));
}

// Enough bytes to share the writing out among threads: every file whole,
// the failures said in start order whichever thread met them.
TEST_F(CarvedFileWriterTest, FilesOfManyMegabytesAreWrittenAndTheirFailuresSaidInOrder) {
  const uint64_t mib = (1u << 20) / 512;
  testutil::MemoryDevice device(41 * mib, 512);
  std::vector<CarvedFile> files;
  for (uint64_t i = 0; i < 8; ++i) {
    files.push_back({i * 5 * mib, 4 * (1u << 20) + 100, "big" + std::to_string(i)});
    files.push_back({i * 5 * mib + 9 * mib / 2, 3000, "small" + std::to_string(i)});
  }
  device.failSector = 6 * 5 * mib + 9 * mib / 2 + 2;  // in small6
  testutil::WriteFile(m_dir.file("out/small1"), "there before");
  const Written w = Write(device, files);
  EXPECT_FALSE(w.ok);
  const size_t exists = w.err.find("cannot create " + m_dir.file("out/small1"));
  const size_t unread = w.err.find("reading sectors " + std::to_string(6 * 5 * mib + 9 * mib / 2) + "-");
  EXPECT_NE(exists, std::string::npos) << w.err;
  EXPECT_NE(unread, std::string::npos) << w.err;
  EXPECT_LT(exists, unread) << w.err;
  EXPECT_EQ(testutil::ReadFile(m_dir.file("out/small1")), "there before");
  EXPECT_FALSE(Exists("small6"));
  for (const CarvedFile& f : files) {
    if (f.name == "small1" || f.name == "small6") continue;
    EXPECT_TRUE(testutil::ReadFile(m_dir.file("out/" + f.name)) == Expected(device, f)) << f.name;
  }
}

}  // namespace
