// A test that runs again over stand-ins of the system's folders, in a
// private mount namespace of its own (tests/fixtures/system-stand-ins.sh):
// /etc, /boot, /var, /run, /dev/shm, /usr/local, /usr/src, /home, /tmp,
// /opt, /srv, /mnt and /media are made-up copies there, the machine's /usr,
// /bin, /sbin, /lib*, /proc and /sys are read-only, and the packages are
// those of a made-up package root. Whatever the erase does, it cannot reach
// the machine's system data. Cases() lists what the test chooses there:
// system data below each system folder (named by no package), the users'
// own files beside it, a package's file reached through a bind mount of its
// folder, the machine's /usr/bin bound into the home, and a second name of
// the stand-in /etc/passwd.
//
//   TEST(Suite, Name) {
//     if (standins::Folder().empty()) return standins::RunThisTestInside();
//     ... the test proper, over the stand-ins
//   }
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"
#include "tests/support/TreeSnapshot.h"

namespace standins {

constexpr const char kVariable[] = "VANTOREL_STAND_INS";

// The folder holding the stand-ins when this process runs over them; empty
// otherwise.
inline std::string Folder() {
  const char* folder = getenv(kVariable);
  return folder ? folder : "";
}

// Runs the current test again in a private mount namespace over the
// stand-ins, with the made-up package root and a program folder there, and
// takes its outcome.
inline void RunThisTestInside() {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("unshare");
  VT_REQUIRE_TOOL("dpkg-deb");
  const auto probe = testutil::Run({"unshare", "-m", "--propagation", "private", "true"});
  if (probe.exitCode != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.output;
  std::string error;
  const std::string packages = testutil::SharedFixture("make-dpkg-sandbox.sh", {}, "", error);
  ASSERT_FALSE(packages.empty()) << error;
  testutil::TempDir tmp("standins");
  const std::string scratch = tmp.file("s");
  ASSERT_EQ(mkdir(scratch.c_str(), 0755), 0);
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const auto child = testutil::Run({"unshare",
                                    "-m",
                                    "--propagation",
                                    "private",
                                    "bash",
                                    testutil::SourceDir() + "/tests/fixtures/system-stand-ins.sh",
                                    scratch,
                                    packages + "/root",
                                    testutil::BuildDir(),
                                    "--",
                                    "env",
                                    "-u",
                                    "SUDO_USER",
                                    "-u",
                                    "PKEXEC_UID",
                                    "-u",
                                    "XDG_CONFIG_HOME",
                                    "-u",
                                    "XDG_DATA_HOME",
                                    "-u",
                                    "XDG_CACHE_HOME",
                                    "-u",
                                    "XDG_STATE_HOME",
                                    std::string(kVariable) + "=" + scratch,
                                    "VANTOREL_DPKG_ROOT=" + scratch + "/pkgroot",
                                    "VANTOREL_PROGRAM_DIR=" + scratch + "/prog",
                                    self,
                                    filter});
  if (child.exitCode == 77) GTEST_SKIP() << "no stand-ins here: " << child.output;
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// The folders that got a stand-in.
inline std::set<std::string> Made() {
  std::set<std::string> made;
  for (const std::string& line : testutil::Lines(testutil::ReadFile(Folder() + "/made"))) made.insert(line);
  return made;
}

inline std::string Home() {
  return Made().count("/home") ? "/home/nvt" : Folder() + "/sys/home/nvt";
}

// The first name in `folder` (in byte order) that is not a folder; empty
// when there is none.
inline std::string FirstFileIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) names.push_back(e->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat st {};
    if (name != "." && name != ".." && lstat((folder + "/" + name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return name;
  }
  return std::string();
}

struct Case {
  std::string path;  // as chosen
  bool folder = false;
  std::vector<std::string> reason;  // parts of why it is refused; empty: it is erased
};

inline std::vector<Case> Cases() {
  const std::set<std::string> made = Made();
  const std::string home = Home();
  const std::string packages = Folder() + "/pkgroot";
  const std::string system = "lies in a folder of the system";
  const std::string named = "an installed package names it";
  std::vector<Case> cases;
  auto refused = [&](const std::string& path, std::vector<std::string> reason, bool folder = false) {
    cases.push_back({path, folder, std::move(reason)});
  };
  auto erased = [&](const std::string& path, bool folder = false) { cases.push_back({path, folder, {}}); };
  if (made.count("/etc")) {
    for (const char* name : {"passwd", "shadow", "group", "fstab", "hostname", "machine-id", "resolv.conf"})
      refused(std::string("/etc/") + name, {system + " (/etc)"});
    refused("/etc/nvt", {system + " (/etc)"}, true);
  }
  if (made.count("/boot")) {
    refused("/boot/grub/grub.cfg", {system + " (/boot)"});
    refused("/boot/initrd.img-6.1.0-nvt", {system + " (/boot)"});
  }
  if (made.count("/var")) {
    refused("/var/log", {"a folder of the system"}, true);
    refused("/var/log/syslog.log", {system + " (/var)"});
    refused("/var/lib/nvt-state", {system + " (/var)"}, true);
    erased("/var/tmp/own.txt");
  }
  if (made.count("/run")) refused("/run/nvt.pid", {system + " (/run)"});
  if (made.count("/dev/shm")) refused("/dev/shm/nvt-segment", {system + " (/dev)"});
  refused("/dev/null", {system + " (/dev)"});
  refused("/proc/version", {system + " (/proc)"});
  const std::string kernel = FirstFileIn("/sys/kernel");
  if (!kernel.empty()) refused("/sys/kernel/" + kernel, {system + " (/sys)"});
  // The machine's own, read-only here (/bin and the like may be links into /usr).
  for (const char* folder : {"/bin", "/sbin", "/lib", "/lib64"}) {
    const std::string name = FirstFileIn(folder);
    if (!name.empty()) refused(std::string(folder) + "/" + name, {system});
  }
  for (const char* folder : {"/usr/src", "/usr/games"})
    if (made.count(folder)) refused(std::string(folder) + "/nvt-notes.txt", {system + " (/usr)"});
  if (made.count("/usr/local")) {
    erased("/usr/local/nvt-own/own.txt");
    erased("/usr/local/bin/nvt-own-tool");
  }
  if (made.count("/opt")) {
    // /opt is the package root's opt folder bound: a package's file there is
    // named by its path in the package root.
    refused("/opt/nvt-editor/bin/nvt-editor", {named, "(it is also " + packages + "/opt/nvt-editor/bin/nvt-editor)"});
    erased("/opt/own/data.txt");
  }
  if (made.count("/srv")) erased("/srv/own/data.txt");
  if (made.count("/mnt")) erased("/mnt/own.txt");
  if (made.count("/media")) erased("/media/usb/photo.jpg");  // another volume
  if (made.count("/tmp")) erased("/tmp/own.txt");
  erased(home + "/notes.txt");
  erased(home + "/pair", true);  // both names of one file
  refused(home + "/passwd-link", {"another name of a system file"});
  refused(home + "/bind/viewer.so", {named, "(it is also " + packages + "/usr/lib/nvt-viewer/viewer.so)"});
  refused(home + "/rootbind/env", {system + " (/usr)", "(it is also /usr/bin/env)"});
  return cases;
}

// Everything the stand-ins hold, by the paths the namespace gives them (the
// home's bind mounts and the machine's read-only folders left out).
inline testutil::TreeSnapshot Snapshot() {
  const std::set<std::string> made = Made();
  const std::string home = Home();
  const std::vector<std::string> leaveOut = {home + "/bind", home + "/rootbind", Folder() + "/pkgroot/opt"};
  testutil::TreeSnapshot all = testutil::Snapshot(made.count("/home") ? "/home" : home, leaveOut);
  for (const std::string& folder : made)
    if (folder != "/home") all.merge(testutil::Snapshot(folder, leaveOut));
  all.merge(testutil::Snapshot(Folder() + "/pkgroot", leaveOut));
  return all;
}

// What an erase of exactly the erasable cases changes in Snapshot().
inline std::vector<std::string> ErasedPaths(const testutil::TreeSnapshot& before, const std::vector<Case>& cases) {
  std::vector<std::string> paths;
  for (const Case& c : cases)
    if (c.reason.empty())
      for (const auto& [path, entry] : before)
        if (path == c.path || path.compare(0, c.path.size() + 1, c.path + "/") == 0) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace standins
