// What the installed packages name: every path in the file list of a
// package whose files are on the machine (any state but config-files and
// not-installed: a removed package's configuration files are its
// leftovers), both paths of every diversion, and every folder above one of
// these. The deep clean and the file erase never take such a path.
//
// Paths are compared as the kernel reaches them: the folder part of a
// named path and of a path asked about is resolved (a package that names
// /lib/x/libc.so.6 names /usr/lib/x/libc.so.6 where /lib links to
// usr/lib); the last name stays as it is, so a link is the link itself.
// Under a package root the named paths lie below it.
//
// The whole database is read once per Load, in one dpkg-query; the lists
// stay shared between loads while the database is unchanged (its status
// file, its file lists' folder and its diversions), so that a run of many
// thousands of items asks nothing more. Owns() is for one thread at a time.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <unordered_set>

#include "platform/DpkgDatabase.h"
#include "platform/VolumeRoots.h"

class InstalledFiles {
 public:
  // Reads what the packages of `database` name. False when the database
  // could not be read: then every path counts as named.
  bool Load(const DpkgDatabase& database);
  bool Loaded() const { return m_named != nullptr; }

  // True when an installed package names `hostPath` (absolute, on this
  // machine), or something below it; always true before a Load that
  // succeeded.
  bool Owns(const std::string& hostPath) const;
  bool Owns(const QString& hostPath) const;

 private:
  using PathSet = std::unordered_set<std::string>;

  std::shared_ptr<const PathSet> m_named;  // named paths and every folder above one
  mutable platform::FolderCache m_folders;
};
