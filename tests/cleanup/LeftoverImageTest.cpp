// The leftover scan and the deep clean over a package root and a home of
// the test's own (LeftoverFixture.h): what a removed package leaves is
// listed exactly, deleted item by item, and nothing else is touched; the
// guards hold between the scan and the deletion; vtctl leftovers prints the
// same groups and deletes the same way. dpkg-query, find and stat answer as
// oracles.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <string>
#include <vector>

#include "cleanup/CAppEnum.h"
#include "cleanup/CLeftoverClean.h"
#include "cleanup/CLeftoverScan.h"
#include "tests/cleanup/LeftoverFixture.h"
#include "cleanup/RemovedPrograms.h"
#include "tests/support/TestUtil.h"

namespace {

using testutil::Lines;
using testutil::Quote;

std::vector<std::pair<int, std::string>> Listed(const std::vector<LeftoverItem>& items) {
  std::vector<std::pair<int, std::string>> out;
  for (const LeftoverItem& item : items) out.emplace_back(item.kind, item.text.toStdString());
  return out;
}

std::string Notes(const CLeftoverScan& scan) {
  return scan.Notes().join(QLatin1Char('\n')).toStdString();
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

class LeftoverScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::IsRoot()) GTEST_SKIP() << "needs root (runs in CI)";
    if (!testutil::HaveTool("dpkg-deb")) GTEST_SKIP() << "needs dpkg-deb";
    ASSERT_TRUE(box.Make());
    box.AddPackage("tools", "Tools", "Tools");
    if (HasFatalFailure()) return;
    box.Write(box.root + "/opt/Tools/run.dat", std::string(1000, 'r'));  // a run-time file dpkg does not know
    tools = box.Record("tools");
    ASSERT_EQ(tools.installLocation.toStdString(), box.root + "/opt/Tools");
    box.Remove(tools);
    ASSERT_EQ(box.State("tools"), "rc");
  }
  CLeftoverScan Scanner() const { return CLeftoverScan(CAppEnum(DpkgDatabase(QString::fromStdString(box.root)))); }

  LeftoverSandbox box;
  InstalledApp tools;
};

// The whole case: the groups list exactly what "tools" left, Delete takes
// all of it and nothing else.
TEST_F(LeftoverScanTest, ListsExactlyWhatTheProgramLeftAndDeletesOnlyThat) {
  box.MakeToolsLeftovers();
  box.GiveHomeAway();
  const std::string mime = box.home + "/.config/mimeapps.list";
  ASSERT_EQ(link(mime.c_str(), box.file("mimeapps.before").c_str()), 0);  // the old file, by a second name
  const struct stat mimeBefore = Stat(mime);

  CLeftoverScan scan = Scanner();
  const std::vector<LeftoverItem> items = scan.Scan(tools);
  EXPECT_EQ(Listed(items), box.ToolsItems()) << Notes(scan);

  qint64 expectedBytes = 0;
  for (const LeftoverItem& item : items)
    if (item.kind == 0 && S_ISREG(Stat(item.path.toStdString()).st_mode))
      expectedBytes += Stat(item.path.toStdString()).st_size;
  expectedBytes += Stat(box.root + "/etc/tools.conf").st_size;

  CLeftoverClean clean;
  const std::vector<LeftoverOutcome> outcomes = clean.Delete(items);
  ASSERT_EQ(outcomes.size(), items.size());
  qint64 freed = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(outcomes[i].status, LeftoverStatus::Deleted)
        << items[i].text.toStdString() << ": " << outcomes[i].reason.toStdString();
    freed += outcomes[i].bytes;
  }
  EXPECT_EQ(freed, expectedBytes);
  for (const auto& [kind, path] : box.ToolsItems()) {
    if (kind < 2) {
      EXPECT_FALSE(LeftoverSandbox::Exists(path)) << path;
    }
  }
  // The emptied install folder went with its file; nothing above it did.
  EXPECT_EQ(clean.EmptiedFolders(), QStringList{QString::fromStdString(box.root + "/opt/Tools")});
  for (const std::string& kept :
       {box.root + "/opt", box.root + "/var/lib", box.home + "/.config", box.home + "/.local/share",
        box.home + "/.cache", box.home + "/.local/share/applications", box.home + "/Bureau",
        box.home + "/keep/precious", box.home + "/.config/MyTools/x", box.home + "/.config/tools-extra/y"})
    EXPECT_TRUE(LeftoverSandbox::Exists(kept)) << kept;
  EXPECT_EQ(testutil::ReadFile(box.home + "/keep/precious"), "precious");
  EXPECT_EQ(box.State("tools"), "");
  EXPECT_FALSE(LeftoverSandbox::Exists(box.root + "/etc/tools.conf"));

  // The association went by a rewrite renamed over the file: the old file
  // (still reachable by its second name) is untouched, the new one has
  // its owner and mode, and only its line changed.
  EXPECT_EQ(testutil::ReadFile(mime),
            "[Default Applications]\ntext/plain=other.desktop;\nimage/png=other.desktop\n\n[Added Associations]\n"
            "text/x-tools=tools-extra.desktop;\n");
  EXPECT_EQ(testutil::ReadFile(box.file("mimeapps.before")), LeftoverSandbox::kMimeApps);
  const struct stat mimeAfter = Stat(mime);
  EXPECT_NE(mimeAfter.st_ino, mimeBefore.st_ino);
  EXPECT_EQ(mimeAfter.st_uid, LeftoverSandbox::kOwner);
  EXPECT_EQ(mimeAfter.st_gid, LeftoverSandbox::kOwner);
  EXPECT_EQ(mimeAfter.st_mode, mimeBefore.st_mode);
  // Nothing in the home belongs to root, no copy was left beside the list.
  EXPECT_EQ(testutil::Run({"find", box.home, "-uid", "0"}).output, "");
  EXPECT_EQ(QDir(QString::fromStdString(box.home + "/.config")).entryList(QDir::Files | QDir::Hidden).size(), 2);

  // A second scan finds nothing; a second Delete finds everything gone.
  EXPECT_TRUE(Scanner().Scan(tools).empty());
  for (const LeftoverOutcome& again : CLeftoverClean().Delete(items))
    EXPECT_TRUE(again.status == LeftoverStatus::Gone || again.status == LeftoverStatus::Refused);
}

