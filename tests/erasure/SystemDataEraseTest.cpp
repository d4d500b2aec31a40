// The file erase refuses system data before it writes anything, with the
// reason for each item, and erases what is the user's beside it:
// - over a stand-in package database (the program list's sandbox, with
//   VANTOREL_DPKG_ROOT) and a made-up home: files and folders installed
//   packages name (also through a link, or as a diversion), the folders
//   above them, the sandbox's system folders, the package manager's
//   database, the home itself and the folders desktops share, a tmpfs
//   mount point the test makes; snapshots of the whole folder show that
//   only the user's items went;
// - over the machine's own "/" and top-level folders, in a private mount
//   namespace in which "/" is read-only, so that nothing could be written
//   whatever the run did: vtctl erase refuses each with its reason;
// - over stand-ins of the system's folders (SystemStandIns.h): everything
//   below a system folder, under any name a bind mount gives it, and a
//   second name of a system file, each with its reason, while the users'
//   files beside them go; and the files and folders of overlays mounted in
//   the home whose layers lie in a system folder.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "erasure/runs/CEraseFilesRun.h"
#include "erasure/runs/CHistoryDataBase.h"
#include "erasure/runs/HistoryHtml.h"
#include "erasure/runs/EraseResult.h"
#include "platform/VolumeRoots.h"
#include "tests/erasure/SystemStandIns.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TreeSnapshot.h"

namespace {

using testutil::Quote;

void Write(const std::string& path, const std::string& text) {
  QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
  testutil::WriteFile(path, text);
}

// Sets environment variables for a case and puts the old values back.
class Environment {
 public:
  void Set(const char* name, const std::string& value) {
    Keep(name);
    setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Keep(name);
    unsetenv(name);
  }
  ~Environment() {
    for (const auto& [name, value] : m_old)
      if (value.first)
        setenv(name.c_str(), value.second.c_str(), 1);
      else
        unsetenv(name.c_str());
  }

