// A wipe's claim on its volume is taken only in files of its own: whatever
// lies at a claim file's name (a hard link to another file, a symbolic
// link, a FIFO, a device node, a folder, a file of another user's or one
// others may write) and whatever the claims folder is (a link, a file,
// another user's, writable by others, read-only, full, not there to be
// made in) refuses the claim with what was found. Both wipes are refused
// then, saying why no claim can be taken (never that another wipe runs),
// write nothing, and leave what was planted as it was. Volumes are windows
// of an image file; the claims folder is the test's own.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "erasure/runs/CWipeFreeSpaceRun.h"
#include "erasure/runs/CWipePartitionRun.h"
#include "erasure/runs/EraseResult.h"
#include "erasure/runs/VolumeRunClaim.h"
#include "platform/VolumeIdentity.h"
#include "tests/erasure/WipeTestSupport.h"
#include "tests/support/TestUtil.h"

namespace {

constexpr uint64_t kStart = 2048, kCount = 1024, kDiskSectors = 4096;

class RunClaimFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_image = m_dir.file("disk.img");
    m_disk = std::make_unique<wipetest::ImageDisk>(m_image, kDiskSectors, 11);
    ASSERT_GE(m_disk->Number(), 0);
    m_letter = m_disk->Register(kStart, kCount);
    ASSERT_NE(m_letter, 0);
    ASSERT_TRUE(platform::TakeVolumeExpectation(m_letter, &m_expect));
    std::string why;
    ASSERT_TRUE(VolumeRunClaim::PlaceOf(m_expect, &m_place, &why)) << why;
    m_kept = m_dir.file("kept");
    testutil::WriteFile(m_kept, wipetest::PatternBytes(1 << 20, 3));
  }
  void TearDown() override {
    VolumeRunClaim::SetFolderForTest(std::string());
    if (m_mounted) umount(m_claims.c_str());
  }

  // A claims folder of its own for each case.
  std::string NewFolder() {
    m_claims = m_dir.file("claims" + std::to_string(++m_folders));
    VolumeRunClaim::SetFolderForTest(m_claims);
    return m_claims;
  }

  // Both wipes are refused, saying `said`, and change nothing.
  void ExpectRefused(const std::string& said) {
    const std::string before = testutil::ReadFile(m_image);
    const std::string kept = testutil::ReadFile(m_kept);
    const std::string message = "no claim on the volume can be taken: " + said;
    {
      wipetest::WriterSeam seam(&m_log);
      CWipePartitionRun run;
      run.SetParams(0, m_letter, m_disk->Number(), kStart, kCount, 512, kStart + kCount);
      run.SetFormatter(m_format.Get());
      run.ExpectIdentity(m_expect);
      run.Run();
      EXPECT_EQ(run.Result(), ERASE_PARTITION_OPEN_FAILED);
      EXPECT_EQ(run.Message(), message);
    }
    CWipeFreeSpaceRun fill;
    fill.ExpectIdentity(m_expect);
    fill.SetVolume(m_letter, EFileSystemType::FAT32);
    fill.Run();
    EXPECT_EQ(fill.Result(), ERASE_FREESPACE_OPEN_FAILED);
    EXPECT_EQ(fill.Message(), message);
    EXPECT_TRUE(fill.MountPoint().empty());
    EXPECT_TRUE(m_log.writes.empty());
    EXPECT_EQ(m_format.calls, 0);
    EXPECT_TRUE(testutil::ReadFile(m_image) == before);
    EXPECT_TRUE(testutil::ReadFile(m_kept) == kept) << "the file planted at the claim's name changed";
  }

  testutil::TempDir m_dir{"runclaim"};
  std::string m_image, m_kept, m_claims;
  std::unique_ptr<wipetest::ImageDisk> m_disk;
  char m_letter = 0;
  platform::VolumeExpectation m_expect;
  VolumeRunClaim::Place m_place;
  wipetest::WriteLog m_log;
  wipetest::FormatCounter m_format;
  int m_folders = 0;
  bool m_mounted = false;
};

