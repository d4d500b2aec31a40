// What the installed packages' file lists name at or below some folders,
// as dpkg-query -S answers: a path named there, or a folder above one, is
// never a leftover. Packages removed but not purged (state config-files)
// own nothing here: their configuration files are the leftovers.
#pragma once

#include <QString>
#include <QStringList>
#include <set>

#include "DpkgDatabase.h"

class InstalledFiles {
 public:
  // Asks the package database about `hostPaths` (paths on this machine,
  // below the package root when there is one) and everything below them.
  // False when it could not answer: then every path counts as owned.
  bool Load(const DpkgDatabase& database, const QStringList& hostPaths);

  // True when an installed package names `hostPath`, or something below
  // it; always true after a failed Load.
  bool Owns(const QString& hostPath) const;
  bool Loaded() const { return m_loaded; }

 private:
  // The path as the packages name it; empty for a path outside the package
  // root.
  QString PackagePath(const QString& hostPath) const;

  QString m_root;
  bool m_loaded = false;
  std::set<QString> m_owned;  // package paths and every folder above them
};