 private:
  void Keep(const char* name) {
    if (m_old.count(name)) return;
    const char* value = getenv(name);
    m_old[name] = {value != nullptr, value ? value : ""};
  }
  std::map<std::string, std::pair<bool, std::string>> m_old;
};

struct Expected {
  int32_t result;
  std::string reason;  // a part of the reason; "" for an item erased
};

TEST(SystemDataErase, RefusedWithItsReasonBeforeAnyWrite) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("dpkg-deb");
  std::string error;
  const std::string fixture = testutil::SharedFixture("make-dpkg-sandbox.sh", {}, "", error);
  ASSERT_FALSE(fixture.empty()) << error;
  testutil::TempDir tmp("systemdata");
  const std::string base = QFileInfo(QString::fromStdString(tmp.path())).canonicalFilePath().toStdString();
  const std::string root = base + "/root", home = base + "/home";
  ASSERT_EQ(testutil::Run({"cp", "-a", fixture + "/root", root}).exitCode, 0);
  Environment env;
  env.Set("VANTOREL_DPKG_ROOT", root);
  env.Set("HOME", home);
  for (const char* name :
       {"SUDO_USER", "PKEXEC_UID", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    env.Unset(name);

  // The user's own files beside the system's.
  Write(root + "/opt/nvt-editor/run.dat", "a run-time file in an installed program's folder");
  Write(root + "/srv/own/data.txt", "the user's, named by no package");
  Write(home + "/notes.txt", "the user's");
  Write(home + "/.config/app.ini", "a=1");
  // A diversion: nvt-editor moved nvt-own's program aside.
  Write(root + "/var/lib/dpkg/diversions", "/usr/bin/nvt-own\n/usr/bin/nvt-own.distrib\nnvt-editor\n");
  Write(root + "/usr/bin/nvt-own.distrib", "a package's program, moved aside");
  ASSERT_EQ(symlink((root + "/usr/lib/nvt-viewer").c_str(), (base + "/via").c_str()), 0);
  const int kBulk = 500;
  for (int i = 0; i < kBulk; ++i) Write(base + "/bulk/f" + std::to_string(i), "bulk");
  ASSERT_EQ(mkdir((base + "/mnt").c_str(), 0755), 0);
  ASSERT_EQ(mount("tmpfs", (base + "/mnt").c_str(), "tmpfs", 0, "size=1m"), 0);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), 0); }
  } unmount{base + "/mnt"};
  Write(base + "/mnt/other-volume", "not ours");

  const std::string named = "an installed package names it";
  const std::map<std::string, Expected> files = {
      {root + "/opt/nvt-editor/bin/nvt-editor", {ERASE_ITEM_ACCESS_DENIED, named}},
      {root + "/usr/share/doc/nvt-editor/copyright", {ERASE_ITEM_ACCESS_DENIED, named}},
      {root + "/usr/bin/nvt-own.distrib", {ERASE_ITEM_ACCESS_DENIED, named}},
      {root + "/usr/lib/nvt-viewer/viewer.so", {ERASE_ITEM_ACCESS_DENIED, named}},  // chosen through base/via
      {root + "/var/lib/dpkg/status", {ERASE_ITEM_ACCESS_DENIED, "the package manager's database"}},
      {home + "/notes.txt", {ERASE_ITEM_ERASED, ""}},
      {root + "/srv/own/data.txt", {ERASE_ITEM_ERASED, ""}},
  };
  const std::map<std::string, Expected> folders = {
      {root + "/opt/nvt-editor", {ERASE_ITEM_ACCESS_DENIED, named}},  // holds what a package names
      {root + "/usr/share/nvt-suite", {ERASE_ITEM_ACCESS_DENIED, named}},
      {root + "/usr/share/doc", {ERASE_ITEM_ACCESS_DENIED, "a folder programs share"}},
      {root + "/usr/lib", {ERASE_ITEM_ACCESS_DENIED, "a folder of the system"}},
      {root + "/opt", {ERASE_ITEM_ACCESS_DENIED, "a folder of the system"}},
      {root, {ERASE_ITEM_ACCESS_DENIED, "the package root"}},
      {home, {ERASE_ITEM_ACCESS_DENIED, "a home folder"}},
      {home + "/.config", {ERASE_ITEM_ACCESS_DENIED, "a folder desktops share"}},
      {base + "/mnt", {ERASE_ITEM_ACCESS_DENIED, "the root of a volume"}},
      {base + "/bulk", {ERASE_ITEM_ERASED, ""}},
  };
  std::vector<EraseItem> chosenFiles, chosenFolders;
  for (const auto& [path, expected] : files)
    chosenFiles.push_back({path == root + "/usr/lib/nvt-viewer/viewer.so" ? base + "/via/viewer.so" : path, 0, 0, 0});
  for (const auto& [path, expected] : folders) chosenFolders.push_back({path, 0, 1, 0});

  const std::vector<std::string> leaveOut = {base + "/bulk"};
  const testutil::TreeSnapshot before = testutil::Snapshot(base, leaveOut);
  CEraseFilesRun run;
  run.SetItems(chosenFiles, chosenFolders);
  run.SetHistoryPath(base + "/DataBase.db");
  run.SetPauses(0, 0);
  run.Run();
  EXPECT_EQ(run.Result(), ERASE_FILES_ITEMS_FAILED);

  std::map<std::string, Expected> expected = files;
  expected.insert(folders.begin(), folders.end());
  for (int i = 0; i < kBulk; ++i) expected[base + "/bulk/f" + std::to_string(i)] = {ERASE_ITEM_ERASED, ""};
  std::set<std::string> processed;
  ASSERT_EQ(run.DoneItems().size(), run.DoneReasons().size());
  for (size_t i = 0; i < run.DoneItems().size(); ++i) {
    const EraseItem& item = run.DoneItems()[i];
    EXPECT_TRUE(processed.insert(item.path).second) << "processed twice: " << item.path;
    const auto want = expected.find(item.path);
    ASSERT_NE(want, expected.end()) << "not chosen: " << item.path;
    EXPECT_EQ(item.result, want->second.result) << item.path << ": " << run.DoneReasons()[i];
    if (want->second.reason.empty()) {
      EXPECT_EQ(run.DoneReasons()[i], "") << item.path;
    } else {
      EXPECT_NE(run.DoneReasons()[i].find(want->second.reason), std::string::npos)
          << item.path << ": " << run.DoneReasons()[i];
    }
  }
  EXPECT_EQ(processed.size(), expected.size());
  // The history keeps why each refused item stayed, as the run says it.
  const auto runs = CHistoryDataBase(base + "/DataBase.db").ReadAll();
  ASSERT_EQ(runs.size(), 1u);
  const std::vector<EraseItem>& rows = runs.begin()->second;
  ASSERT_EQ(rows.size(), run.DoneItems().size());
  const std::vector<HistoryHtmlRow> shown = HistoryRowsOf(rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].path, run.DoneItems()[i].path);
    EXPECT_EQ(rows[i].reason, run.DoneReasons()[i]) << rows[i].path;
    if (!rows[i].reason.empty()) {
      EXPECT_EQ(shown[i + 1][2], "Failed \u2014 " + rows[i].reason) << rows[i].path;
    }
  }

  // Only the user's items went; the mount point's volume, the run-time file
  // in the refused folder and everything of the packages stayed.
  std::vector<std::string> changed = testutil::Changes(before, testutil::Snapshot(base, leaveOut));
  changed.erase(std::remove(changed.begin(), changed.end(), base + "/DataBase.db"), changed.end());
  EXPECT_EQ(changed, (std::vector<std::string>{home + "/notes.txt", root + "/srv/own/data.txt"}));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(base + "/bulk")));
}