// Install locations that are no program's own folder give nothing, nor
// does their last name: the deny table and the package database's own
// folder rule.
TEST_F(LeftoverScanTest, GuardedInstallLocationsGiveNoItems) {
  box.MakeToolsLeftovers();
  box.Write(box.root + "/usr/lib/nvt-viewer/extra.dat", "not named by nvt-viewer's list");
  box.Write(box.root + "/opt/src/inside", "behind a mount point");
  ASSERT_TRUE(box.Bind(box.root + "/opt/src", box.root + "/opt/Mounted"));
  for (const char* name : {"nvt-viewer", "Mounted", "usr", "opt", "applications", "home", ".config"})
    box.Write(box.home + "/.config/" + std::string(name) + "/x", "x");
  const struct {
    std::string location;
  } cases[] = {
      {"/"},
      {"/usr"},
      {"/opt"},
      {"/usr/share/applications"},
      {box.root},
      {box.root + "/usr"},
      {box.root + "/opt"},
      {box.root + "/usr/share/applications"},
      {box.home},
      {box.home + "/.config"},
      {box.root + "/opt/Mounted"},         // a bind mount: the same device, only the mount table tells
      {box.root + "/usr/lib/nvt-viewer"},  // nvt-viewer, installed, owns it
  };
  for (const auto& c : cases) {
    InstalledApp app;
    app.packageId = QStringLiteral("nvt-gone");
    app.name = QStringLiteral("Gone");
    app.installLocation = QString::fromStdString(c.location);
    CLeftoverScan scan = Scanner();
    EXPECT_EQ(Listed(scan.Scan(app)), (std::vector<std::pair<int, std::string>>{})) << c.location << "\n"
                                                                                    << Notes(scan);
  }
}

