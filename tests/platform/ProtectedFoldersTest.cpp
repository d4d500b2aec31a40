// The table of the folders that the deep clean and the file erase never
// take: what it holds, what it leaves alone, and why it refuses.
#include <gtest/gtest.h>

#include <QString>
#include <set>
#include <string>

#include "platform/DesktopUser.h"
#include "platform/ProtectedFolders.h"

namespace {

TEST(ProtectedFolders, Table) {
  DesktopUser user;
  user.home = QStringLiteral("/home/u");
  user.isOther = true;  // the defaults below the home, whatever this process's XDG variables say
  const ProtectedFolders table(user, QStringLiteral("/srv/pkgroot"), {"/", "/mnt/data", "/home/u/work/mnt"},
                               {QStringLiteral("/srv/homes/bob"), QStringLiteral("/nonexistent")});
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
      // The accounts' homes and the folders above them.
      {"/srv/homes/bob", true},
      {"/srv/homes", true},
      {"/srv/homes/bob/notes", false},
      {"/nonexistent", true},
  };
  for (const auto& c : cases) EXPECT_EQ(table.Protects(QString::fromUtf8(c.path)), c.denied) << c.path;
}

// Each refusal says what the path is; a mount point alone protects only
// itself, for a walk that steps around it.
TEST(ProtectedFolders, Reasons) {
  DesktopUser user;
  user.home = QStringLiteral("/home/u");
  user.isOther = true;
  const std::set<std::string> mounts = {"/", "/home/u/work/mnt"};
  const ProtectedFolders above(user, QString(), mounts, {QStringLiteral("/srv/homes/bob")});
  const ProtectedFolders alone(user, QString(), mounts, {}, ProtectedFolders::Mounts::Alone);
  const struct {
    const ProtectedFolders* table;
    const char* path;
    const char* why;
  } cases[] = {
      {&above, "/", "the root folder"},
      {&above, "/opt", "a top-level folder"},
      {&above, "/usr", "a top-level folder"},
      {&above, "/usr/local", "a folder of the system"},
      {&above, "/usr/lib", "a folder of the system"},
      {&above, "/usr/share/doc", "a folder programs share"},
      {&above, "/var/lib/dpkg/info/x.list", "the package manager's database"},
      {&above, "/home/u", "a home folder"},
      {&above, "/srv/homes/bob", "a home folder"},
      {&above, "/home/u/.cache", "a folder desktops share"},
      {&above, "/home/u/.config/autostart", "a folder desktops share"},
      {&above, "/home/u/work/mnt", "a mount point"},
      {&above, "/home/u/work", "it holds a mount point (/home/u/work/mnt)"},
      {&above, "/srv/homes", "it holds a home folder (/srv/homes/bob)"},
      {&above, "relative", "not an absolute path"},
      {&above, "/usr/share/doc/bash/copyright", ""},
      {&alone, "/home/u/work/mnt", "a mount point"},
      {&alone, "/home/u/work", ""},
      {&alone, "/home/u/work/mnt/f", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.table->Why(QString::fromUtf8(c.path)).toStdString(), c.why) << c.path;
}

}  // namespace
