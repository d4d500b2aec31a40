// What a removed program left behind, as the leftover scan finds it and the
// deep clean shows and deletes it.
#pragma once

#include <QString>
#include <QtGlobal>
#include <map>
#include <vector>

// kind 0 file (also a symbolic link, removed as a link), 1 folder: text =
//   path = the absolute path. The scan walked down from `root` (no link
//   below it); `anchor` is the folder named after the program, the install
//   folder, or the launcher itself, that holds the item; emptied folders are
//   removed up to the anchor and never above it. `device`, `inode`
//   and `type` are the object found: the deletion acts only on an object
//   that has all three.
// kind 2, a package left in state config-files (removed, not purged):
//   the package itself: text = path = the package name, valueName empty;
//   one of its configuration files still on disk: text =
//   "PKG|/etc/x.conf:MD5", path = the package name, valueName = the file as
//   the package names it (below the package root).
// kind 3, an association of the desktop user's mimeapps.list that names one
//   of the program's desktop ids: text = "FILE|[Group] type=id", path = the
//   mimeapps.list file, valueName = "[Group] type=id".
struct LeftoverItem {
  QString text;
  QString path;
  QString valueName;
  int kind = 0;

  QString root;
  QString anchor;
  quint64 device = 0;
  quint64 inode = 0;
  quint32 type = 0;  // the file type found (the S_IFMT bits of its mode)
  qint64 bytes = 0;  // a regular file's size
};

// A store app's data folder (~/.var/app/<id>): text = keyPath = the folder.
struct StoreLeftover {
  QString text;
  QString keyPath;
  int kind = 0;
};

// One program's findings under its group name (one entry per map).
using LeftoverGroups = std::map<QString, std::vector<LeftoverItem>>;
using StoreLeftoverGroups = std::map<QString, std::vector<StoreLeftover>>;
