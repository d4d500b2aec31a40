#include "platform/ProtectedFolders.h"

#include <pwd.h>

#include <QDir>
#include <QFile>
#include <mutex>
#include <vector>

#include "platform/DesktopUser.h"
#include "platform/VolumeRoots.h"

namespace {

// Folders that desktops and their programs share inside an XDG base folder.
const char* const kSharedUserFolders[] = {
    "applications",
    "autostart",
    "desktop-directories",
    "mime",
    "icons",
    "fonts",
    "menus",
    "Trash",
    "keyrings",
    "dconf",
    "systemd",
    "flatpak",
    "environment.d",
    "themes",
    "sounds",
    "xdg-desktop-portal",
};

// Folders of /usr/share (and /usr/local/share) that many packages fill.
const char* const kSharedSystemFolders[] = {
    "applications",
    "appdata",
    "application-registry",
    "bash-completion",
    "common-licenses",
    "dbus-1",
    "desktop-directories",
    "doc",
    "doc-base",
    "fish",
    "fonts",
    "gnome",
    "glib-2.0",
    "gtk-doc",
    "help",
    "icons",
    "info",
    "java",
    "lintian",
    "locale",
    "man",
    "menu",
    "metainfo",
    "mime",
    "mime-info",
    "perl5",
    "pixmaps",
    "polkit-1",
    "sgml",
    "sounds",
    "themes",
    "wayland-sessions",
    "X11",
    "xml",
    "xsessions",
    "zsh",
};

bool IsSharedUserFolder(const QString& name) {
  if (name.startsWith(QLatin1String("gtk-"))) return true;
  for (const char* shared : kSharedUserFolders)
    if (name == QLatin1String(shared)) return true;
  return false;
}

bool IsSharedSystemFolder(const QString& name) {
  for (const char* shared : kSharedSystemFolders)
    if (name == QLatin1String(shared)) return true;
  return false;
}

QString Clean(const QString& path) {
  return QDir::cleanPath(path);
}

QString ParentOf(const QString& path) {
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The home folders of the accounts this machine knows.
QStringList AccountHomes() {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  QStringList homes;
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  setpwent();
  while (getpwent_r(&entry, buf.data(), buf.size(), &found) == 0 && found)
    if (found->pw_dir && found->pw_dir[0] == '/') homes << QFile::decodeName(found->pw_dir);
  endpwent();
  return homes;
}

const char kRootFolder[] = "the root folder";
const char kTopLevel[] = "a top-level folder";
const char kSystemFolder[] = "a folder of the system";
const char kSharedByPrograms[] = "a folder programs share";
const char kPackageDatabase[] = "the package manager's database";
const char kMountPoint[] = "a mount point";
const char kHome[] = "a home folder";
const char kSharedByDesktops[] = "a folder desktops share";

}  // namespace

ProtectedFolders ProtectedFolders::Now(const QString& packageRoot, Mounts mounts) {
  return Now(packageRoot, mounts, platform::MountPoints());
}

ProtectedFolders ProtectedFolders::Now(const QString& packageRoot, Mounts mounts,
                                       const std::set<std::string>& mountPoints) {
  return ProtectedFolders(DesktopUser::Find(), packageRoot, mountPoints, AccountHomes(), mounts);
}

ProtectedFolders::ProtectedFolders(const DesktopUser& user, const QString& packageRoot,
                                   const std::set<std::string>& mountPoints, const QStringList& homes, Mounts mounts) {
  AddSystem(QString());
  if (!packageRoot.isEmpty() && Clean(packageRoot) != QLatin1String("/")) AddSystem(Clean(packageRoot));
  for (const std::string& mount : mountPoints) {
    const QString point = Clean(QFile::decodeName(QByteArray::fromStdString(mount)));
    if (mounts == Mounts::WithFoldersAbove)
      AddExact(point, QLatin1String(kMountPoint));
    else if (point.startsWith(QLatin1Char('/')))
      m_mountsAlone.insert(point);
  }
  for (const QString& home : homes) AddExact(home, QLatin1String(kHome));

  if (!user.home.isEmpty()) {
    const QString home = Clean(user.home);
    AddExact(home, QLatin1String(kHome));
    const QStringList bases = {user.ConfigHome(),
                               user.DataHome(),
                               user.CacheHome(),
                               user.StateHome(),
                               home + QStringLiteral("/.config"),
                               home + QStringLiteral("/.local/share"),
                               home + QStringLiteral("/.cache"),
                               home + QStringLiteral("/.local/state")};
    for (const QString& base : bases) {
      AddExact(base, QLatin1String(kSharedByDesktops));
      m_sharedIn.insert(Clean(base));
    }
    for (const QString& folder :
         {home + QStringLiteral("/.local"), home + QStringLiteral("/.var"), home + QStringLiteral("/.var/app"),
          user.DataHome() + QStringLiteral("/applications"), home + QStringLiteral("/.local/share/applications"),
          user.DesktopFolder(), home + QStringLiteral("/Desktop")})
      AddExact(folder, QLatin1String(kSharedByDesktops));
  }
}

void ProtectedFolders::AddSystem(const QString& root) {
  const QString top = root.isEmpty() ? QStringLiteral("/") : root;
  AddExact(top, root.isEmpty() ? QLatin1String(kRootFolder) : QStringLiteral("the package root"));
  m_childrenOf.insert(top);
  for (const char* folder : {"/usr", "/usr/local", "/var"}) {
    const bool topLevel = root.isEmpty() && ParentOf(QLatin1String(folder)) == QLatin1String("/");
    AddExact(root + QLatin1String(folder), QLatin1String(topLevel ? kTopLevel : kSystemFolder));
    m_childrenOf.insert(root + QLatin1String(folder));
  }
  for (const char* folder : {"/usr/share", "/usr/local/share"}) {
    AddExact(root + QLatin1String(folder), QLatin1String(kSystemFolder));
    m_systemShare.insert(root + QLatin1String(folder));
  }
  for (const char* folder : {"/var/lib/dpkg", "/var/lib/apt"}) {
    AddExact(root + QLatin1String(folder), QLatin1String(kPackageDatabase));
    m_below.insert(root + QLatin1String(folder));
  }
}

void ProtectedFolders::AddExact(const QString& path, const QString& why) {
  if (!path.startsWith(QLatin1Char('/'))) return;
  const QString entry = Clean(path);
  // The first reason given for an entry stays.
  m_exact.emplace(entry, why);
  // Every folder above it.
  QString above = entry;
  while (above != QLatin1String("/")) {
    above = ParentOf(above);
    if (!m_above.emplace(above, entry).second) break;
  }
}

QString ProtectedFolders::Why(const QString& path) const {
  if (!path.startsWith(QLatin1Char('/'))) return QStringLiteral("not an absolute path");
  const QString clean = Clean(path);
  const auto exact = m_exact.find(clean);
  if (exact != m_exact.end()) return exact->second;
  if (m_mountsAlone.count(clean)) return QLatin1String(kMountPoint);
  for (const QString& below : m_below)
    if (clean.startsWith(below + QLatin1Char('/'))) return QLatin1String(kPackageDatabase);
  const QString parent = ParentOf(clean);
  const QString name = clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
  if (m_childrenOf.count(parent))
    return parent == QLatin1String("/") ? QLatin1String(kTopLevel) : QLatin1String(kSystemFolder);
  if (m_sharedIn.count(parent) && IsSharedUserFolder(name)) return QLatin1String(kSharedByDesktops);
  if (m_systemShare.count(parent) && IsSharedSystemFolder(name)) return QLatin1String(kSharedByPrograms);
  const auto above = m_above.find(clean);
  if (above != m_above.end()) {
    const auto entry = m_exact.find(above->second);
    return QStringLiteral("it holds %1 (%2)").arg(entry->second, above->second);
  }
  return QString();
}
