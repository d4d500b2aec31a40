// What the file erase takes for system data, judged without touching
// anything: the folders below which everything is the system's, when the
// package database is read at all (only where a package could name the
// item), and a file with several names.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <string>

#include "platform/SystemData.h"
#include "tests/support/TestUtil.h"

namespace {

TEST(SystemData, FoldersBelowWhichEverythingIsTheSystems) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/etc/passwd", "/etc"},
      {"/etc/ssh/sshd_config", "/etc"},
      {"/boot/grub/grub.cfg", "/boot"},
      {"/usr/lib/x/libc.so.6", "/usr"},
      {"/usr/localx/y", "/usr"},
      {"/var/log/syslog", "/var"},
      {"/var/lib/state", "/var"},
      {"/var/tmpx", "/var"},
      {"/bin/sh", "/bin"},
      {"/sbin/init", "/sbin"},
      {"/lib/x", "/lib"},
      {"/lib64/ld-linux-x86-64.so.2", "/lib64"},
      {"/libx32/x", "/libx32"},
      {"/proc/1/status", "/proc"},
      {"/sys/kernel/x", "/sys"},
      {"/dev/null", "/dev"},
      {"/dev/shm/seg", "/dev"},
      {"/run/x.pid", "/run"},
      // The folders themselves are the top-level folders' business.
      {"/etc", ""},
      {"/", ""},
      // The users' own.
      {"/usr/local", ""},
      {"/usr/local/bin/tool", ""},
      {"/var/tmp", ""},
      {"/var/tmp/x", ""},
      {"/home/u/notes", ""},
      {"/root/x", ""},
      {"/tmp/x", ""},
      {"/opt/app/x", ""},
      {"/srv/x", ""},
      {"/mnt/x", ""},
      {"/media/usb/x", ""},
      {"/etcx/y", ""},
      {"relative/etc/x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemData::SystemFolderAbove(c.path), c.folder) << c.path;
}

// Sets VANTOREL_DPKG_ROOT for a case and puts the old value back.
class PackageRoot {
 public:
  explicit PackageRoot(const char* root) {
    if (const char* old = getenv("VANTOREL_DPKG_ROOT")) m_old = old, m_had = true;
    if (root)
      setenv("VANTOREL_DPKG_ROOT", root, 1);
    else
      unsetenv("VANTOREL_DPKG_ROOT");
  }
  ~PackageRoot() {
    if (m_had)
      setenv("VANTOREL_DPKG_ROOT", m_old.c_str(), 1);
    else
      unsetenv("VANTOREL_DPKG_ROOT");
  }

 private:
  std::string m_old;
  bool m_had = false;
};

TEST(SystemData, ReadsThePackageDatabaseOnlyWhereAPackageCouldNameTheItem) {
  VT_REQUIRE_TOOL("dpkg-query");
  testutil::TempDir tmp("systemdata");
  const std::string base = QFileInfo(QString::fromStdString(tmp.path())).canonicalFilePath().toStdString();
  const std::string root = base + "/root";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/var/lib/dpkg/info")));
  testutil::WriteFile(root + "/var/lib/dpkg/status",
                      "Package: nvt-a\nStatus: install ok installed\nMaintainer: N <n@nvt.example>\n"
                      "Architecture: all\nVersion: 1\nDescription: test package\n\n");
  testutil::WriteFile(root + "/var/lib/dpkg/info/format", "1\n");
  testutil::WriteFile(root + "/var/lib/dpkg/info/nvt-a.list", "/.\n/opt\n/opt/nvt-a\n/opt/nvt-a/a.bin\n");
  {
    // Under a package root, only what lies in it asks the packages.
    PackageRoot packages(root.c_str());
    const SystemData data;
    EXPECT_EQ(data.Why(base + "/home/notes.txt"), "");
    EXPECT_EQ(data.Why(std::string("/etc/nvt-none")), "it lies in a folder of the system (/etc)");
    EXPECT_FALSE(data.PackagesRead());
    EXPECT_EQ(data.Why(root + "/opt/nvt-a/a.bin"), "an installed package names it or something in it");
    EXPECT_EQ(data.Why(root + "/opt/own.txt"), "");
    EXPECT_TRUE(data.PackagesRead());
  }
  {
    // The machine's own packages are not asked about the homes, /tmp and
    // /var/tmp (nor about the system folders, refused as they are).
    PackageRoot machine(nullptr);
    const SystemData data;
    for (const char* path : {"/home/nvt-none/notes.txt", "/root/nvt-none", "/tmp/nvt-none/x", "/var/tmp/nvt-none",
                             "/usr/share/nvt-none", "/var/lib/nvt-none"})
      data.Why(std::string(path));
    EXPECT_FALSE(data.PackagesRead());
    data.Why(std::string("/srv/nvt-none"));
    EXPECT_TRUE(data.PackagesRead());
  }
  {
    // A package root that is none refuses everything.
    PackageRoot none("/");
    const SystemData data;
    EXPECT_NE(data.Why(base + "/home/notes.txt").toStdString().find("the package database could not be read"),
              std::string::npos);
  }
}

// A regular file with several names may be another name of a system file
// where its file system holds system folders; a file system the test
// mounts holds none.
TEST(SystemData, AFileWithSeveralNames) {
  testutil::TempDir tmp("systemdata");
  const std::string one = tmp.file("one"), two = tmp.file("two"), other = tmp.file("other");
  testutil::WriteFile(one, "x");
  testutil::WriteFile(other, "y");
  ASSERT_EQ(link(one.c_str(), two.c_str()), 0);
  PackageRoot machine(nullptr);
  const SystemData data;
  struct stat linked {
  }, single{}, folder{}, etc{};
  ASSERT_EQ(lstat(one.c_str(), &linked), 0);
  ASSERT_EQ(lstat(other.c_str(), &single), 0);
  ASSERT_EQ(lstat(tmp.path().c_str(), &folder), 0);
  ASSERT_EQ(stat("/etc", &etc), 0);
  EXPECT_EQ(data.WhyLinked(single), "");
  EXPECT_EQ(data.WhyLinked(folder), "");
  if (linked.st_dev == etc.st_dev) {
    EXPECT_EQ(data.WhyLinked(linked),
              "possibly another name of a system file (it has 2 names, on a file system "
              "that holds system folders)");
  }
  if (!testutil::IsRoot()) return;
  const std::string volume = tmp.file("volume");
  ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
  ASSERT_EQ(mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m"), 0);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), 0); }
  } unmount{volume};
  testutil::WriteFile(volume + "/a", "z");
  ASSERT_EQ(link((volume + "/a").c_str(), (volume + "/b").c_str()), 0);
  struct stat onVolume {};
  ASSERT_EQ(lstat((volume + "/a").c_str(), &onVolume), 0);
  EXPECT_EQ(data.WhyLinked(onVolume), "");
}

}  // namespace