// Names are whole components in their letter case; a scan of a package
// still installed lists nothing.
TEST_F(LeftoverScanTest, NamesAreWholeComponentsAndInstalledProgramsHaveNone) {
  for (const char* name : {"MyTools", "tools-extra", "TOOLS", "Tools.old", "xTools"})
    box.Write(box.home + "/.config/" + std::string(name) + "/f", "f");
  box.Write(box.home + "/.config/tools", "a file named after the package");
  CLeftoverScan scan = Scanner();
  std::vector<std::pair<int, std::string>> expected = {{0, box.root + "/opt/Tools/run.dat"},
                                                       {0, box.home + "/.config/tools"}};
  auto found = Listed(scan.Scan(tools));
  // Then the package's two records.
  ASSERT_EQ(found.size(), 4u) << Notes(scan);
  EXPECT_EQ(found[2].first, 2);
  found.resize(2);
  EXPECT_EQ(found, expected);

  // Removed once, installed again: its files are its own.
  InstalledApp viewer = box.Record("nvt-viewer");
  RememberRemovedProgram(viewer);
  box.Write(box.home + "/.config/nvt-viewer/settings", "live data of an installed program");
  EXPECT_TRUE(scan.Scan(viewer).empty());
  EXPECT_NE(Notes(scan).find("still installed"), std::string::npos);

  // A folder named after the program that an installed package names (or
  // holds a path of) is another program's.
  box.AddFilePackage("tools-data", "/var/cache/Tools/index", "an installed package's");
  if (HasFatalFailure()) return;
  box.Write(box.root + "/var/cache/Tools/extra", "not in its list");
  for (const auto& [kind, path] : Listed(scan.Scan(tools)))
    EXPECT_EQ(path.find("/var/cache/Tools"), std::string::npos) << path;
  EXPECT_NE(Notes(scan).find("named by an installed package: " + box.root + "/var/cache/Tools"), std::string::npos)
      << Notes(scan);
}

// Walks: a folder that holds a mount point is left out whole (nothing on
// the other file system is reached), a searched folder that is a link is
// not scanned, depth and item caps stop the walk and say so.
TEST_F(LeftoverScanTest, WalksStopAtMountsLinksAndTheirCaps) {
  ASSERT_TRUE(box.Tmpfs(box.home + "/.config/Tools/mnt"));
  box.Write(box.home + "/.config/Tools/mnt/other", "on tmpfs");
  box.Write(box.home + "/.config/Tools/mine", "beside the mount point");
  const std::string s = box.home + "/.local/share/Tools";
  box.Write(s + "/a/b/c/d/deep", "d");
  box.Write(box.file("elsewhere/Tools/c"), "c");
  LeftoverSandbox::Link(box.file("elsewhere"), box.home + "/.cache");

  CLeftoverScan scan = Scanner();
  scan.SetLimits(3, 100);
  auto found = Listed(scan.Scan(tools));
  const std::string notes = Notes(scan);
  EXPECT_EQ(found, (std::vector<std::pair<int, std::string>>{
                       {0, box.root + "/opt/Tools/run.dat"},
                       {1, s},
                       {1, s + "/a"},
                       {1, s + "/a/b"},
                       {1, s + "/a/b/c"},
                       {2, "tools|/etc/tools.conf:" + LeftoverSandbox::Md5(box.root + "/etc/tools.conf")},
                       {2, "tools"}}))
      << notes;
  EXPECT_NE(notes.find("a mount point, or above one: " + box.home + "/.config/Tools"), std::string::npos) << notes;
  EXPECT_NE(notes.find("not walked below 3 levels: " + s + "/a/b/c"), std::string::npos) << notes;
  EXPECT_NE(notes.find("a symbolic link or no folder: " + box.home + "/.cache"), std::string::npos) << notes;

  scan.SetLimits(64, 3);
  EXPECT_EQ(scan.Scan(tools).size(), 3u + 2u);  // the cap, then the package's records
  EXPECT_NE(Notes(scan).find("the scan stopped at 3 items"), std::string::npos) << Notes(scan);

  // What was listed is deleted; the mount point and all around it stay.
  CLeftoverScan full = Scanner();
  const std::vector<LeftoverItem> items = full.Scan(tools);
  for (const LeftoverOutcome& outcome : CLeftoverClean().Delete(items))
    EXPECT_NE(outcome.status, LeftoverStatus::Failed) << outcome.reason.toStdString();
  EXPECT_EQ(testutil::ReadFile(box.home + "/.config/Tools/mnt/other"), "on tmpfs");
  EXPECT_EQ(testutil::ReadFile(box.home + "/.config/Tools/mine"), "beside the mount point");
  EXPECT_EQ(testutil::ReadFile(box.file("elsewhere/Tools/c")), "c");
  EXPECT_FALSE(LeftoverSandbox::Exists(s));
}

