// What installed packages name, over a package database written by hand
// (a status file, file lists, diversions) below a package root of the
// test's own, read by the real dpkg-query: which states hold their files,
// the folders above a named path, diversions, folders reached through a
// link on either side, the package root's own checks, a database that
// changes between two loads, and the paths of a package's records that
// dpkg must not be let to act on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <string>
#include <vector>

#include "platform/DpkgDatabase.h"
#include "platform/InstalledFiles.h"
#include "tests/support/TestUtil.h"

namespace {

std::string Stanza(const std::string& package, const std::string& status) {
  return "Package: " + package + "\nStatus: " + status +
         "\nMaintainer: N <n@nvt.example>\nArchitecture: all\nVersion: 1\nDescription: test package\n\n";
}

class InstalledFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_TOOL("dpkg-query");
    root = QFileInfo(QString::fromStdString(tmp.file("root"))).absoluteFilePath().toStdString();
    Write("var/lib/dpkg/info/format", "1\n");
    Write("var/lib/dpkg/status", Stanza("nvt-a", "install ok installed") +
                                     Stanza("nvt-b", "deinstall ok config-files") +
                                     Stanza("nvt-c", "install ok unpacked"));
    Write("var/lib/dpkg/info/nvt-a.list",
          "/.\n/usr\n/usr/share\n/usr/share/nvt-a\n/usr/share/nvt-a/data\n/lib\n/lib/nvt-a\n/lib/nvt-a/liba.so\n");
    Write("var/lib/dpkg/info/nvt-b.list", "/.\n/etc\n/etc/nvt-b.conf\n");
    Write("var/lib/dpkg/info/nvt-c.list", "/.\n/opt\n/opt/nvt-c\n/opt/nvt-c/c.bin\n");
    Write("var/lib/dpkg/diversions", "/usr/bin/nvt-tool\n/usr/bin/nvt-tool.real\nnvt-a\n");
    // /lib is a link to usr/lib, as on a merged-/usr system.
    QDir().mkpath(QString::fromStdString(root + "/usr/lib/nvt-a"));
    ASSERT_EQ(symlink("usr/lib", (root + "/lib").c_str()), 0);
  }
  void Write(const std::string& path, const std::string& text) const {
    QDir().mkpath(QFileInfo(QString::fromStdString(root + "/" + path)).path());
    testutil::WriteFile(root + "/" + path, text);
  }

  testutil::TempDir tmp{"installed"};
  std::string root;
};

TEST_F(InstalledFilesTest, NamedPathsTheFoldersAboveThemAndTheirLinks) {
  InstalledFiles files;
  EXPECT_TRUE(files.Owns(root + "/anything"));  // nothing read yet: everything counts as named
  ASSERT_TRUE(files.Load(DpkgDatabase(QString::fromStdString(root))));
  // A link to the package root reaches the same paths.
  const std::string via = tmp.file("via");
  ASSERT_EQ(symlink(root.c_str(), via.c_str()), 0);
  const struct {
    std::string path;
    bool named;
  } cases[] = {
      {root + "/usr/share/nvt-a/data", true},
      {root + "/usr/share/nvt-a", true},  // a folder above a named path
      {root + "/usr/share/nvt-a/", true},
      {root + "/usr/share/nvt-a/run.dat", false},  // beside them, named by no package
      {root + "/usr/share/nvt-a/data/x", false},
      {root, true},
      {root + "/opt/nvt-c/c.bin", true},          // unpacked: its files are on the machine
      {root + "/etc/nvt-b.conf", false},          // config-files: its files are its leftovers
      {root + "/lib/nvt-a/liba.so", true},        // as named
      {root + "/usr/lib/nvt-a/liba.so", true},    // where the link leads
      {root + "/usr/lib/nvt-a", true},            //
      {via + "/usr/share/nvt-a/data", true},      // through a link to a folder above
      {root + "/usr/bin/nvt-tool", true},         // a diversion's both paths
      {root + "/usr/bin/nvt-tool.real", true},    //
      {root + "/usr/bin/nvt-tool.other", false},  //
      {"/usr/share/nvt-a/data", false},           // outside the package root
      {"relative/path", true},                    // never taken
  };
  for (const auto& c : cases) EXPECT_EQ(files.Owns(c.path), c.named) << c.path;
}

