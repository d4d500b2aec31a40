// The rules of the leftover scan that need no machine: the deny table, the
// names a program's leftovers are looked for by, and the rewrite of a
// mimeapps.list that takes out one association.
#include <gtest/gtest.h>

#include <QString>
#include <set>
#include <string>
#include <vector>

#include "CLeftoverClean.h"
#include "CLeftoverScan.h"
#include "DesktopUser.h"
#include "LeftoverDenyTable.h"

namespace {

TEST(LeftoverRules, DenyTable) {
  DesktopUser user;
  user.home = QStringLiteral("/home/u");
  user.isOther = true;  // the defaults below the home, whatever this process's XDG variables say
  const LeftoverDenyTable table(user, QStringLiteral("/srv/pkgroot"), {"/", "/mnt/data", "/home/u/work/mnt"});
  const struct {
    const char* path;
    bool denied;
  } cases[] = {
      // The file system's own folders and those packages share.
      {"/", true},
      {"/bin", true},
      {"/boot", true},
      {"/etc", true},
      {"/home", true},
      {"/lib64", true},
      {"/libx32", true},
      {"/opt", true},
      {"/root", true},
      {"/srv", true},
      {"/tmp", true},
      {"/usr", true},
      {"/usr/lib", true},
      {"/usr/local", true},
      {"/usr/local/bin", true},
      {"/usr/share", true},
      {"/usr/share/applications", true},
      {"/usr/share/icons", true},
      {"/usr/share/locale", true},
      {"/usr/share/doc", true},
      {"/usr/local/share/applications", true},
      {"/var", true},
      {"/var/lib", true},
      {"/var/cache", true},
      {"/var/log", true},
      {"/var/lib/dpkg", true},
      {"/var/lib/dpkg/info/tools.list", true},
      {"/var/lib/apt/lists", true},
      // The same below the package root, and the folders above it.
      {"/srv/pkgroot", true},
      {"/srv/pkgroot/opt", true},
      {"/srv/pkgroot/usr/share/applications", true},
      {"/srv/pkgroot/var/lib/dpkg/status", true},
      // Mount points and the folders above them.
      {"/mnt/data", true},
      {"/home/u/work/mnt", true},
      {"/home/u/work", true},
      // The user's home and what desktops share in it.
      {"/home/u", true},
      {"/home/u/.config", true},
      {"/home/u/.local", true},
      {"/home/u/.local/share", true},
      {"/home/u/.local/state", true},
      {"/home/u/.cache", true},
      {"/home/u/.var", true},
      {"/home/u/.var/app", true},
      {"/home/u/Desktop", true},
      {"/home/u/.local/share/applications", true},
      {"/home/u/.config/autostart", true},
      {"/home/u/.config/gtk-3.0", true},
      {"/home/u/.config/dconf", true},
      {"/home/u/.config/systemd", true},
      {"/home/u/.local/share/Trash", true},
      {"/home/u/.local/share/keyrings", true},
      {"/home/u/.local/share/flatpak", true},
      {"/home/u/.local/share/fonts", true},
      {"/home/u/.cache/icons", true},
      {"relative/path", true},
      {"", true},
      // Leftovers of a program.
      {"/opt/Tools", false},
      {"/opt/Tools/run.dat", false},
      {"/usr/lib/tools", false},
      {"/usr/share/tools", false},
      {"/usr/share/applications/tools.desktop", false},
      {"/var/lib/Tools", false},
      {"/var/cache/tools", false},
      {"/etc/tools.conf", false},
      {"/srv/pkgroot/opt/Tools", false},
      {"/srv/pkgroot/var/lib/Tools", false},
      {"/mnt/data/Tools", false},
      {"/home/u/.config/Tools", false},
      {"/home/u/.config/Tools/cfg/a.ini", false},
      {"/home/u/.config/gtk", false},
      {"/home/u/.config/Tools/icons", false},
      {"/home/u/.local/share/applications/tools.desktop", false},
      {"/home/u/Desktop/tools.desktop", false},
      {"/home/u/.var/app/org.nvt.Hello", false},
      {"/home/u/work/other", false},
  };
  for (const auto& c : cases) EXPECT_EQ(table.Denies(QString::fromUtf8(c.path)), c.denied) << c.path;
}

TEST(LeftoverRules, ProgramNamesAreWholeComponents) {
  const struct {
    const char* location;
    const char* root;
    const char* name;
  } folders[] = {
      {"/opt/Tools", "", "Tools"},
      {"/opt/Tools/", "", "Tools"},
      {"/usr/lib/tools", "", "tools"},
      {"/usr/share/tools", "", "tools"},
      {"/srv/r/opt/Tools", "/srv/r", "Tools"},
      {"/opt/Tools", "/srv/r", ""},  // not below the package root
      {"/opt", "", ""},
      {"/usr", "", ""},
      {"/", "", ""},
      {"/opt/Tools/bin", "", ""},
      {"/home/u/.config", "", ""},
      {"/usr/local/Tools", "", ""},
      {"/opt/..", "", ""},
      {"opt/Tools", "", ""},
  };
  for (const auto& f : folders)
    EXPECT_EQ(CLeftoverScan::InstallFolderName(QString::fromUtf8(f.location), QString::fromUtf8(f.root)),
              QString::fromUtf8(f.name))
        << f.location << " in " << f.root;

  InstalledApp app;
  app.packageId = QStringLiteral("tools");
  app.desktopIds = QStringList{QStringLiteral("tools.desktop"), QStringLiteral("org.nvt.Draw.desktop"),
                               QStringLiteral("../x.desktop"), QStringLiteral("plain")};
  EXPECT_EQ(CLeftoverScan::ProgramNames(app, QStringLiteral("Tools")),
            (QStringList{QStringLiteral("tools"), QStringLiteral("org.nvt.Draw"), QStringLiteral("Tools")}));
  app.packageId = QStringLiteral("..");
  app.desktopIds.clear();
  EXPECT_TRUE(CLeftoverScan::ProgramNames(app, QString()).isEmpty());
}

TEST(LeftoverRules, AnAssociationLeavesItsLineAlone) {
  const QByteArray list =
      "# kept as it is\n"
      "[Default Applications]\n"
      "text/plain=other.desktop;tools.desktop;\n"
      "text/html = tools.desktop\r\n"
      "image/png=tools.desktop;tools.desktop;\n"
      "\n"
      "[Added Associations]\n"
      "text/plain=tools.desktop;more.desktop\n"
      "x-scheme-handler/x=tools.desktop-extra;\n";
  const struct {
    const char* association;
    bool removed;
    QByteArray expected;
  } cases[] = {
      {"[Default Applications] text/plain=tools.desktop", true,
       "# kept as it is\n[Default Applications]\ntext/plain=other.desktop;\ntext/html = tools.desktop\r\n"
       "image/png=tools.desktop;tools.desktop;\n\n[Added Associations]\ntext/plain=tools.desktop;more.desktop\n"
       "x-scheme-handler/x=tools.desktop-extra;\n"},
      // The only id of its line: the line goes.
      {"[Default Applications] text/html=tools.desktop", true,
       "# kept as it is\n[Default Applications]\ntext/plain=other.desktop;tools.desktop;\n"
       "image/png=tools.desktop;tools.desktop;\n\n[Added Associations]\ntext/plain=tools.desktop;more.desktop\n"
       "x-scheme-handler/x=tools.desktop-extra;\n"},
      {"[Default Applications] image/png=tools.desktop", true,
       "# kept as it is\n[Default Applications]\ntext/plain=other.desktop;tools.desktop;\ntext/html = tools.desktop\r\n"
       "\n[Added Associations]\ntext/plain=tools.desktop;more.desktop\nx-scheme-handler/x=tools.desktop-extra;\n"},
      {"[Added Associations] text/plain=tools.desktop", true,
       "# kept as it is\n[Default Applications]\ntext/plain=other.desktop;tools.desktop;\ntext/html = tools.desktop\r\n"
       "image/png=tools.desktop;tools.desktop;\n\n[Added Associations]\ntext/plain=more.desktop\n"
       "x-scheme-handler/x=tools.desktop-extra;\n"},
      // Names are compared whole; other groups and types are not touched.
      {"[Added Associations] x-scheme-handler/x=tools.desktop", false, ""},
      {"[Removed Associations] text/plain=tools.desktop", false, ""},
      {"[Default Applications] text/css=tools.desktop", false, ""},
      {"not an association", false, ""},
  };
  // Bytes that are no text name nothing, though they read as the
  // replacement character the association holds.
  QByteArray out;
  EXPECT_FALSE(CLeftoverClean::RemoveAssociation("[Default Applications]\nimage/png=\xff.desktop;a.desktop\n",
                                                 QStringLiteral("[Default Applications] image/png=\uFFFD.desktop"),
                                                 &out));
  EXPECT_FALSE(CLeftoverClean::RemoveAssociation("[Default \xfe]\nimage/png=b.desktop\n",
                                                 QStringLiteral("[Default \uFFFD] image/png=b.desktop"), &out));
  for (const auto& c : cases) {
    QByteArray out;
    EXPECT_EQ(CLeftoverClean::RemoveAssociation(list, QString::fromUtf8(c.association), &out), c.removed)
        << c.association;
    if (c.removed) {
      EXPECT_EQ(out.toStdString(), c.expected.toStdString()) << c.association;
    }
  }
}

}  // namespace