// The machine's own "/" and top-level folders, chosen in vtctl erase: each
// refused with its reason. The run sees a "/" that is read-only (a private
// mount namespace, the history and run log on a tmpfs of its own), so no
// fault of the run could reach the machine's data.
TEST(SystemDataErase, TheMachinesRootAndTopLevelFoldersInAReadOnlyView) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("unshare");
  testutil::TempDir tmp("systemroot");
  const std::string scratch = tmp.file("scratch");
  ASSERT_EQ(mkdir(scratch.c_str(), 0755), 0);
  std::vector<std::string> chosen = {"/"};
  for (const char* top : {"/usr", "/etc", "/home", "/root", "/var", "/opt", "/srv", "/boot"}) {
    struct stat st {};
    if (lstat(top, &st) == 0 && S_ISDIR(st.st_mode)) chosen.push_back(top);
  }
  std::string paths;
  for (const std::string& path : chosen) paths += " " + path;
  const auto out = testutil::Shell("unshare -m --propagation private sh -c " +
                                   Quote("mount -t tmpfs tmpfs " + scratch +
                                         " && mount -o remount,bind,ro / && exec env -u VANTOREL_DPKG_ROOT" +
                                         " VANTOREL_PROGRAM_DIR=" + scratch + " " + std::string(VANTOREL_BIN_DIR) +
                                         "/vtctl erase --history " + scratch + "/DataBase.db" + paths) +
                                   " 2>/dev/null");
  if (out.exitCode != 1 && out.output.find("Failed\t") == std::string::npos)
    GTEST_SKIP() << "no private read-only view of / here: " << out.output;
  std::set<std::string> refused;
  for (const std::string& line : testutil::Lines(out.output)) {
    const std::vector<std::string> f = testutil::Fields(line);
    if (f.size() < 3 || (f[0] != "Failed" && f[0] != "Erased")) continue;
    EXPECT_EQ(f[0], "Failed") << line;
    EXPECT_EQ(f[1], "5") << line;
    ASSERT_EQ(f.size(), 4u) << line;
    const std::set<std::string> reasons = {"the root of a volume", "a top-level folder", "a folder of the system",
                                           "a home folder"};
    EXPECT_TRUE(reasons.count(f[3])) << line;
    if (f[2] == "/") {
      EXPECT_EQ(f[3], "the root of a volume");
    }
    refused.insert(f[2]);
  }
  EXPECT_EQ(refused, std::set<std::string>(chosen.begin(), chosen.end())) << out.output;
}

