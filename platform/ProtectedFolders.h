// The folders that the deep clean and the file erase never take as an item
// and never delete through: the file system's own folders, the package
// manager's database, the mount points, and the home folders with the
// folders that desktops share. A path that is in the table, or lies above
// an entry of it, is protected. The scans and walks ask before they list a
// path, and the deletions ask again before they act.
//
// The table holds
// - "/" and every folder directly below it;
// - every folder directly below /usr, /usr/local and /var, and the shared
//   folders of /usr/share and /usr/local/share (applications, doc, icons,
//   locale, man, mime, pixmaps, ...);
// - /var/lib/dpkg and /var/lib/apt with everything below them;
// - the same below the package root of VANTOREL_DPKG_ROOT, when one is set;
// - every mount point;
// - the home folders of the accounts, and the desktop user's home with its
//   XDG base folders (and their defaults), ~/.local, ~/.var, ~/.var/app,
//   its application and desktop folders, and the folders desktops share
//   inside the XDG base folders (applications, autostart, mime, icons,
//   fonts, menus, Trash, keyrings, dconf, systemd, flatpak, gtk-*, ...).
#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <set>
#include <string>

class DesktopUser;

class ProtectedFolders {
 public:
  // How mount points count: as entries with the folders above them (the
  // deep clean, which deletes nothing near another file system), or alone
  // (the file erase, whose walk steps around a mount point it meets).
  enum class Mounts { WithFoldersAbove, Alone };

  // The table of the desktop user, the accounts' homes, the package root
  // ("" for none) and the mount points of this process now.
  static ProtectedFolders Now(const QString& packageRoot, Mounts mounts = Mounts::WithFoldersAbove);
  // The same with the mount points the caller read.
  static ProtectedFolders Now(const QString& packageRoot, Mounts mounts, const std::set<std::string>& mountPoints);
  ProtectedFolders(const DesktopUser& user, const QString& packageRoot, const std::set<std::string>& mountPoints,
                   const QStringList& homes = QStringList(), Mounts mounts = Mounts::WithFoldersAbove);

  // Why `path` (absolute) is protected: what it is, or the entry it lies
  // above; empty when it is not. A relative or empty path is protected too.
  QString Why(const QString& path) const;
  bool Protects(const QString& path) const { return !Why(path).isEmpty(); }

 private:
  void AddSystem(const QString& root);
  void AddExact(const QString& path, const QString& why);

  std::map<QString, QString> m_exact;  // the entries, with what they are
  std::map<QString, QString> m_above;  // every folder above an entry, with that entry
  std::set<QString> m_childrenOf;      // every folder directly below these
  std::set<QString> m_sharedIn;        // their shared children (by name) are entries
  std::set<QString> m_systemShare;     // their shared children (by name) are entries
  std::set<QString> m_below;           // everything below these
  std::set<QString> m_mountsAlone;     // mount points without the folders above them
};
