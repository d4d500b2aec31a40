#include "LeftoverDenyTable.h"

#include <QDir>
#include <QFile>

#include "DesktopUser.h"
#include "VolumeRoots.h"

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

}  // namespace

LeftoverDenyTable LeftoverDenyTable::Now(const QString& packageRoot) {
  return LeftoverDenyTable(DesktopUser::Find(), packageRoot, platform::MountPoints());
}

LeftoverDenyTable::LeftoverDenyTable(const DesktopUser& user, const QString& packageRoot,
                                     const std::set<std::string>& mountPoints) {
  AddSystem(QString());
  if (!packageRoot.isEmpty() && Clean(packageRoot) != QLatin1String("/")) AddSystem(Clean(packageRoot));
  for (const std::string& mount : mountPoints) AddExact(QFile::decodeName(QByteArray::fromStdString(mount)));

  if (!user.home.isEmpty()) {
    const QString home = Clean(user.home);
    const QStringList bases = {user.ConfigHome(),
                               user.DataHome(),
                               user.CacheHome(),
                               user.StateHome(),
                               home + QStringLiteral("/.config"),
                               home + QStringLiteral("/.local/share"),
                               home + QStringLiteral("/.cache"),
                               home + QStringLiteral("/.local/state")};
    for (const QString& base : bases) {
      AddExact(base);
      m_sharedIn.insert(Clean(base));
    }
    for (const QString& folder :
         {home, home + QStringLiteral("/.local"), home + QStringLiteral("/.var"), home + QStringLiteral("/.var/app"),
          user.DataHome() + QStringLiteral("/applications"), home + QStringLiteral("/.local/share/applications"),
          user.DesktopFolder(), home + QStringLiteral("/Desktop")})
      AddExact(folder);
  }
}

void LeftoverDenyTable::AddSystem(const QString& root) {
  const QString top = root.isEmpty() ? QStringLiteral("/") : root;
  AddExact(top);
  m_childrenOf.insert(top);
  for (const char* folder : {"/usr", "/usr/local", "/var"}) {
    AddExact(root + QLatin1String(folder));
    m_childrenOf.insert(root + QLatin1String(folder));
  }
  for (const char* folder : {"/usr/share", "/usr/local/share"}) {
    AddExact(root + QLatin1String(folder));
    m_systemShare.insert(root + QLatin1String(folder));
  }
  for (const char* folder : {"/var/lib/dpkg", "/var/lib/apt"}) {
    AddExact(root + QLatin1String(folder));
    m_below.insert(root + QLatin1String(folder));
  }
}

void LeftoverDenyTable::AddExact(const QString& path) {
  if (!path.startsWith(QLatin1Char('/'))) return;
  QString clean = Clean(path);
  // The entry and every folder above it.
  for (;;) {
    if (!m_above.insert(clean).second) break;
    if (clean == QLatin1String("/")) break;
    clean = ParentOf(clean);
  }
}

bool LeftoverDenyTable::Denies(const QString& path) const {
  if (!path.startsWith(QLatin1Char('/'))) return true;
  const QString clean = Clean(path);
  if (m_above.count(clean)) return true;
  const QString parent = ParentOf(clean);
  const QString name = clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
  if (m_childrenOf.count(parent)) return true;
  if (m_sharedIn.count(parent) && IsSharedUserFolder(name)) return true;
  if (m_systemShare.count(parent) && IsSharedSystemFolder(name)) return true;
  for (const QString& below : m_below)
    if (clean.startsWith(below + QLatin1Char('/'))) return true;
  return false;
}
