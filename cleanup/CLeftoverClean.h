// Deletes leftovers the scan found, without any window: the deep-clean
// dialog runs it on its worker thread, vtctl leftovers --delete on its own
// thread. This is the only code of the program that deletes system and user
// files; every item is checked again just before it is acted on:
//
// Files and folders (kinds 0 and 1): the path still lies below the folder
// the scan walked and inside its anchor, is not in the deny table nor above
// one of its entries, and no installed package names it or anything below
// it. It is reached from the walked folder one component at a time through
// descriptors opened without following a link (a link on the way refuses
// the item) on the same file system, and it is the very object the scan
// found (device, inode and kind). A file or link is unlinked from its
// folder's descriptor, a folder removed only when empty, deepest items
// first. Folders that became empty are removed up to the item's anchor (the
// folder named after the program, or its install folder), never above it,
// and never one the caller keeps.
//
// A configuration file (kind 2 with a file) goes only while dpkg still
// lists it for its package, in state config-files; the package (kind 2)
// is purged with dpkg --purge only while it is in state config-files, and
// only once none of the configuration files dpkg lists for it is left:
// each is gone, its folder reached without a symbolic link on the way (a
// purge would delete through one). Otherwise the package stays in state
// config-files and its outcome says why. An
// association (kind 3) leaves its mimeapps.list by a rewrite that changes
// only its own line: written beside the file, given the file's owner and
// mode, then renamed over it. A store app's data folder goes as a whole,
// walked through descriptors, only once the app is no longer installed.
// Nothing is created that belongs to root in the user's home.
#pragma once

#include <QString>
#include <QStringList>
#include <set>
#include <vector>

#include "platform/DpkgDatabase.h"
#include "cleanup/LeftoverItem.h"

class InstalledFiles;
class ProtectedFolders;

enum class LeftoverStatus {
  Deleted = 0,
  Gone = 1,     // it was no longer there
  Refused = 2,  // nothing was done to it
  Failed = 3,
};

struct LeftoverOutcome {
  LeftoverStatus status = LeftoverStatus::Failed;
  QString reason;    // why it was refused or failed
  qint64 bytes = 0;  // freed: the sizes of the regular files deleted
};

// "deleted", "gone", "refused", "failed".
const char* LeftoverStatusText(LeftoverStatus status);

class CLeftoverClean {
 public:
  // On the package database of VANTOREL_DPKG_ROOT (else the system's).
  CLeftoverClean();
  explicit CLeftoverClean(const DpkgDatabase& database);

  // Deletes `items` and returns one outcome each, in their order. `keep`
  // holds paths of listed items that the caller keeps: an emptied folder
  // among them stays.
  std::vector<LeftoverOutcome> Delete(const std::vector<LeftoverItem>& items,
                                      const std::set<QString>& keep = std::set<QString>());
  // Deletes a store app's data folder ~/.var/app/<id>.
  LeftoverOutcome DeleteStoreFolder(const StoreLeftover& folder);

  // Emptied folders removed by the last Delete, in their order.
  const QStringList& EmptiedFolders() const { return m_emptied; }

  // Removes the association `valueName` ("[Group] type=id") from
  // mimeapps.list text; every other line stays byte for byte. False when
  // the text holds no such association.
  static bool RemoveAssociation(const QByteArray& text, const QString& valueName, QByteArray* out);

 private:
  LeftoverOutcome DeletePath(const LeftoverItem& item, const ProtectedFolders& deny, const InstalledFiles& owned);
  void RemoveEmptiedParents(const LeftoverItem& item, const ProtectedFolders& deny, const InstalledFiles& owned,
                            const std::set<QString>& handled, const std::set<QString>& keep);
  LeftoverOutcome DeleteConffile(const LeftoverItem& item, const ProtectedFolders& deny, const InstalledFiles& owned);
  LeftoverOutcome DeleteAssociation(const LeftoverItem& item);
  LeftoverOutcome PurgePackage(const LeftoverItem& item);
  // Why dpkg --purge of `package` would delete what the deep clean may
  // not; empty when it would not.
  QString PurgeBlock(const QString& package) const;

  DpkgDatabase m_dpkg;
  QStringList m_emptied;
};
