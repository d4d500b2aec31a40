// The deep clean deletes only what was the removed program's own. Over a
// package root and a home of the test's own (LeftoverFixture.h), each case
// takes snapshots of the whole package root, the home and a folder outside
// both, and checks that nothing changed but what the case expects:
// - dpkg --purge never runs while it would delete through a link;
// - a folder other programs share is no program's install folder;
// - a name the uninstaller never removed is refused;
// - a package root that is the machine's own "/" acts on nothing: a
//   stand-in dpkg and dpkg-query never start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <cstdlib>
#include <string>
#include <vector>

#include "cleanup/CAppEnum.h"
#include "cleanup/CLeftoverClean.h"
#include "cleanup/CLeftoverScan.h"
#include "cleanup/CUninstallRun.h"
#include "tests/cleanup/LeftoverFixture.h"
#include "cleanup/RemovedPrograms.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TreeSnapshot.h"

namespace {

using testutil::Lines;
using testutil::Quote;

// The lines of vtctl's output that begin with `prefix`.
std::vector<std::string> LinesStarting(const std::string& output, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(output))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

class DeepCleanGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::IsRoot()) GTEST_SKIP() << "needs root (runs in CI)";
    if (!testutil::HaveTool("dpkg-deb")) GTEST_SKIP() << "needs dpkg-deb";
    ASSERT_TRUE(box.Make());
    outside = box.file("outside");
    LeftoverSandbox::Write(outside + "/keep", "a folder no program of the root knows");
  }

  struct Snapshots {
    testutil::TreeSnapshot root, home, outside;
  };
  // The root (without `leaveOut`), the home and the outside folder.
  Snapshots Take(const std::vector<std::string>& leaveOut = {}) const {
    return {testutil::Snapshot(box.root, leaveOut), testutil::Snapshot(box.home), testutil::Snapshot(outside)};
  }
  // What changed in all three since `before`.
  std::vector<std::string> ChangedSince(const Snapshots& before, const std::vector<std::string>& leaveOut = {}) const {
    const Snapshots now = Take(leaveOut);
    std::vector<std::string> changed;
    for (const auto& [was, is] : {std::make_pair(&before.root, &now.root), std::make_pair(&before.home, &now.home),
                                  std::make_pair(&before.outside, &now.outside)})
      for (const std::string& path : testutil::Changes(*was, *is)) changed.push_back(path);
    return changed;
  }

  // vtctl with the sandbox's environment (and `env`, "VAR=value ..."
  // before it); standard error joins the output.
  testutil::CommandResult Vtctl(const std::string& args, const std::string& env = "") const {
    return testutil::Shell("env -u SUDO_USER -u PKEXEC_UID HOME=" + Quote(box.home) + " VANTOREL_PROGRAM_DIR=" +
                           Quote(box.file("program")) + " VANTOREL_DPKG_ROOT=" + Quote(box.root) + " " + env + " " +
                           Quote(std::string(VANTOREL_BIN_DIR) + "/vtctl") + " " + args + " 2>&1");
  }

  LeftoverSandbox box;
  std::string outside;
};