// Between the scan and Delete: an item swapped for a link, a folder on the
// way swapped for a link, a path a newly installed package names, a
// configuration file dpkg no longer lists, a package installed again. Each
// is refused and what the link points to stays.
TEST_F(LeftoverScanTest, DeleteChecksEveryItemAgain) {
  box.MakeToolsLeftovers();
  CLeftoverScan scan = Scanner();
  const std::vector<LeftoverItem> items = scan.Scan(tools);
  ASSERT_EQ(Listed(items), box.ToolsItems()) << Notes(scan);
  const std::string c = box.home + "/.config/Tools";

  // cfg moves out of the home and a link takes its place: through it,
  // a.ini would be the very file the scan found.
  ASSERT_EQ(rename((c + "/cfg").c_str(), box.file("cfg.moved").c_str()), 0);
  LeftoverSandbox::Link(box.file("cfg.moved"), c + "/cfg");
  // .hidden becomes a link to a file outside.
  ASSERT_EQ(unlink((c + "/.hidden").c_str()), 0);
  LeftoverSandbox::Link(box.home + "/keep/precious", c + "/.hidden");
  // A package now names /var/lib/Tools/state.
  box.AddFilePackage("tools-data", "/var/lib/Tools/state", "ours now");
  if (HasFatalFailure()) return;

  std::map<std::string, LeftoverStatus> expected = {
      {c + "/.hidden", LeftoverStatus::Refused},                     // replaced by a link
      {c + "/cfg/a.ini", LeftoverStatus::Refused},                   // a link on the way
      {c + "/cfg", LeftoverStatus::Refused},                         // a link now, not the folder found
      {c, LeftoverStatus::Failed},                                   // still holds what stayed
      {box.root + "/var/lib/Tools/state", LeftoverStatus::Refused},  // named by tools-data
      {box.root + "/var/lib/Tools", LeftoverStatus::Refused},        // above it
  };
  std::vector<LeftoverItem> paths;
  for (const LeftoverItem& item : items)
    if (item.kind < 2) paths.push_back(item);
  CLeftoverClean clean;
  const std::vector<LeftoverOutcome> outcomes = clean.Delete(paths);
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string path = paths[i].text.toStdString();
    const auto it = expected.find(path);
    EXPECT_EQ(outcomes[i].status, it == expected.end() ? LeftoverStatus::Deleted : it->second)
        << path << ": " << outcomes[i].reason.toStdString();
  }
  EXPECT_EQ(testutil::ReadFile(box.home + "/keep/precious"), "precious");
  EXPECT_EQ(testutil::ReadFile(box.root + "/var/lib/Tools/state"), "ours now");
  EXPECT_TRUE(LeftoverSandbox::Exists(c + "/cfg"));
  EXPECT_TRUE(LeftoverSandbox::Exists(box.file("cfg.moved/a.ini")));

  // The package's records: dpkg no longer lists the configuration file,
  // then the package is installed again.
  const std::vector<LeftoverItem> records(items.end() - 3, items.end() - 1);
  ASSERT_EQ(records[0].valueName, QStringLiteral("/etc/tools.conf"));
  const std::string status = box.root + "/var/lib/dpkg/status";
  std::string text = testutil::ReadFile(status);
  const std::string line = "Conffiles:\n /etc/tools.conf " + LeftoverSandbox::Md5(box.root + "/etc/tools.conf");
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  text.erase(at, text.find('\n', at + line.size()) - at + 1);
  testutil::WriteFile(status, text);
  std::vector<LeftoverOutcome> done = clean.Delete({records[0]});
  EXPECT_EQ(done[0].status, LeftoverStatus::Refused);
  EXPECT_NE(done[0].reason.toStdString().find("no longer lists"), std::string::npos) << done[0].reason.toStdString();
  EXPECT_TRUE(LeftoverSandbox::Exists(box.root + "/etc/tools.conf"));

  box.Install("tools");
  ASSERT_EQ(box.State("tools"), "ii");
  done = clean.Delete(records);
  EXPECT_EQ(done[0].status, LeftoverStatus::Refused);
  EXPECT_EQ(done[1].status, LeftoverStatus::Refused);
  EXPECT_NE(done[1].reason.toStdString().find("not in state config-files (installed)"), std::string::npos)
      << done[1].reason.toStdString();
  EXPECT_EQ(box.State("tools"), "ii");
  EXPECT_TRUE(LeftoverSandbox::Exists(box.root + "/etc/tools.conf"));
}