// A changed database is read again; an unusable package root (no folder,
// or "/" by any spelling) reads nothing and names everything.
TEST_F(InstalledFilesTest, ReadsAgainWhenTheDatabaseChangesAndRefusesARootThatIsNone) {
  const DpkgDatabase database{QString::fromStdString(root)};
  InstalledFiles before;
  ASSERT_TRUE(before.Load(database));
  EXPECT_FALSE(before.Owns(root + "/srv/nvt-d/d"));
  Write("var/lib/dpkg/status.new",
        testutil::ReadFile(root + "/var/lib/dpkg/status") + Stanza("nvt-d", "install ok installed"));
  Write("var/lib/dpkg/info/nvt-d.list", "/.\n/srv\n/srv/nvt-d\n/srv/nvt-d/d\n");
  ASSERT_EQ(rename((root + "/var/lib/dpkg/status.new").c_str(), (root + "/var/lib/dpkg/status").c_str()), 0);
  InstalledFiles after;
  ASSERT_TRUE(after.Load(database));
  EXPECT_TRUE(after.Owns(root + "/srv/nvt-d/d"));
  EXPECT_FALSE(before.Owns(root + "/srv/nvt-d/d"));  // a load keeps what it read

  for (const std::string& bad : std::vector<std::string>{"/", "/.", "//", "/..", tmp.file("no-such-root")}) {
    const DpkgDatabase none{QString::fromStdString(bad)};
    EXPECT_FALSE(none.Usable()) << bad;
    EXPECT_FALSE(none.Problem().isEmpty()) << bad;
    EXPECT_TRUE(none.Root().isEmpty()) << bad;
    InstalledFiles files;
    EXPECT_FALSE(files.Load(none)) << bad;
    EXPECT_TRUE(files.Owns(root + "/srv/elsewhere")) << bad;
  }
  const PackageRootSetting unset = CheckPackageRoot(QString());
  EXPECT_FALSE(unset.set);
  EXPECT_TRUE(unset.problem.isEmpty());
}

// dpkg deletes what a package's records name, wherever that leads: a path
// that is not absolute and clean, or whose folder leads out of the root
// through a link, is named with why; a link that is itself the named path
// is removed as a link, and one that leads nowhere reaches nothing.
TEST_F(InstalledFilesTest, RecordsThatWouldLeadDpkgOutOfTheRootAreNamed) {
  const QString packageRoot = QString::fromStdString(root);
  QDir().mkpath(QString::fromStdString(tmp.file("outside")));
  QDir().mkpath(QString::fromStdString(root + "/opt"));
  ASSERT_EQ(symlink(tmp.file("outside").c_str(), (root + "/opt/away").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (root + "/opt/gone").c_str()), 0);
  const std::string outside = QFileInfo(QString::fromStdString(tmp.file("outside"))).canonicalFilePath().toStdString();
  const struct {
    bool underRoot;
    const char* path;
    std::string why;
  } cases[] = {
      {false, "/.", ""},
      {false, "/usr/share/x", ""},
      {false, "usr/x", "it is no absolute path"},
      {false, "/", "it holds an empty component"},
      {false, "/usr//x", "it holds an empty component"},
      {false, "/usr/x/", "it holds an empty component"},
      {false, "/usr/./x", "it holds a '.' component"},
      {false, "/usr/share/nvt/../../../../x", "it holds a '..' component"},
      {true, "/lib/nvt-a/liba.so", ""},
      {true, "/opt/away/f", "its folder /opt/away leads out of the package root to " + outside},
      {true, "/opt/away/deeper/f", "its folder /opt/away leads out of the package root to " + outside},
      {true, "/opt/away", ""},
      {true, "/opt/gone/f", ""},
      {true, "/opt/new/deeper/f", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ListedPathProblem(c.underRoot ? packageRoot : QString(), QString::fromUtf8(c.path)).toStdString(), c.why)
        << c.path;

  const DpkgDatabase database(packageRoot);
  EXPECT_EQ(database.UnsafeListedPath(QStringLiteral("nvt-a")).toStdString(), "");
  Write("var/lib/dpkg/info/nvt-c.list", "/.\n/opt\n/opt/nvt-c\n/opt/nvt-c/../../../x\n");
  EXPECT_EQ(database.UnsafeListedPath(QStringLiteral("nvt-c")).toStdString(),
            "its file list names /opt/nvt-c/../../../x: it holds a '..' component");
  Write("var/lib/dpkg/diversions", "/usr/share/nvt-a/data\n/usr/../../data\nnvt-d\n");
  EXPECT_EQ(database.UnsafeListedPath(QStringLiteral("nvt-a")).toStdString(),
            "the diversion of /usr/share/nvt-a/data names /usr/../../data: it holds a '..' component");
  Write("var/lib/dpkg/status", Stanza("nvt-b",
                                      "deinstall ok config-files\nConffiles:\n /etc/../../b.conf "
                                      "0123456789abcdef0123456789abcdef obsolete"));
  EXPECT_EQ(database.UnsafeListedPath(QStringLiteral("nvt-b")).toStdString(),
            "its configuration file /etc/../../b.conf: it holds a '..' component");
  EXPECT_EQ(database.UnsafeListedPath(QStringLiteral("nvt-none")).toStdString(), "its file list cannot be read");
}

}  // namespace