// A configuration file whose folder has become a link to a folder outside:
// the deep clean refuses the file, and the purge, which would delete it at
// the link's target (with its backup), does not run; the package stays in
// state config-files. Once the folder is a folder again, a file the user
// keeps still stops the purge; deleted, it lets the purge go, and dpkg logs
// inside the package root.
TEST_F(DeepCleanGuards, APurgeNeverDeletesThroughALink) {
  box.AddPackage("tools", "Tools", "Tools", "/etc/tools/tools.conf");
  if (HasFatalFailure()) return;
  const InstalledApp tools = box.Record("tools");
  box.Remove(tools);
  ASSERT_EQ(box.State("tools"), "rc");
  LeftoverSandbox::Write(box.home + "/.config/Tools/settings", "the program's own");

  const std::string etc = box.root + "/etc/tools";
  ASSERT_TRUE(QDir(QString::fromStdString(etc)).removeRecursively());
  LeftoverSandbox::Write(outside + "/tools/tools.conf", "not the program's: another folder's file");
  LeftoverSandbox::Write(outside + "/tools/tools.conf~", "and its backup");
  LeftoverSandbox::Link(outside + "/tools", etc);
  const Snapshots before = Take();

  const auto out = Vtctl("leftovers tools --delete");
  EXPECT_EQ(out.exitCode, 1) << out.output;
  const std::vector<std::string> refused = LinesStarting(out.output, "refused\t");
  ASSERT_EQ(refused.size(), 2u) << out.output;
  EXPECT_EQ(refused[0].rfind("refused\t2\ttools|/etc/tools/tools.conf:", 0), 0u) << refused[0];
  EXPECT_NE(refused[0].find("a symbolic link on the way"), std::string::npos) << refused[0];
  EXPECT_EQ(refused[1].rfind("refused\t2\ttools\tnot purged, its configuration file /etc/tools/tools.conf: a "
                             "symbolic link on the way to it",
                             0),
            0u)
      << refused[1];
  EXPECT_NE(refused[1].find("the package stays in state config-files"), std::string::npos) << refused[1];
  EXPECT_EQ(box.State("tools"), "rc");
  EXPECT_EQ(ChangedSince(before),
            (std::vector<std::string>{box.home + "/.config/Tools", box.home + "/.config/Tools/settings"}));

  // The folder is a folder again; the user keeps the file (its row
  // unticked): the package's own row is refused and the file stays.
  ASSERT_EQ(unlink(etc.c_str()), 0);
  LeftoverSandbox::Write(etc + "/tools.conf", "setting=1\n");
  const std::vector<LeftoverItem> items =
      CLeftoverScan(CAppEnum(DpkgDatabase(QString::fromStdString(box.root)))).Scan(tools);
  ASSERT_EQ(items.size(), 2u);
  ASSERT_EQ(items[1].text, QStringLiteral("tools"));
  const LeftoverOutcome kept = CLeftoverClean().Delete({items[1]})[0];
  EXPECT_EQ(kept.status, LeftoverStatus::Refused);
  EXPECT_NE(kept.reason.toStdString().find("/etc/tools/tools.conf is still there"), std::string::npos)
      << kept.reason.toStdString();
  EXPECT_EQ(testutil::ReadFile(etc + "/tools.conf"), "setting=1\n");
  EXPECT_EQ(box.State("tools"), "rc");

  // Both ticked: the file goes, then the purge.
  const std::string dpkgData = box.root + "/var/lib/dpkg", dpkgLog = box.root + "/var/log";
  const Snapshots beforePurge = Take({dpkgData, dpkgLog});
  const auto purged = Vtctl("leftovers tools --delete");
  EXPECT_EQ(purged.exitCode, 0) << purged.output;
  EXPECT_EQ(box.State("tools"), "");
  EXPECT_EQ(ChangedSince(beforePurge, {dpkgData, dpkgLog}), (std::vector<std::string>{etc, etc + "/tools.conf"}));
  EXPECT_NE(testutil::ReadFile(dpkgLog + "/dpkg.log").find("purge tools:all"), std::string::npos);
}

// A program whose package holds a library in the multiarch folder and a
// file in a folder of /usr/share that names no program has no install
// folder; a record that still names one of them as its install folder
// (kept from before) is not scanned there. The files beside the program's,
// which no package names, stay.
TEST_F(DeepCleanGuards, ASharedFolderIsNoInstallFolder) {
  const std::string lib = "/usr/lib/x86_64-linux-gnu", mime = "/usr/share/mimelnk";
  box.Build("nvt-mlib", "1.0", "",
            {{lib + "/libnvtm.so.1", "the program's library"},
             {mime + "/application/nvt-mlib.kdelnk", "the program's type"},
             {"/usr/share/applications/nvt-mlib.desktop", "[Desktop Entry]\nType=Application\nName=NVT Mlib\n"}},
            {});
  if (HasFatalFailure()) return;
  LeftoverSandbox::Write(box.root + lib + "/libother.so.2", "another program's library");
  LeftoverSandbox::Write(box.root + lib + "/libthird.so.5", "a third program's library");
  LeftoverSandbox::Write(box.root + mime + "/application/other.kdelnk", "another program's type");
  InstalledApp mlib = box.Record("nvt-mlib");
  EXPECT_EQ(mlib.installLocation, QString());
  box.Remove(mlib);

  for (const std::string& stale : {lib, mime}) {
    mlib.installLocation = QString::fromStdString(box.root + stale);
    RememberRemovedProgram(mlib);
    const Snapshots before = Take();
    const auto out = Vtctl("leftovers nvt-mlib --delete");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_TRUE(LinesStarting(out.output, "item\t").empty()) << out.output;
    EXPECT_EQ(LinesStarting(out.output, "note\tnot scanned, not named after the program: " + box.root + stale).size(),
              1u)
        << out.output;
    EXPECT_EQ(ChangedSince(before), std::vector<std::string>{}) << stale;
  }
}