// Delete refuses what no scan lists, also when it is handed the very
// object: a folder of the deny table, a file below the package manager's
// database, a path outside its anchor or not below the folder walked.
TEST_F(LeftoverScanTest, DeleteRefusesWhatNoScanWouldList) {
  box.MakeToolsLeftovers();
  QDir().mkpath(QString::fromStdString(box.home + "/Desktop"));
  box.Write(box.root + "/var/lib/dpkg/info/fake.list", "/opt/fake\n");
  auto item = [](const std::string& path, const std::string& root, const std::string& anchor) {
    struct stat st {};
    lstat(path.c_str(), &st);
    LeftoverItem found;
    found.text = found.path = QString::fromStdString(path);
    found.kind = S_ISDIR(st.st_mode) ? 1 : 0;
    found.root = QString::fromStdString(root);
    found.anchor = QString::fromStdString(anchor);
    found.device = static_cast<quint64>(st.st_dev);
    found.inode = static_cast<quint64>(st.st_ino);
    found.type = static_cast<quint32>(st.st_mode & S_IFMT);
    return found;
  };
  const std::string lib = box.root + "/var/lib";
  const std::vector<LeftoverItem> items = {
      item(box.home + "/Desktop", box.home, box.home + "/Desktop"),  // empty, and the desktop folder
      item(lib + "/dpkg/info/fake.list", lib, lib + "/dpkg"),
      item(box.home + "/.config/MyTools/x", box.home + "/.config", box.home + "/.config/Tools"),
      item(box.home + "/.config/MyTools/x", box.home + "/.cache", box.home + "/.cache"),
  };
  const std::vector<LeftoverOutcome> outcomes = CLeftoverClean().Delete(items);
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(outcomes[i].status, LeftoverStatus::Refused) << items[i].text.toStdString();
    EXPECT_TRUE(LeftoverSandbox::Exists(items[i].path.toStdString())) << items[i].text.toStdString();
  }

  // Folders that empty go up to the anchor, not above it, even where
  // nothing else would stop them.
  const std::string work = box.home + "/work";
  box.Write(work + "/x/Tools/sub/f", "f");
  CLeftoverClean clean;
  const LeftoverOutcome deleted = clean.Delete({item(work + "/x/Tools/sub/f", work, work + "/x/Tools")})[0];
  EXPECT_EQ(deleted.status, LeftoverStatus::Deleted) << deleted.reason.toStdString();
  EXPECT_EQ(clean.EmptiedFolders(),
            (QStringList{QString::fromStdString(work + "/x/Tools/sub"), QString::fromStdString(work + "/x/Tools")}));
  EXPECT_TRUE(LeftoverSandbox::Exists(work + "/x"));
}

// A mimeapps.list that is a link is not rewritten, and its target stays.
TEST_F(LeftoverScanTest, AnAssociationInALinkedListIsRefused) {
  box.Write(box.file("shared.list"), LeftoverSandbox::kMimeApps);
  LeftoverSandbox::Link(box.file("shared.list"), box.home + "/.config/mimeapps.list");
  LeftoverItem item;
  item.kind = 3;
  item.path = QString::fromStdString(box.home + "/.config/mimeapps.list");
  item.valueName = QStringLiteral("[Default Applications] text/plain=tools.desktop");
  item.text = item.path + QLatin1Char('|') + item.valueName;
  const LeftoverOutcome outcome = CLeftoverClean().Delete({item})[0];
  EXPECT_EQ(outcome.status, LeftoverStatus::Refused) << outcome.reason.toStdString();
  EXPECT_EQ(testutil::ReadFile(box.file("shared.list")), LeftoverSandbox::kMimeApps);
  // And one that is no user's association list is no item at all.
  item.path = QString::fromStdString(box.file("shared.list"));
  EXPECT_EQ(CLeftoverClean().Delete({item})[0].status, LeftoverStatus::Refused);
}

