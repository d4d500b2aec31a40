// What a file erase never takes as an item, whether it was chosen, dropped
// or met by the walk of a chosen folder: the protected folders
// (ProtectedFolders: "/", the top-level folders, the system's and the
// package manager's folders, the home folders, the folders desktops share,
// the mount points), and whatever an installed package names, or a folder
// above one (InstalledFiles). The packages are those of the package
// database of VANTOREL_DPKG_ROOT when it is set: a test's sandbox then
// stands for the machine's own.
#pragma once

#include <QString>
#include <string>

#include "platform/InstalledFiles.h"
#include "platform/ProtectedFolders.h"

class SystemData {
 public:
  // Reads the table and the package database now (the lists stay shared
  // while the database is unchanged; see InstalledFiles).
  SystemData();

  // Why `path` (absolute, its folder part resolved as ResolveFolderPart
  // does) is system data; empty when it is not. When the package database
  // could not be read, every path is, with that reason.
  QString Why(const std::string& path) const;
  // The same for a path as a user chose it: its folder part is resolved
  // first, as the erase run resolves a chosen item's.
  QString Why(const QString& path) const;

 private:
  explicit SystemData(const DpkgDatabase& database);

  ProtectedFolders m_folders;
  InstalledFiles m_installed;
  QString m_unreadable;  // why the package database could not be read
};
