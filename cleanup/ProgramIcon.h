// A program's icon as a plain image: the file a desktop entry's Icon value
// names (an absolute path, or a name looked up in the icon themes as a
// desktop does) loaded into a QImage. Makes no pixmap and no widget, so the
// program list's worker can call it; pixmaps are made on the GUI thread.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

struct IconSearch {
  // Themes in the order they are asked (the desktop's own, then "hicolor");
  // each theme's "Inherits" are asked after it.
  QStringList themes;
  // Folders holding themes (".../icons"), in order.
  QStringList themeFolders;
  // Folders holding loose images ("/usr/share/pixmaps").
  QStringList pixmapFolders;
};

// Where icons are looked for: the desktop user's own folders, then the
// system's below `packageRoot` ("" for "/"); `theme` is the desktop's icon
// theme (QIcon::themeName() read on the GUI thread), may be empty.
IconSearch ProgramIconSearch(const QString& packageRoot, const QString& theme);

// The file of the icon `iconKey` nearest to `size` pixels; "" when none is
// found. An absolute path is taken when it is a readable file; an icon
// location's ",index" and quotes are dropped first.
QString FindIconFile(const QString& iconKey, int size, const IconSearch& search);

// The icon `iconKey` as a `size` x `size` image; null when it has none or
// its file cannot be read.
QImage LoadProgramIcon(const QString& iconKey, int size, const IconSearch& search);