// vtctl erase of the cases over the stand-ins: one line per case, refused
// with its reason or erased.
void ExpectVtctlEraseOf(const std::vector<standins::Case>& cases) {
  std::vector<std::string> argv = {std::string(VANTOREL_BIN_DIR) + "/vtctl", "erase", "--history",
                                   standins::Folder() + "/prog/DataBase.db"};
  for (const standins::Case& c : cases) argv.push_back(c.path);
  const auto out = testutil::Run(argv);
  EXPECT_EQ(out.exitCode, 1) << out.output;
  std::map<std::string, std::vector<std::string>> lines;  // by the path the run took
  for (const std::string& line : testutil::Lines(out.output)) {
    const std::vector<std::string> f = testutil::Fields(line);
    if (f.size() >= 3 && (f[0] == "Failed" || f[0] == "Erased")) lines[f[2]] = f;
  }
  for (const standins::Case& c : cases) {
    const auto line = lines.find(platform::ResolveFolderPart(c.path));
    ASSERT_NE(line, lines.end()) << c.path << "\n" << out.output;
    const std::vector<std::string>& f = line->second;
    if (c.reason.empty()) {
      EXPECT_EQ(f[0], "Erased") << c.path << ": " << (f.size() > 3 ? f[3] : "");
      continue;
    }
    EXPECT_EQ(f[0], "Failed") << c.path;
    ASSERT_EQ(f.size(), 4u) << c.path;
    for (const std::string& part : c.reason) EXPECT_NE(f[3].find(part), std::string::npos) << c.path << ": " << f[3];
  }
}

// vtctl erase over the stand-ins: one line per case, refused with its
// reason or erased, and nothing but the erased cases changed.
TEST(SystemDataErase, BelowSystemFoldersUnderEveryNameThroughVtctl) {
  if (standins::Folder().empty()) return standins::RunThisTestInside();
  const std::vector<standins::Case> cases = standins::Cases();
  const testutil::TreeSnapshot before = standins::Snapshot();
  ExpectVtctlEraseOf(cases);
  EXPECT_EQ(testutil::Changes(before, standins::Snapshot()), standins::ErasedPaths(before, cases));
}

