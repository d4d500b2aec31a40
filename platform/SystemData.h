// What a file erase never takes as an item, whether it was chosen, dropped
// or met by the walk of a chosen folder:
// - the protected folders (ProtectedFolders: "/", the top-level folders, the
//   system's and the package manager's folders, the home folders, the
//   folders desktops share, the mount points);
// - everything below the system's own folders: /etc, /boot, /usr (but
//   /usr/local), /var (but /var/tmp), /bin, /sbin, the /lib* folders, /proc,
//   /sys, /dev and /run, whether or not a package names it;
// - whatever an installed package names, or a folder above one
//   (InstalledFiles). The packages are those of the package database of
//   VANTOREL_DPKG_ROOT when it is set: a test's sandbox then stands for the
//   machine's own;
// - a folder that holds a mount point: what is mounted in it (another
//   volume, a bind mount) is not its content, and the folder could not go.
//
// An item is judged by every name that reaches it: the path as chosen (its
// folder part resolved through links), and the path it has through each
// other mount of its file system (MountNames: a bind mount of a system
// folder, a chroot's bound /usr, the root file system mounted twice), and,
// on an overlay, the path it has in each of the overlay's layers (its upper
// folder and every lower one, each judged in turn by all of its names, so an
// overlay over an overlay too): an overlay's file is the file of the layer
// that holds it, which may be any of them. An item on an overlay whose layer
// folders cannot be told (named relative to where it was mounted, or moved
// since) is refused with that reason; the layers of an overlay at "/" that
// this process cannot see (a container's root) are left out. A
// regular file with several names (hard links) on a file system that holds
// system folders may be another name of a system file; its other names
// cannot be found without a walk of the whole file system, so such a file
// is refused unless every one of its names was chosen and judged (the erase
// run counts them; WhyLinked gives the reason).
//
// The package database is read only when a name lies where a package could
// name something: below the package root when one is set; otherwise
// anywhere but in /home, /root, /tmp and /var/tmp (the users' own and the
// transient folders, where no package installs files). The file lists are
// read once (see InstalledFiles) and only then.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <QString>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/DpkgDatabase.h"
#include "platform/InstalledFiles.h"
#include "platform/MountNames.h"
#include "platform/ProtectedFolders.h"

class SystemData {
 public:
  // Reads the mount table, the protected folders and the package root now;
  // the package database when a name first needs it.
  SystemData();

  // Why `path` (absolute and clean, its folder part resolved as
  // ResolveFolderPart does) is system data under any of its names; empty
  // when it is not. When the package database is needed and could not be
  // read, the path is, with that reason.
  QString Why(const std::string& path) const;
  // The same for a path as a user chose it (its folder part is resolved
  // first, as the erase run resolves a chosen item's), and for a regular
  // file with several names, WhyLinked.
  QString Why(const QString& path) const;
  // Why a file with this status may be another name of a system file: a
  // regular file with more than one name on a file system that holds
  // system folders; empty otherwise.
  QString WhyLinked(const struct stat& st) const;

  // "/" and every mount point, from the table read at the start.
  const std::set<std::string>& MountPoints() const { return m_mountPoints; }
  // Whether the package database has been asked so far.
  bool PackagesRead() const { return m_packagesTried; }

  // The folder of the system that `path` (absolute, clean) lies below
  // ("/etc", "/usr", ...); empty when it lies below none of them.
  static std::string SystemFolderAbove(const std::string& path);

 private:
  explicit SystemData(const DpkgDatabase& database);

  // One name of an item, without its other names.
  QString WhyName(const std::string& name) const;
  // Why(path) with the overlays over overlays followed `depth` deep so far.
  QString WhyAt(const std::string& path, int depth) const;
  // The names of `folder` in the layers of the overlay holding it (none
  // when no overlay does), in the folders its layers' names lead to, or why
  // they cannot be told.
  struct LayerNames {
    std::string overlay;               // its mount point
    std::vector<std::string> folders;  // the upper one first, when it has one
    bool upper = false;                // folders[0] is the upper one, proved to be
    std::string why;
  };
  const LayerNames& LayerNamesOf(const std::string& folder) const;
  // Why the item at `path` on an overlay cannot be placed in its layers:
  // the first layer that holds its name must hold the very item the overlay
  // shows (the upper folder proved that for itself). Empty when it is.
  QString WhyNotShown(const std::string& path, const LayerNames& layers) const;
  bool PackagesCouldName(const std::string& name) const;
  // The installed files, read on the first call; null when unreadable.
  const InstalledFiles* Packages() const;
  const std::vector<std::string>& OtherNamesOf(const std::string& folder) const;

  DpkgDatabase m_database;
  std::string m_packageRoot;  // resolved; empty for the system's own
  platform::MountNames m_mounts;
  std::set<std::string> m_mountPoints;
  ProtectedFolders m_folders;
  QString m_unusable;                   // why no package database can be asked at all
  std::set<dev_t> m_systemFileSystems;  // the file systems that hold system folders
  mutable InstalledFiles m_installed;
  mutable bool m_packagesTried = false;
  mutable QString m_unreadable;  // why the package database could not be read
  mutable std::unordered_map<std::string, std::vector<std::string>> m_otherNames;
  bool m_overlays = false;  // the mount table holds an overlay
  mutable std::unordered_map<std::string, LayerNames> m_layerNames;
};
