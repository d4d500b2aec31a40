// Finds what a removed program left behind, without any window: the
// uninstall wizard runs it on its worker thread once per removed program,
// vtctl leftovers on its own thread. Nothing is deleted here.
//
// The names of a program are its package name (or Flatpak app id), its
// desktop ids (without ".desktop") and its install folder's last component.
// Names are compared with whole path components, letter case counting. The
// scan looks at
// - the program's install folder, when it still exists: everything in it;
// - the desktop user's $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME and
//   $XDG_STATE_HOME, and the system's /var/lib and /var/cache (below the
//   package root when there is one): the file or folder named exactly like
//   the program, and everything below it;
// - "<desktop id>.desktop" in the user's and the system's application
//   folders and in the user's desktop folder;
// - the package database and the user's associations (CAppEnum): the
//   package left in state config-files with its configuration files, and
//   the mimeapps.list associations of its desktop ids;
// - for a Flatpak app, only its data folder ~/.var/app/<id>.
//
// Only a program the uninstaller removed (RemovedPrograms) is scanned: any
// other name gives no item.
//
// What is never an item: a path of ProtectedFolders or above one of its
// entries, a path an installed package's file list names or a folder above
// one (InstalledFiles), anything below a folder on another file system.
// An install folder counts only where the package database puts one (the
// first level below /opt, /usr/lib or /usr/share) and only when it is
// named after the program (CAppEnum::IsProgramFolderName): a folder that
// other programs share is no program's install folder. Walks never follow a
// symbolic link: a link is an item of its own (kind 0); a folder that is
// reached only through a link is not walked. Walks are depth-limited and
// stop at a cap of items; every such stop and every folder left out is
// noted. A program whose package (or app) is still installed has no
// leftovers: its files are its own.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "cleanup/CAppEnum.h"
#include "shell/InstalledApp.h"
#include "cleanup/LeftoverItem.h"

class CLeftoverScan {
 public:
  static constexpr int kMaxDepth = 64;
  static constexpr int kMaxItems = 20000;

  // Reads the records through `enumerator` (its package database decides
  // the package root).
  explicit CLeftoverScan(const CAppEnum& enumerator);

  // A desktop program's leftovers, in the order: its install folder, the
  // data folders, the launchers, the package database's and the
  // associations' records.
  std::vector<LeftoverItem> Scan(const InstalledApp& app);
  // A store app's data folder.
  std::vector<StoreLeftover> ScanStore(const InstalledApp& app);

  // Lower limits for the walks (tests); the constants above are the usual.
  void SetLimits(int maxDepth, int maxItems) {
    m_maxDepth = maxDepth;
    m_maxItems = maxItems;
  }

  // What the last scan left out and why (caps, folders on other file
  // systems, denied or owned paths, a program still installed).
  const QStringList& Notes() const { return m_notes; }

  // The names a program's leftovers are looked for by.
  static QStringList ProgramNames(const InstalledApp& app, const QString& installFolderName);
  // The last component of an install folder where the package database
  // puts one (directly below <root>/opt, /usr/lib or /usr/share); empty
  // otherwise.
  static QString InstallFolderName(const QString& installLocation, const QString& packageRoot);

 private:
  // True when the uninstaller removed `app`; noted when it did not.
  bool WasRemoved(const InstalledApp& app);

  CAppEnum m_enum;
  QStringList m_notes;
  int m_maxDepth = kMaxDepth;
  int m_maxItems = kMaxItems;
};
