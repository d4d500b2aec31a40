// The folders the leftover scan and the deep clean never take as an item
// and never delete through: the file system's own folders, the package
// manager's database, every mount point, and the desktop user's home with
// the folders that desktops share. A path that is in the table, or lies
// above an entry of it, is denied. The scan asks before it lists a path and
// the deletion asks again before it acts.
//
// The table holds
// - "/" and every folder directly below it;
// - every folder directly below /usr, /usr/local and /var, and the shared
//   folders of /usr/share and /usr/local/share (applications, doc, icons,
//   locale, man, mime, pixmaps, ...);
// - /var/lib/dpkg and /var/lib/apt with everything below them;
// - the same below the package root of VANTOREL_DPKG_ROOT, when one is set;
// - every mount point;
// - the desktop user's home, its XDG base folders (and their defaults),
//   ~/.local, ~/.var, ~/.var/app, its application and desktop folders, and
//   the folders desktops share inside the XDG base folders (applications,
//   autostart, mime, icons, fonts, menus, Trash, keyrings, dconf, systemd,
//   flatpak, gtk-*, ...).
#pragma once

#include <QString>
#include <set>
#include <string>

class DesktopUser;

class LeftoverDenyTable {
 public:
  // The table of the desktop user, the package root ("" for none) and the
  // mount points of this process now.
  static LeftoverDenyTable Now(const QString& packageRoot);
  LeftoverDenyTable(const DesktopUser& user, const QString& packageRoot, const std::set<std::string>& mountPoints);

  // True when `path` (absolute) is an entry of the table or a folder above
  // one. A relative or empty path is denied too.
  bool Denies(const QString& path) const;

 private:
  void AddSystem(const QString& root);
  void AddExact(const QString& path);

  std::set<QString> m_above;        // the entries and every folder above one
  std::set<QString> m_childrenOf;   // every folder directly below these
  std::set<QString> m_sharedIn;     // their shared children (by name) are entries
  std::set<QString> m_systemShare;  // their shared children (by name) are entries
  std::set<QString> m_below;        // everything below these
};
