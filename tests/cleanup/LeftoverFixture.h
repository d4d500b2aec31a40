// A package root and a desktop user's home of a test's own for the leftover
// scan and the deep clean: a copy of the program list's package sandbox
// with packages added by the test (each with an install folder below /opt,
// a desktop entry and a configuration file), and a fake home that the test
// fills. Nothing of the machine's own is read or changed.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cleanup/CAppEnum.h"
#include "cleanup/CUninstallRun.h"
#include "tests/support/TestUtil.h"

class LeftoverSandbox {
 public:
  // The uid and gid the fake home belongs to.
  static constexpr uid_t kOwner = 65534;

  LeftoverSandbox() : m_tmp("leftovers") {}
  ~LeftoverSandbox() {
    for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) umount2(it->c_str(), 0);
    unsetenv("VANTOREL_DPKG_ROOT");
    unsetenv("VANTOREL_PROGRAM_DIR");
  }

  // Copies the sandbox, sets the environment. False (with a failure) when
  // the sandbox cannot be made.
  bool Make() {
    std::string error;
    const std::string fixture = testutil::SharedFixture("make-dpkg-sandbox.sh", {}, "", error);
    if (fixture.empty()) {
      ADD_FAILURE() << error;
      return false;
    }
    root = m_tmp.file("root");
    home = m_tmp.file("home");
    if (testutil::Run({"cp", "-a", fixture + "/root", root}).exitCode != 0) return false;
    QDir().mkpath(QString::fromStdString(home));
    QDir().mkpath(QString::fromStdString(m_tmp.file("program")));
    setenv("HOME", home.c_str(), 1);
    setenv("VANTOREL_DPKG_ROOT", root.c_str(), 1);
    setenv("VANTOREL_PROGRAM_DIR", m_tmp.file("program").c_str(), 1);
    for (const char* name :
         {"SUDO_USER", "PKEXEC_UID", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      unsetenv(name);
    return true;
  }

  // A package PACKAGE with /opt/FOLDER/bin/PACKAGE, the desktop entry
  // PACKAGE.desktop named NAME and the configuration file CONFFILE
  // (/etc/PACKAGE.conf by default), installed into the package root. Its
  // .deb stays for a reinstall.
  void AddPackage(const std::string& package, const std::string& folder, const std::string& name,
                  std::string conffile = "") {
    if (conffile.empty()) conffile = "/etc/" + package + ".conf";
    Build(package, "1.0", "Installed-Size: 4\n",
          {{conffile, "setting=1\n"},
           {"/opt/" + folder + "/bin/" + package, "#!/bin/sh\n"},
           {"/usr/share/applications/" + package + ".desktop",
            "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/opt/" + folder + "/bin/" + package + "\n"}},
          {conffile});
  }
  // A package PACKAGE that holds one file, installed over whatever lies
  // at that path.
  void AddFilePackage(const std::string& package, const std::string& path, const std::string& text) {
    Build(package, "1", "", {{path, text}}, {});
  }
  // A package PACKAGE with the files of `files` (path, content), installed
  // over whatever lies at those paths; a program when one of them is its
  // desktop entry.
  void Build(const std::string& package, const std::string& version, const std::string& controlLines,
             const std::vector<std::pair<std::string, std::string>>& files, const std::vector<std::string>& conffiles) {
    const std::string src = m_tmp.file("src-" + package);
    Write(src + "/DEBIAN/control", "Package: " + package + "\nVersion: " + version +
                                       "\nArchitecture: all\nMaintainer: Nvt Labs <l@nvt.example>\n" + controlLines +
                                       "Description: test package\n");
    std::string conffileList;
    for (const std::string& conffile : conffiles) conffileList += conffile + "\n";
    if (!conffileList.empty()) Write(src + "/DEBIAN/conffiles", conffileList);
    for (const auto& [path, text] : files) Write(src + path, text);
    const auto built = testutil::Run({"dpkg-deb", "--root-owner-group", "--build", src, Deb(package)});
    ASSERT_EQ(built.exitCode, 0) << built.output;
    Install(package);
  }
  void Install(const std::string& package) const {
    const auto installed = testutil::Run({"dpkg", "--root=" + root, "--log=/dev/null", "-i", Deb(package)});
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
  }
  std::string Deb(const std::string& package) const { return m_tmp.file(package + ".deb"); }

  // The listed record of a package.
  InstalledApp Record(const std::string& package) const {
    CAppEnum apps{DpkgDatabase(QString::fromStdString(root))};
    apps.Enum();
    for (const InstalledApp& app : apps.GetApps())
      if (app.packageId.toStdString() == package) return app;
    ADD_FAILURE() << package << " is not listed";
    return InstalledApp();
  }
  // Removes it as the uninstall wizard does.
  void Remove(const InstalledApp& app) const {
    const UninstallOutcome outcome = CUninstallRun(DpkgDatabase(QString::fromStdString(root))).Run(app);
    ASSERT_EQ(outcome.status, UninstallStatus::Removed) << outcome.reason.toStdString();
  }
  // "ii", "rc", ... or "" when the package database no longer knows it.
  std::string State(const std::string& package) const {
    auto r = testutil::Run({"dpkg-query", "--root=" + root, "-W", "-f=${db:Status-Abbrev}", package});
    return r.exitCode == 0 ? r.output.substr(0, r.output.find(' ')) : "";
  }

  // What "tools" (install folder /opt/Tools) leaves in the home and the
  // package root; `keep` is a folder outside that a link points to.
  void MakeToolsLeftovers() {
    Write(root + "/opt/Tools/run.dat", std::string(1000, 'r'));
    Write(home + "/.config/Tools/cfg/a.ini", "a=1\n");
    Write(home + "/.config/Tools/.hidden", "h");
    Write(home + "/.config/MyTools/x", "x");
    Write(home + "/.config/tools-extra/y", "y");
    Write(home + "/.local/share/Tools/db", std::string(3000, 'd'));
    Write(home + "/.cache/Tools/c", std::string(200, 'c'));
    Write(home + "/keep/precious", "precious");
    Link(home + "/keep", home + "/.config/Tools/link");
    // A loop: a folder whose link leads back to itself, and a link to itself.
    QDir().mkpath(QString::fromStdString(home + "/.config/Tools/loop"));
    Link("..", home + "/.config/Tools/loop/up");
    Link("cycle", home + "/.config/Tools/cycle");
    Write(root + "/var/lib/Tools/state", std::string(50, 's'));
    Write(home + "/.local/share/applications/tools.desktop", "[Desktop Entry]\nType=Application\nName=Tools\n");
    Write(home + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    Write(home + "/Bureau/tools.desktop", "[Desktop Entry]\nType=Application\nName=Tools\n");
    Write(home + "/.config/mimeapps.list", kMimeApps);
  }
  static constexpr const char* kMimeApps =
      "[Default Applications]\n"
      "text/plain=other.desktop;tools.desktop;\n"
      "image/png=other.desktop\n"
      "\n"
      "[Added Associations]\n"
      "text/x-tools=tools-extra.desktop;\n";

  // The items the scan of "tools" finds, in its order: kind and path.
  std::vector<std::pair<int, std::string>> ToolsItems() const {
    const std::string c = home + "/.config/Tools";
    return {
        {0, root + "/opt/Tools/run.dat"},
        {1, c},
        {0, c + "/.hidden"},
        {1, c + "/cfg"},
        {0, c + "/cfg/a.ini"},
        {0, c + "/cycle"},
        {0, c + "/link"},
        {1, c + "/loop"},
        {0, c + "/loop/up"},
        {1, home + "/.local/share/Tools"},
        {0, home + "/.local/share/Tools/db"},
        {1, home + "/.cache/Tools"},
        {0, home + "/.cache/Tools/c"},
        {1, root + "/var/lib/Tools"},
        {0, root + "/var/lib/Tools/state"},
        {0, home + "/.local/share/applications/tools.desktop"},
        {0, home + "/Bureau/tools.desktop"},
        {2, "tools|/etc/tools.conf:" + Md5(root + "/etc/tools.conf")},
        {2, "tools"},
        {3, home + "/.config/mimeapps.list|[Default Applications] text/plain=tools.desktop"},
    };
  }

  // Gives the home to kOwner, as a person's home is theirs.
  void GiveHomeAway() const {
    ASSERT_EQ(testutil::Run({"chown", "-hR", std::to_string(kOwner) + ":" + std::to_string(kOwner), home}).exitCode, 0);
  }

  // Mounts `source` on `target` (a bind mount) until the sandbox goes.
  bool Bind(const std::string& source, const std::string& target) {
    QDir().mkpath(QString::fromStdString(target));
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    m_mounts.push_back(target);
    return true;
  }
  bool Tmpfs(const std::string& target) {
    QDir().mkpath(QString::fromStdString(target));
    if (mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
    m_mounts.push_back(target);
    return true;
  }

  static void Write(const std::string& path, const std::string& text) {
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    testutil::WriteFile(path, text);
  }
  static void Link(const std::string& target, const std::string& link) {
    QDir().mkpath(QFileInfo(QString::fromStdString(link)).path());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
  }
  static std::string Md5(const std::string& path) { return testutil::Run({"md5sum", path}).output.substr(0, 32); }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  }

  std::string file(const std::string& name) const { return m_tmp.file(name); }

  std::string root, home;

 private:
  testutil::TempDir m_tmp;
  std::vector<std::string> m_mounts;
};