// Overlays mounted in the home over the stand-ins: one whose upper folder
// lies in the stand-in /var, one whose lower folder does, one over the first
// (an overlay as its lower layer), one whose layers were named relative to
// where it was mounted, one whose upper folder was moved since it was
// mounted, and one whose layers all lie in the home. Files and folders of
// all but the last are the system's under their names in the layers (or
// cannot be told): vtctl erase and the run both refuse them, naming the
// layer's path; the file of the last one is erased. The layers' files stay.
TEST(SystemDataErase, AnOverlaysItemsAreJudgedByTheirNamesInItsLayers) {
  if (standins::Folder().empty()) return standins::RunThisTestInside();
  if (!standins::Made().count("/var")) GTEST_SKIP() << "no stand-in /var here";
  const std::string home = standins::Home();
  const std::string misc = "/var/lib/misc";
  auto overlay = [&](const std::string& at, const std::string& options, const std::string& from = "/") {
    ASSERT_EQ(mkdir(at.c_str(), 0755), 0) << at;
    const auto mounted =
        testutil::Shell("cd " + Quote(from) + " && mount -t overlay overlay -o " + Quote(options) + " " + Quote(at));
    ASSERT_EQ(mounted.exitCode, 0) << at << ": " << mounted.output;
  };
  auto folders = [](std::initializer_list<std::string> paths) {
    for (const std::string& path : paths) QDir().mkpath(QString::fromStdString(path));
  };
  Write(misc + "/upper/state.txt", "the system's, in the upper layer");
  Write(misc + "/lower/conf.txt", "the system's, in the lower layer");
  Write(misc + "/lower/sub/part.txt", "the system's, in a folder of the lower layer");
  Write(home + "/layers/rel/lo/own.txt", "the user's, in a layer named relatively");
  Write(home + "/layers/mine/lo/base.txt", "the user's, in the lower layer");
  folders({misc + "/work", misc + "/moving/up", misc + "/moving/wk", home + "/layers/l/up", home + "/layers/l/wk",
           home + "/layers/u/lo", home + "/layers/n/up", home + "/layers/n/wk", home + "/layers/rel/up",
           home + "/layers/rel/wk", home + "/layers/mine/up", home + "/layers/mine/wk"});
  overlay(home + "/ovu", "lowerdir=" + home + "/layers/u/lo,upperdir=" + misc + "/upper,workdir=" + misc + "/work");
  overlay(home + "/ovl",
          "lowerdir=" + misc + "/lower,upperdir=" + home + "/layers/l/up,workdir=" + home + "/layers/l/wk");
  overlay(home + "/ovn",
          "lowerdir=" + home + "/ovu,upperdir=" + home + "/layers/n/up,workdir=" + home + "/layers/n/wk");
  overlay(home + "/ovr", "lowerdir=lo,upperdir=up,workdir=wk", home + "/layers/rel");
  overlay(home + "/ovh", "lowerdir=" + home + "/layers/mine/lo,upperdir=" + home + "/layers/mine/up,workdir=" + home +
                             "/layers/mine/wk");
  overlay(home + "/ovm",
          "lowerdir=" + home + "/layers/mine/lo,upperdir=" + misc + "/moving/up,workdir=" + misc + "/moving/wk");
  if (HasFatalFailure()) return;
  Write(home + "/ovh/mine.txt", "the user's, written through the overlay");
  Write(home + "/ovm/moved.txt", "the system's, in an upper folder moved since");
  ASSERT_EQ(rename((misc + "/moving").c_str(), (misc + "/moved").c_str()), 0);

  const std::string system = "it lies in a folder of the system (/var)";
  const std::vector<standins::Case> cases = {
      {home + "/ovu/state.txt", false, {system, "(it is also " + misc + "/upper/state.txt)"}},
      {home + "/ovl/conf.txt", false, {system, "(it is also " + misc + "/lower/conf.txt)"}},
      {home + "/ovl/sub", true, {system, "(it is also " + misc + "/lower/sub)"}},
      {home + "/ovn/state.txt", false, {system, "(it is also " + misc + "/upper/state.txt)"}},
      {home + "/ovr/own.txt", false, {"overlay at " + home + "/ovr, whose layer folders cannot be told"}},
      {home + "/ovm/moved.txt",
       false,
       {"overlay at " + home + "/ovm, whose layer folder '" + misc + "/moving/up' is not there"}},
      {home + "/ovh/mine.txt", false, {}},
  };
  const std::vector<std::string> layerFiles = {misc + "/upper/state.txt", misc + "/lower/conf.txt",
                                               misc + "/lower/sub/part.txt", home + "/layers/rel/lo/own.txt",
                                               misc + "/moved/up/moved.txt"};
  ExpectVtctlEraseOf(cases);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home + "/layers/mine/up/mine.txt")));

  // The run itself, on what is left.
  std::vector<EraseItem> files, chosenFolders;
  for (const auto& c : cases)
    if (!c.reason.empty()) (c.folder ? chosenFolders : files).push_back({c.path, 0, c.folder ? 1 : 0, 0});
  CEraseFilesRun run;
  run.SetItems(files, chosenFolders);
  run.SetHistoryPath(standins::Folder() + "/prog/DataBase.db");
  run.SetPauses(0, 0);
  run.Run();
  EXPECT_EQ(run.Result(), ERASE_FILES_ITEMS_FAILED);
  ASSERT_EQ(run.DoneItems().size(), files.size() + chosenFolders.size());
  for (size_t i = 0; i < run.DoneItems().size(); ++i) {
    EXPECT_EQ(run.DoneItems()[i].result, ERASE_ITEM_ACCESS_DENIED) << run.DoneItems()[i].path;
    for (const auto& c : cases) {
      if (c.path == run.DoneItems()[i].path) {
        EXPECT_NE(run.DoneReasons()[i].find(c.reason.back()), std::string::npos) << run.DoneReasons()[i];
      }
    }
  }
  for (const std::string& path : layerFiles)
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path))) << path << " went";
  EXPECT_EQ(testutil::ReadFile(misc + "/upper/state.txt"), "the system's, in the upper layer");
}