// vtctl leftovers refuses a name the uninstaller never removed, an
// installed program's as any other, and the scan itself lists nothing for
// it.
TEST_F(DeepCleanGuards, ANameNeverRemovedIsRefused) {
  LeftoverSandbox::Write(box.root + "/var/lib/misc/dnsmasq.leases", "a lease of the machine's");
  LeftoverSandbox::Write(box.home + "/.config/nvt-viewer/settings", "an installed program's");
  LeftoverSandbox::Write(box.home + "/.cache/Nothing/c", "whoever's");
  const Snapshots before = Take();
  for (const std::string name : {"misc", "nvt-viewer", "Nothing"}) {
    const auto out = Vtctl("leftovers " + name + " --delete");
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_EQ(Lines(out.output),
              (std::vector<std::string>{"group\t" + name, "note\tnot scanned: the uninstaller never removed " + name}));
    InstalledApp bare;
    bare.packageId = bare.name = QString::fromStdString(name);
    CLeftoverScan scan{CAppEnum(DpkgDatabase(QString::fromStdString(box.root)))};
    EXPECT_TRUE(scan.Scan(bare).empty()) << name;
    EXPECT_EQ(scan.Notes(),
              QStringList{QStringLiteral("not scanned: the uninstaller never removed %1").arg(bare.name)});
  }
  EXPECT_EQ(ChangedSince(before), std::vector<std::string>{});
}

// VANTOREL_DPKG_ROOT of "/", "/." or "//" is the machine's own root: vtctl
// refuses before any dpkg starts, with or without --system, and so do the
// uninstall run and the deep clean; the program list lists nothing.
TEST_F(DeepCleanGuards, ARootThatIsTheMachinesOwnActsOnNothing) {
  box.AddPackage("tools", "Tools", "Tools");
  if (HasFatalFailure()) return;
  const InstalledApp tools = box.Record("tools");
  box.Remove(tools);
  const InstalledApp viewer = box.Record("nvt-viewer");
  const std::vector<LeftoverItem> records =
      CAppEnum(DpkgDatabase(QString::fromStdString(box.root))).FindRegistryLeftovers(tools);
  ASSERT_EQ(records.size(), 2u);

  // Stand-ins that note that they started, and do nothing.
  const std::string bin = box.file("bin"), started = box.file("started");
  for (const char* tool : {"dpkg", "dpkg-query"}) {
    LeftoverSandbox::Write(bin + "/" + tool, "#!/bin/sh\necho \"$0 $*\" >> " + Quote(started) + "\nexit 1\n");
    ASSERT_EQ(chmod((bin + "/" + tool).c_str(), 0755), 0);
  }
  const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  const Snapshots before = Take();

  for (const std::string root : {"/", "/.", "//"}) {
    const std::string env = "VANTOREL_DPKG_ROOT=" + Quote(root) + " PATH=" + Quote(bin + ":" + path);
    for (const std::string args : {"uninstall nvt-viewer", "uninstall --system nvt-viewer", "leftovers tools --delete",
                                   "leftovers --system tools --delete"}) {
      const auto out = Vtctl(args, env);
      EXPECT_EQ(out.exitCode, 2) << root << " " << args << "\n" << out.output;
      EXPECT_NE(out.output.find("the package root " + root + " is the machine's own root"), std::string::npos)
          << out.output;
    }

    setenv("PATH", (bin + ":" + path).c_str(), 1);
    const DpkgDatabase database(QString::fromStdString(root));
    EXPECT_FALSE(database.Usable()) << root;
    EXPECT_EQ(CUninstallRun(database).Run(viewer).status, UninstallStatus::Refused) << root;
    EXPECT_EQ(CUninstallRun(database).Purge(QStringLiteral("tools")).status, UninstallStatus::Refused) << root;
    for (const LeftoverOutcome& outcome : CLeftoverClean(database).Delete(records))
      EXPECT_EQ(outcome.status, LeftoverStatus::Refused) << root;
    setenv("VANTOREL_DPKG_ROOT", root.c_str(), 1);
    CAppEnum list;
    list.Enum();
    EXPECT_TRUE(list.GetApps().empty()) << root;
    setenv("VANTOREL_DPKG_ROOT", box.root.c_str(), 1);
    setenv("PATH", path.c_str(), 1);
  }
  EXPECT_FALSE(LeftoverSandbox::Exists(started)) << testutil::ReadFile(started);
  EXPECT_EQ(ChangedSince(before), std::vector<std::string>{});
  EXPECT_EQ(box.State("tools"), "rc");
  EXPECT_EQ(box.State("nvt-viewer"), "ii");
}

}  // namespace