TEST_F(RunClaimFiles, WhatIsNoClaimFileOfTheRunsOwnIsNeitherOpenedNorChanged) {
  const bool root = testutil::IsRoot();
  const struct {
    const char* what;
    bool needsRoot;
    std::function<bool(const std::string& at)> plant;
    std::string found;
  } plants[] = {
      {"a hard link to another file", false, [&](const std::string& at) { return link(m_kept.c_str(), at.c_str()) == 0; },
       " has 2 links (another name shares the file), not a claim file"},
      {"a symbolic link to another file", false,
       [&](const std::string& at) { return symlink(m_kept.c_str(), at.c_str()) == 0; },
       " is a symbolic link, not a claim file"},
      {"a symbolic link to a name nothing has", false,
       [&](const std::string& at) { return symlink(m_dir.file("absent").c_str(), at.c_str()) == 0; },
       " is a symbolic link, not a claim file"},
      {"a FIFO", false, [](const std::string& at) { return mkfifo(at.c_str(), 0600) == 0; },
       " is a FIFO, not a claim file"},
      {"a device node", true,
       [](const std::string& at) { return mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       " is a device node, not a claim file"},
      {"a folder", false, [](const std::string& at) { return mkdir(at.c_str(), 0700) == 0; },
       " is a folder, not a claim file"},
      {"a file of another user's", true,
       [](const std::string& at) {
         testutil::WriteFile(at, "another user's");
         return chown(at.c_str(), 65534, 65534) == 0;
       },
       " belongs to user 65534, not to user 0"},
      {"a file others may write", false,
       [](const std::string& at) {
         testutil::WriteFile(at, "anyone's");
         return chmod(at.c_str(), 0666) == 0;
       },
       " may be written by other users"},
  };
  for (const auto& p : plants) {
    if (p.needsRoot && !root) continue;
    for (const std::string& name : {m_place.file, m_place.words}) {
      SCOPED_TRACE(std::string(p.what) + " at " + name);
      const std::string folder = NewFolder();
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      const std::string at = folder + "/" + name;
      ASSERT_TRUE(p.plant(at)) << strerror(errno);
      struct stat before;
      ASSERT_EQ(lstat(at.c_str(), &before), 0);
      ExpectRefused(at + p.found);
      struct stat after;
      ASSERT_EQ(lstat(at.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_NE(access(m_dir.file("absent").c_str(), F_OK), 0) << "a link was followed";
      // Gone with its folder, so that no other name of the kept file stays.
      EXPECT_EQ(testutil::Run({"rm", "-rf", folder}).exitCode, 0);
    }
  }
}

TEST_F(RunClaimFiles, AClaimsFolderOfAnyoneElsesRefusesTheClaimSayingWhy) {
  enum class Who { Anyone, Root, NotRoot };
  const Who us = testutil::IsRoot() ? Who::Root : Who::NotRoot;
  const std::string realFolder = m_dir.file("real");
  ASSERT_EQ(mkdir(realFolder.c_str(), 0700), 0);
  const auto tmpfs = [this](const char* options) {
    return [this, options](const std::string& at) {
      if (mkdir(at.c_str(), 0700) != 0 || mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) return false;
      m_mounted = true;
      return true;
    };
  };
  const std::string cannotMake = "/" + m_place.file + " cannot be made or opened: ";
  const struct {
    const char* what;
    Who who;
    const char* under;  // the claims folder below the case's own
    std::function<bool(const std::string& at)> make;
    std::string said;  // after the folder's name
  } folders[] = {
      {"a link to a folder of the user's", Who::Anyone, "",
       [&](const std::string& at) { return symlink(realFolder.c_str(), at.c_str()) == 0; },
       " is a symbolic link, not a folder"},
      {"a file", Who::Anyone, "",
       [](const std::string& at) {
         testutil::WriteFile(at, "");
         return true;
       },
       " is a file, not a folder"},
      {"a folder others may write to", Who::Anyone, "",
       [](const std::string& at) { return mkdir(at.c_str(), 0700) == 0 && chmod(at.c_str(), 0777) == 0; },
       " may be written by other users"},
      {"another user's folder", Who::Root, "",
       [](const std::string& at) { return mkdir(at.c_str(), 0700) == 0 && chown(at.c_str(), 65534, 65534) == 0; },
       " belongs to user 65534, not to user 0"},
      {"a folder in a folder that is not there", Who::Anyone, "/claims", [](const std::string&) { return true; },
       " cannot be made: No such file or directory"},
      {"a read-only folder", Who::Root, "", tmpfs("ro,mode=0700,size=64k"), cannotMake + "Read-only file system"},
      {"a full folder", Who::Root, "", tmpfs("mode=0700,size=64k,nr_inodes=1"),
       cannotMake + "No space left on device"},
      {"a folder the user may not write to", Who::NotRoot, "",
       [](const std::string& at) { return mkdir(at.c_str(), 0500) == 0; }, cannotMake + "Permission denied"},
  };
  for (const auto& f : folders) {
    if (f.who != Who::Anyone && f.who != us) continue;
    SCOPED_TRACE(f.what);
    const std::string folder = NewFolder() + f.under;
    VolumeRunClaim::SetFolderForTest(folder);
    ASSERT_TRUE(f.make(folder)) << strerror(errno);
    const bool claimsFolder = f.said.compare(0, cannotMake.size(), cannotMake) != 0;
    ExpectRefused((claimsFolder ? "the claims folder " : "") + folder + f.said);
    DIR* listed = opendir(realFolder.c_str());
    ASSERT_NE(listed, nullptr);
    int entries = 0;
    while (const dirent* e = readdir(listed)) entries += e->d_name[0] != '.';
    closedir(listed);
    EXPECT_EQ(entries, 0) << "a claim file was made through the link";
    if (m_mounted) {
      EXPECT_EQ(umount(folder.c_str()), 0);
      m_mounted = false;
    }
  }
}

}  // namespace
