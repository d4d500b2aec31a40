#include "cleanup/ProgramIcon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QTextStream>
#include <climits>
#include <map>

#include "platform/DesktopUser.h"
#include "shell/UiHelpers.h"

namespace {

// Themes are walked through their "Inherits" no deeper than this.
constexpr int kMaxThemes = 16;

struct ThemeFolder {
  QString path;  // folder of the images
  int size = 0;
  int minSize = 0;
  int maxSize = 0;
  int threshold = 2;
  QString type;  // Fixed, Scalable, Threshold
};

struct Theme {
  QStringList inherits;
  std::vector<ThemeFolder> folders;
};

using IniSections = std::map<QString, std::map<QString, QString>>;

// The groups and keys of a desktop-style ini file (index.theme).
IniSections ReadIni(const QString& file) {
  IniSections sections;
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return sections;
  QTextStream in(&f);
  in.setCodec("UTF-8");
  QString group;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      group = line.mid(1, line.size() - 2);
      continue;
    }
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq > 0) sections[group][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
  }
  return sections;
}

QStringList SplitList(const QString& value) {
  QStringList out;
  for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
    if (!part.trimmed().isEmpty()) out << part.trimmed();
  return out;
}

int IntOf(const std::map<QString, QString>& keys, const char* key, int fallback) {
  const auto it = keys.find(QString::fromLatin1(key));
  bool ok = false;
  const int value = it == keys.end() ? fallback : it->second.toInt(&ok);
  return ok ? value : fallback;
}

// Every folder of `name` that one of the theme folders holds, with the
// first index.theme found describing them.
Theme ReadTheme(const QString& name, const QStringList& themeFolders) {
  Theme theme;
  IniSections index;
  for (const QString& base : themeFolders) {
    index = ReadIni(base + QLatin1Char('/') + name + QStringLiteral("/index.theme"));
    if (!index.empty()) break;
  }
  const auto& head = index[QStringLiteral("Icon Theme")];
  const auto inherits = head.find(QStringLiteral("Inherits"));
  if (inherits != head.end()) theme.inherits = SplitList(inherits->second);
  QStringList dirs;
  for (const char* key : {"Directories", "ScaledDirectories"}) {
    const auto it = head.find(QString::fromLatin1(key));
    if (it != head.end()) dirs << SplitList(it->second);
  }
  dirs.removeDuplicates();
  for (const QString& base : themeFolders) {
    const QString themeDir = base + QLatin1Char('/') + name;
    if (!QFileInfo(themeDir).isDir()) continue;
    for (const QString& dir : dirs) {
      const auto& keys = index[dir];
      if (IntOf(keys, "Scale", 1) != 1) continue;
      ThemeFolder folder;
      folder.path = themeDir + QLatin1Char('/') + dir;
      folder.size = IntOf(keys, "Size", 0);
      folder.minSize = IntOf(keys, "MinSize", folder.size);
      folder.maxSize = IntOf(keys, "MaxSize", folder.size);
      folder.threshold = IntOf(keys, "Threshold", 2);
      const auto type = keys.find(QStringLiteral("Type"));
      folder.type = type == keys.end() ? QStringLiteral("Threshold") : type->second;
      if (folder.size > 0) theme.folders.push_back(folder);
    }
  }
  return theme;
}

// How far a folder's images are from `size` pixels (0: a match).
int SizeDistance(const ThemeFolder& f, int size) {
  if (f.type == QLatin1String("Fixed")) return std::abs(f.size - size);
  if (f.type == QLatin1String("Scalable")) {
    if (size < f.minSize) return f.minSize - size;
    if (size > f.maxSize) return size - f.maxSize;
    return 0;
  }
  if (size < f.size - f.threshold) return f.size - f.threshold - size;
  if (size > f.size + f.threshold) return size - f.size - f.threshold;
  return 0;
}

QStringList Extensions() {
  QStringList extensions{QStringLiteral("png"), QStringLiteral("xpm")};
  if (QImageReader::supportedImageFormats().contains("svg")) extensions.insert(1, QStringLiteral("svg"));
  return extensions;
}

QString ExistingImage(const QString& folder, const QString& name, const QStringList& extensions) {
  for (const QString& ext : extensions) {
    const QString path = folder + QLatin1Char('/') + name + QLatin1Char('.') + ext;
    if (QFileInfo(path).isFile()) return path;
  }
  return QString();
}

QString FindInTheme(const Theme& theme, const QString& name, int size, const QStringList& extensions) {
  QString best;
  int bestDistance = INT_MAX;
  for (const ThemeFolder& folder : theme.folders) {
    const int distance = SizeDistance(folder, size);
    if (distance >= bestDistance) continue;
    const QString path = ExistingImage(folder.path, name, extensions);
    if (path.isEmpty()) continue;
    if (distance == 0) return path;
    best = path;
    bestDistance = distance;
  }
  return best;
}

}  // namespace

IconSearch ProgramIconSearch(const QString& packageRoot, const QString& theme) {
  IconSearch search;
  if (!theme.isEmpty()) search.themes << theme;
  if (theme != QLatin1String("hicolor")) search.themes << QStringLiteral("hicolor");
  const QString home = DesktopUser::Find().home;
  if (!home.isEmpty()) search.themeFolders << home + QStringLiteral("/.local/share/icons") << home + QStringLiteral("/.icons");
  search.themeFolders << packageRoot + QStringLiteral("/usr/local/share/icons")
                      << packageRoot + QStringLiteral("/usr/share/icons");
  search.pixmapFolders << packageRoot + QStringLiteral("/usr/share/pixmaps");
  return search;
}

QString FindIconFile(const QString& iconKey, int size, const IconSearch& search) {
  const QString key = QString::fromStdString(StripIconPath(iconKey.toStdString())).trimmed();
  if (key.isEmpty()) return QString();
  if (QDir::isAbsolutePath(key)) {
    const QFileInfo file(key);
    return file.isFile() && file.isReadable() ? key : QString();
  }
  // A name is a file name without folders.
  if (key.contains(QLatin1Char('/')) || key.startsWith(QLatin1Char('.'))) return QString();
  const QStringList extensions = Extensions();
  QStringList pending = search.themes;
  QSet<QString> asked;
  while (!pending.isEmpty() && asked.size() < kMaxThemes) {
    const QString name = pending.takeFirst();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || asked.contains(name)) continue;
    asked.insert(name);
    const Theme theme = ReadTheme(name, search.themeFolders);
    const QString path = FindInTheme(theme, key, size, extensions);
    if (!path.isEmpty()) return path;
    // Inherited themes come before the later fall-backs (hicolor last).
    for (int i = theme.inherits.size() - 1; i >= 0; --i) pending.prepend(theme.inherits[i]);
  }
  for (const QString& folder : search.pixmapFolders) {
    const QString path = ExistingImage(folder, key, extensions);
    if (!path.isEmpty()) return path;
  }
  return QString();
}

QImage LoadProgramIcon(const QString& iconKey, int size, const IconSearch& search) {
  const QString file = FindIconFile(iconKey, size, search);
  if (file.isEmpty()) return QImage();
  QImageReader reader(file);
  // Vector images are drawn at the size they are shown at.
  if (reader.supportsOption(QImageIOHandler::ScaledSize)) reader.setScaledSize(QSize(size, size));
  QImage image = reader.read();
  if (image.isNull()) return QImage();
  if (image.size() != QSize(size, size))
    image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}
