// The other names a folder has through the mount table: over a table
// written by hand (bind mounts of part of a file system, a file system
// mounted twice, btrfs subvolumes, a stand-in bound over a system folder,
// another volume, a deleted bind source), and over a bind mount the test
// makes. Also the lexical cleaning of paths the names are compared in.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <string>
#include <vector>

#include "platform/MountNames.h"
#include "platform/VolumeRoots.h"
#include "tests/support/TestUtil.h"

namespace {

using Names = std::vector<std::string>;

TEST(MountNames, OtherNamesThroughTheTable) {
  const platform::MountNames table(platform::ParseMountInfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:1 /usr/lib/nvt /home/u/bind rw - ext4 /dev/sda1 rw\n"  // a package's folder bound into a home
      "3 1 8:1 / /mnt/again rw - ext4 /dev/sda1 rw\n"               // the root file system once more
      "4 1 0:40 / /tmp/t rw - tmpfs tmpfs rw\n"
      "5 1 0:40 /sys/etc /etc rw - tmpfs tmpfs rw\n"  // a stand-in bound over /etc
      "6 1 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
      "7 1 0:50 /@home /home rw - btrfs /dev/sdc1 rw\n"
      "8 1 0:50 /@ /mnt/sys rw - btrfs /dev/sdc1 rw\n"
      "9 1 0:50 / /mnt/top rw - btrfs /dev/sdc1 rw\n"
      "10 1 8:1 /var/lib/gone//deleted /home/u/gone rw - ext4 /dev/sda1 rw\n"
      "11 1 8:1 /srv/a\\040b /home/u/spaced rw - ext4 /dev/sda1 rw\n"
      "12 6 8:33 / /media/usb rw - ext4 /dev/sdc1 rw\n"));  // mounted over the first stick
  const struct {
    const char* folder;
    uint64_t mount;  // 0: found by its path
    Names names;
  } cases[] = {
      {"/home/u/bind/sub", 2, {"/usr/lib/nvt/sub", "/mnt/again/usr/lib/nvt/sub"}},
      {"/home/u/bind/sub", 0, {"/usr/lib/nvt/sub", "/mnt/again/usr/lib/nvt/sub"}},
      {"/home/u/bind", 2, {"/usr/lib/nvt", "/mnt/again/usr/lib/nvt"}},
      {"/usr/lib/nvt", 1, {"/home/u/bind", "/mnt/again/usr/lib/nvt"}},
      {"/mnt/again/usr/share", 3, {"/usr/share"}},
      {"/", 1, {"/mnt/again"}},
      {"/etc/ssh", 5, {"/tmp/t/sys/etc/ssh"}},
      {"/tmp/t/sys/etc", 4, {"/etc"}},
      {"/tmp/t/other", 4, {}},
      {"/media/usb/DCIM", 12, {}},
      {"/media/usb/DCIM", 0, {}},
      {"/home/u/docs", 7, {"/mnt/top/@home/u/docs"}},
      {"/mnt/top/@/etc", 9, {"/mnt/sys/etc"}},
      {"/home/u/gone/x", 10, {}},  // its source is gone: no name to give
      {"/var/lib/gone", 1, {"/mnt/again/var/lib/gone"}},
      {"/srv/a b/c", 1, {"/mnt/again/srv/a b/c", "/home/u/spaced/c"}},
      {"/home/u/other", 0, {"/mnt/top/@home/u/other"}},
  };
  for (const auto& c : cases) EXPECT_EQ(table.OtherNames(c.folder, c.mount), c.names) << c.folder << " " << c.mount;
}

// A bind mount made here: a folder inside it has its source's name too.
TEST(MountNames, ABindMountMadeHere) {
  VT_REQUIRE_ROOT();
  testutil::TempDir tmp("mountnames");
  const std::string base = QFileInfo(QString::fromStdString(tmp.path())).canonicalFilePath().toStdString();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/src/sub")));
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/dst")));
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/volume")));
  ASSERT_EQ(mount((base + "/src").c_str(), (base + "/dst").c_str(), nullptr, MS_BIND, nullptr), 0);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), 0); }
  } bound{base + "/dst"};
  ASSERT_EQ(mount("tmpfs", (base + "/volume").c_str(), "tmpfs", 0, "size=1m"), 0);
  Unmount volume{base + "/volume"};
  const platform::MountNames now = platform::MountNames::Now();
  const Names names = now.OtherNames(base + "/dst/sub");
  EXPECT_NE(std::find(names.begin(), names.end(), base + "/src/sub"), names.end());
  const Names back = now.OtherNames(base + "/src/sub");
  EXPECT_NE(std::find(back.begin(), back.end(), base + "/dst/sub"), back.end());
  EXPECT_EQ(now.OtherNames(base + "/volume"), Names());
  EXPECT_EQ(now.OtherNames(base + "/missing"), Names());
}

TEST(MountNames, CleanPaths) {
  const struct {
    const char* path;
    const char* clean;
  } cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/a/b", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/a/b/", "/a/b"},
      {"/a/.", "/a"},
      {"a/b", "/a/b"},
      {"/.x/..y/...", "/.x/..y/..."},
      {"/a/b/..", "/a"},
      {"/a/...", "/a/..."},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::CleanPath(c.path), c.clean) << c.path;
  EXPECT_TRUE(platform::PathIsAtOrBelow("/usr/lib", "/usr"));
  EXPECT_TRUE(platform::PathIsAtOrBelow("/usr", "/usr"));
  EXPECT_FALSE(platform::PathIsAtOrBelow("/usrx", "/usr"));
  EXPECT_FALSE(platform::PathIsAtOrBelow("/usr", "/usr/lib"));
  EXPECT_TRUE(platform::PathIsAtOrBelow("/x", "/"));
}

}  // namespace