// vtctl leftovers: the same groups as the scan (the names of the removed
// program come from the uninstaller's record), then --delete.
TEST_F(LeftoverScanTest, VtctlPrintsTheGroupsAndDeletes) {
  box.MakeToolsLeftovers();
  const std::string vtctl = Quote(std::string(VANTOREL_BIN_DIR) + "/vtctl");
  const std::string env = "env -u SUDO_USER -u PKEXEC_UID HOME=" + Quote(box.home) +
                          " VANTOREL_PROGRAM_DIR=" + Quote(box.file("program")) + " ";
  const auto machine = testutil::Shell(env + "env -u VANTOREL_DPKG_ROOT " + vtctl + " leftovers tools 2>&1");
  EXPECT_EQ(machine.exitCode, 2);
  EXPECT_NE(machine.output.find("refusing"), std::string::npos) << machine.output;

  const std::string sandbox = env + "VANTOREL_DPKG_ROOT=" + Quote(box.root) + " " + vtctl + " leftovers ";
  const auto items = box.ToolsItems();
  std::vector<std::string> expected = {"group\tTools"};
  for (const auto& [kind, text] : items) expected.push_back("item\t" + std::to_string(kind) + "\t" + text);
  const auto listed = testutil::Shell(sandbox + "tools 2>/dev/null");
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_EQ(Lines(listed.output), expected);

  const auto removed = testutil::Shell(sandbox + "tools --delete 2>/dev/null");
  EXPECT_EQ(removed.exitCode, 0) << removed.output;
  std::vector<std::string> outcomes;
  for (const std::string& line : Lines(removed.output))
    if (line.rfind("group\t", 0) != 0 && line.rfind("item\t", 0) != 0) outcomes.push_back(line);
  ASSERT_EQ(outcomes.size(), items.size());
  for (size_t i = 0; i < outcomes.size(); ++i)
    EXPECT_EQ(outcomes[i], "deleted\t" + std::to_string(items[i].first) + "\t" + items[i].second + "\t");
  EXPECT_EQ(box.State("tools"), "");
  const auto again = testutil::Shell(sandbox + "tools 2>/dev/null");
  EXPECT_EQ(Lines(again.output), std::vector<std::string>{"group\tTools"});
}

// A Flatpak app still installed has no leftovers, and its data folder is
// not deleted; once it is gone, its data folder is the one finding.
TEST(LeftoverStore, AnInstalledAppKeepsItsData) {
  VT_REQUIRE_ROOT();
  if (!testutil::HaveTool("flatpak")) GTEST_SKIP() << "flatpak is missing (scripts/install-deps)";
  std::string error;
  const std::string fixture = testutil::SharedFixture("make-flatpak-apps.sh", {}, "", error);
  if (fixture.empty()) GTEST_SKIP() << "flatpak cannot install the test's apps here:\n" << error;
  testutil::TempDir tmp("leftoverstore");
  const std::string home = tmp.file("home");
  LeftoverSandbox::Write(home + "/.var/app/org.nvt.Hello/config/x", "x");
  LeftoverSandbox::Write(home + "/.var/app/org.nvt.Gone/data/y", "y");
  setenv("HOME", home.c_str(), 1);
  unsetenv("SUDO_USER");
  unsetenv("PKEXEC_UID");
  setenv("FLATPAK_USER_DIR", (fixture + "/user").c_str(), 1);
  setenv("FLATPAK_SYSTEM_DIR", (fixture + "/system").c_str(), 1);
  QDir().mkpath(QString::fromStdString(tmp.file("program")));
  setenv("VANTOREL_PROGRAM_DIR", tmp.file("program").c_str(), 1);
  CAppEnum apps;
  apps.EnumWinApps();
  InstalledApp hello;
  for (const InstalledApp& app : apps.GetStoreApps())
    if (app.packageId == QLatin1String("org.nvt.Hello")) hello = app;
  ASSERT_TRUE(hello.isStoreApp);
  // Both were removed by the uninstaller once (Hello installed again since).
  InstalledApp gone = hello;
  gone.packageId = QStringLiteral("org.nvt.Gone");
  RememberRemovedProgram(hello);
  RememberRemovedProgram(gone);
  CLeftoverScan scan(apps);
  EXPECT_TRUE(scan.ScanStore(hello).empty());
  EXPECT_NE(Notes(scan).find("still installed"), std::string::npos) << Notes(scan);
  StoreLeftover folder;
  folder.text = folder.keyPath = QString::fromStdString(home + "/.var/app/org.nvt.Hello");
  EXPECT_EQ(CLeftoverClean().DeleteStoreFolder(folder).status, LeftoverStatus::Refused);
  EXPECT_TRUE(LeftoverSandbox::Exists(home + "/.var/app/org.nvt.Hello/config/x"));

  const std::vector<StoreLeftover> found = scan.ScanStore(gone);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].keyPath.toStdString(), home + "/.var/app/org.nvt.Gone");
  EXPECT_EQ(CLeftoverClean().DeleteStoreFolder(found[0]).status, LeftoverStatus::Deleted);
  EXPECT_FALSE(LeftoverSandbox::Exists(home + "/.var/app/org.nvt.Gone"));
  unsetenv("FLATPAK_USER_DIR");
  unsetenv("FLATPAK_SYSTEM_DIR");
  unsetenv("VANTOREL_PROGRAM_DIR");
}

}  // namespace