// Overlays whose layers are named otherwise than by the folders the kernel
// took when it mounted them: an upper folder named through a link into the
// stand-in /var, through "..", through ".." after a link (the kernel goes up
// from where the link leads, not from the link), and through a link pointed
// at a folder of the user's after the mount (with a file of the same name
// there); a lower folder whose link was pointed elsewhere after the mount;
// and layer names that hold a comma or a colon, escaped in the options. The
// system's items are refused (by the folders the kernel uses, or because
// the layer cannot be proved); the user's own files on the same overlays,
// written through them or lying in their lower layer, are erased; no
// stand-in changes.
TEST(SystemDataErase, AnOverlaysLayersAreKnownByTheFoldersTheKernelUses) {
  if (standins::Folder().empty()) return standins::RunThisTestInside();
  if (!standins::Made().count("/var")) GTEST_SKIP() << "no stand-in /var here";
  const std::string home = standins::Home();
  const std::string misc = "/var/lib/misc";
  auto overlay = [&](const std::string& at, const std::string& options) {
    ASSERT_EQ(mkdir(at.c_str(), 0755), 0) << at;
    const auto mounted = testutil::Run({"mount", "-t", "overlay", "overlay", "-o", options, at});
    ASSERT_EQ(mounted.exitCode, 0) << at << ": " << mounted.output;
  };
  auto folders = [](std::initializer_list<std::string> paths) {
    for (const std::string& path : paths) QDir().mkpath(QString::fromStdString(path));
  };
  auto link = [](const std::string& target, const std::string& at) {
    unlink(at.c_str());
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
  };
  // From the home up to "/" by "..": one for each of its folders.
  std::string up = home + "/x/..";
  for (char c : home)
    if (c == '/') up += "/..";
  folders({home + "/x",       misc + "/up1",      misc + "/wk1",      misc + "/up2",       misc + "/wk2",
           misc + "/deep/a",  misc + "/deep/up3", misc + "/deep/wk3", home + "/up3",       misc + "/up4",
           misc + "/wk4",     home + "/decoy",    misc + "/lo5",      home + "/lo5-decoy", home + "/l5/up",
           home + "/l5/wk",   misc + "/up,6",     misc + "/wk,6",     home + "/l7/lo:w",   home + "/l7/up,per",
           home + "/l7/w\\k", home + "/lo"});
  Write(misc + "/lo5/conf.txt", "the system's, in a lower layer named through a link");
  Write(home + "/lo5-decoy/conf.txt", "the user's, where that link leads now");
  Write(home + "/decoy/state.txt", "the user's, where the moved link leads now");
  Write(home + "/l7/lo:w/base.txt", "the user's, in a lower layer whose name holds a colon");
  link(misc + "/up1", home + "/up-link");
  link(misc + "/deep/a", home + "/deep-link");
  link(misc + "/up4", home + "/moving-link");
  link(misc + "/lo5", home + "/lower-link");
  overlay(home + "/ov1", "lowerdir=" + home + "/lo,upperdir=" + home + "/up-link,workdir=" + misc + "/wk1");
  overlay(home + "/ov2", "lowerdir=" + home + "/lo,upperdir=" + up + misc + "/up2,workdir=" + misc + "/wk2");
  overlay(home + "/ov3",
          "lowerdir=" + home + "/lo,upperdir=" + home + "/deep-link/../up3,workdir=" + home + "/deep-link/../wk3");
  overlay(home + "/ov4", "lowerdir=" + home + "/lo,upperdir=" + home + "/moving-link,workdir=" + misc + "/wk4");
  overlay(home + "/ov5", "lowerdir=" + home + "/lower-link,upperdir=" + home + "/l5/up,workdir=" + home + "/l5/wk");
  overlay(home + "/ov6", "lowerdir=" + home + "/lo,upperdir=" + misc + "/up\\,6,workdir=" + misc + "/wk\\,6");
  overlay(home + "/ov7",
          "lowerdir=" + home + "/l7/lo\\:w,upperdir=" + home + "/l7/up\\,per,workdir=" + home + "/l7/w\\\\k");
  if (HasFatalFailure()) return;
  for (const char* ov : {"/ov1", "/ov2", "/ov3", "/ov4", "/ov6"})
    Write(home + ov + "/state.txt", "the system's, written through the overlay");
  Write(home + "/ov5/new.txt", "the user's, written through the overlay");
  Write(home + "/ov7/mine.txt", "the user's, written through the overlay");
  // Pointed elsewhere once mounted: the kernel keeps the folders it took.
  link(home + "/decoy", home + "/moving-link");
  link(home + "/lo5-decoy", home + "/lower-link");

  const std::string system = "it lies in a folder of the system (/var)";
  const std::vector<standins::Case> cases = {
      {home + "/ov1/state.txt", false, {system, "(it is also " + misc + "/up1/state.txt)"}},
      {home + "/ov2/state.txt", false, {system, "(it is also " + misc + "/up2/state.txt)"}},
      {home + "/ov3/state.txt", false, {system, "(it is also " + misc + "/deep/up3/state.txt)"}},
      {home + "/ov4/state.txt", false, {"overlay at " + home + "/ov4", "upper folder is not told by its name"}},
      {home + "/ov5/conf.txt",
       false,
       {"overlay at " + home + "/ov5", home + "/lo5-decoy/conf.txt is not the item the overlay shows"}},
      {home + "/ov6/state.txt", false, {system, "(it is also " + misc + "/up,6/state.txt)"}},
      {home + "/ov5/new.txt", false, {}},
      {home + "/ov7/mine.txt", false, {}},
      {home + "/ov7/base.txt", false, {}},
  };
  const testutil::TreeSnapshot before = testutil::Snapshot(misc);
  ExpectVtctlEraseOf(cases);
  EXPECT_EQ(testutil::Changes(before, testutil::Snapshot(misc)), std::vector<std::string>{});
  for (const char* layer : {"/up1", "/up2", "/deep/up3", "/up4", "/up,6"})
    EXPECT_EQ(testutil::ReadFile(misc + layer + "/state.txt"), "the system's, written through the overlay") << layer;
  EXPECT_EQ(testutil::ReadFile(misc + "/lo5/conf.txt"), "the system's, in a lower layer named through a link");
  EXPECT_EQ(testutil::ReadFile(home + "/decoy/state.txt"), "the user's, where the moved link leads now");
  EXPECT_EQ(testutil::ReadFile(home + "/l7/lo:w/base.txt"), "the user's, in a lower layer whose name holds a colon");
  // The user's files went from their layers; the one of the lower layer is
  // hidden by the overlay now, and stays where it lay.
  for (const char* gone : {"/l5/up/new.txt", "/l7/up,per/mine.txt", "/ov7/base.txt"})
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home + gone))) << gone;
}

}  // namespace
