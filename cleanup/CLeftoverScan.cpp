#include "cleanup/CLeftoverScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform/DesktopUser.h"
#include "cleanup/FlatpakApps.h"
#include "platform/InstalledFiles.h"
#include "cleanup/LeftoverPaths.h"
#include "platform/ProtectedFolders.h"
#include "cleanup/RemovedPrograms.h"
#include "libs/runlog/RunLog.h"

using leftover::Fd;
using leftover::JoinPath;
using leftover::ParentPath;

namespace {

// A name that stands for one path component.
bool IsComponentName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// One place the scan looks at: `name` directly in the searched folder
// `folder`. An install folder gives only its content; a launcher is a file.
struct Place {
  enum Kind { InstallFolder, NamedPath, Launcher };
  Kind kind;
  QString folder;
  QString name;
  QString Path() const { return JoinPath(folder, name); }
};

class Walker {
 public:
  Walker(const ProtectedFolders& deny, const InstalledFiles& owned, int maxDepth, int maxItems, QStringList* notes,
         std::vector<LeftoverItem>* items)
      : m_deny(deny), m_owned(owned), m_maxDepth(maxDepth), m_maxItems(maxItems), m_notes(notes), m_items(items) {}

  void Visit(const Place& place) {
    if (m_full) return;
    const Fd folder = leftover::OpenFolder(place.folder);
    if (!folder.valid()) {
      if (errno == ELOOP || errno == ENOTDIR)
        Note(QStringLiteral("not scanned, a symbolic link or no folder: %1").arg(place.folder));
      else if (errno != ENOENT)
        Note(QStringLiteral("not scanned: %1: %2").arg(place.folder, QString::fromLocal8Bit(strerror(errno))));
      return;
    }
    struct stat rootSt {};
    if (fstat(folder.get(), &rootSt) != 0) return;
    struct stat st {};
    if (fstatat(folder.get(), QFile::encodeName(place.name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    const QString path = place.Path();
    if (LeftOut(path)) return;
    const bool isDir = S_ISDIR(st.st_mode);
    if (place.kind == Place::Launcher) {
      if (!isDir) Add(path, place.folder, path, st);
      return;
    }
    if (isDir && st.st_dev != rootSt.st_dev) {
      Note(QStringLiteral("left out, another file system: %1").arg(path));
      return;
    }
    if (place.kind == Place::InstallFolder) {
      if (!isDir) return;
    } else {
      Add(path, place.folder, path, st);
      if (!isDir) return;
    }
    Fd dir(openat(folder.get(), QFile::encodeName(place.name).constData(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
      Note(QStringLiteral("not walked: %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
      return;
    }
    Walk(dir.get(), path, rootSt.st_dev, 1, place.folder, path);
  }

  bool Full() const { return m_full; }

 private:
  void Note(const QString& text) {
    LogInfo("Leftover scan: %s", text.toUtf8().constData());
    m_notes->append(text);
  }

  // A path of the deny table (or above one), or one an installed package
  // names (or holds a path of), is never an item: noted.
  bool LeftOut(const QString& path) {
    if (m_deny.Protects(path)) {
      Note(QStringLiteral("left out, a folder the system or the desktop shares, a mount point, or above one: %1")
               .arg(path));
      return true;
    }
    if (m_owned.Owns(path)) {
      Note(QStringLiteral("left out, named by an installed package: %1").arg(path));
      return true;
    }
    return false;
  }

  void Add(const QString& path, const QString& root, const QString& anchor, const struct stat& st) {
    if (m_items->size() >= static_cast<size_t>(m_maxItems)) {
      if (!m_full)
        Note(QStringLiteral("the scan stopped at %1 items; what lies further is not listed").arg(m_maxItems));
      m_full = true;
      return;
    }
    LeftoverItem item;
    item.text = item.path = path;
    item.kind = S_ISDIR(st.st_mode) ? 1 : 0;
    item.root = root;
    item.anchor = anchor;
    item.device = static_cast<quint64>(st.st_dev);
    item.inode = static_cast<quint64>(st.st_ino);
    item.type = static_cast<quint32>(st.st_mode & S_IFMT);
    item.bytes = S_ISREG(st.st_mode) ? static_cast<qint64>(st.st_size) : 0;
    m_items->push_back(item);
  }

  void Walk(int dirFd, const QString& dirPath, dev_t device, int depth, const QString& root, const QString& anchor) {
    std::vector<std::string> names;
    if (!leftover::ReadNames(dirFd, &names)) {
      Note(QStringLiteral("not read completely: %1").arg(dirPath));
      return;
    }
    for (const std::string& raw : names) {
      if (m_full) return;
      if (!leftover::RoundTrips(raw)) {
        Note(QStringLiteral("left out, a name that is not valid text in %1").arg(dirPath));
        continue;
      }
      const QString name = QFile::decodeName(QByteArray::fromStdString(raw));
      const QString path = JoinPath(dirPath, name);
      struct stat st {};
      if (fstatat(dirFd, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (LeftOut(path)) continue;
      if (!S_ISDIR(st.st_mode)) {
        Add(path, root, anchor, st);
        continue;
      }
      if (st.st_dev != device) {
        Note(QStringLiteral("left out, another file system: %1").arg(path));
        continue;
      }
      Add(path, root, anchor, st);
      if (depth >= m_maxDepth) {
        Note(QStringLiteral("not walked below %1 levels: %2").arg(m_maxDepth).arg(path));
        continue;
      }
      Fd child(openat(dirFd, raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) {
        Note(QStringLiteral("not walked: %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        continue;
      }
      Walk(child.get(), path, device, depth + 1, root, anchor);
    }
  }

  const ProtectedFolders& m_deny;
  const InstalledFiles& m_owned;
  const int m_maxDepth;
  const int m_maxItems;
  QStringList* m_notes;
  std::vector<LeftoverItem>* m_items;
  bool m_full = false;
};

}  // namespace

CLeftoverScan::CLeftoverScan(const CAppEnum& enumerator) : m_enum(enumerator) {}

QString CLeftoverScan::InstallFolderName(const QString& installLocation, const QString& packageRoot) {
  if (!installLocation.startsWith(QLatin1Char('/'))) return QString();
  const QString clean = QDir::cleanPath(installLocation);
  const QString root = packageRoot.isEmpty() ? QString() : QDir::cleanPath(packageRoot);
  for (const char* parent : {"/opt/", "/usr/lib/", "/usr/share/"}) {
    const QString prefix = (root == QLatin1String("/") ? QString() : root) + QLatin1String(parent);
    if (!clean.startsWith(prefix)) continue;
    const QString name = clean.mid(prefix.size());
    if (IsComponentName(name)) return name;
  }
  return QString();
}

QStringList CLeftoverScan::ProgramNames(const InstalledApp& app, const QString& installFolderName) {
  QStringList names;
  auto add = [&names](const QString& name) {
    if (IsComponentName(name) && !names.contains(name)) names << name;
  };
  add(app.packageId);
  for (const QString& id : app.desktopIds)
    if (id.endsWith(QLatin1String(".desktop"))) add(id.left(id.size() - 8));
  add(installFolderName);
  return names;
}

bool CLeftoverScan::WasRemoved(const InstalledApp& app) {
  InstalledApp removed;
  if (FindRemovedProgram(app.packageId, app.isStoreApp, &removed) && removed.packageId == app.packageId) return true;
  m_notes << QStringLiteral("not scanned: the uninstaller never removed %1").arg(app.packageId);
  return false;
}

std::vector<LeftoverItem> CLeftoverScan::Scan(const InstalledApp& app) {
  m_notes.clear();
  std::vector<LeftoverItem> found;
  if (app.isStoreApp || !WasRemoved(app)) return found;
  const DpkgDatabase& db = m_enum.Database();
  const QString root = db.Root().isEmpty() ? QString() : QDir::cleanPath(db.Root());
  if (IsPackageName(app.packageId)) {
    for (const DpkgPackage& package : db.Packages({app.packageId})) {
      if (package.name == app.packageId && IsOnMachineState(package.state)) {
        m_notes << QStringLiteral("%1 is still installed: its files are its own, not leftovers").arg(app.packageId);
        return found;
      }
    }
  }

  const DesktopUser user = DesktopUser::Find();
  const ProtectedFolders deny = ProtectedFolders::Now(root);
  QString installName = InstallFolderName(app.installLocation, root);
  if (installName.isEmpty() && !app.installLocation.isEmpty())
    m_notes << QStringLiteral("not scanned, not where packages keep their folders: %1").arg(app.installLocation);
  // A folder the program shares with others (a multiarch folder, one named
  // after no program) is not its own, whatever a record says.
  if (!installName.isEmpty() &&
      !CAppEnum::IsProgramFolderName(installName, QStringList{app.packageId, app.name} + app.desktopIds)) {
    m_notes << QStringLiteral("not scanned, not named after the program: %1").arg(app.installLocation);
    installName.clear();
  }
  const QString installFolder = installName.isEmpty() ? QString() : QDir::cleanPath(app.installLocation);
  const QStringList baseNames = ProgramNames(app, QString());
  QStringList names = ProgramNames(app, installName);

  const QStringList searched = {user.ConfigHome(),
                                user.DataHome(),
                                user.CacheHome(),
                                user.StateHome(),
                                root + QStringLiteral("/var/lib"),
                                root + QStringLiteral("/var/cache")};
  const QStringList launcherFolders = {user.DataHome() + QStringLiteral("/applications"),
                                       root + QStringLiteral("/usr/share/applications"),
                                       root + QStringLiteral("/usr/local/share/applications"), user.DesktopFolder()};
  QStringList launchers;
  for (const QString& id : app.desktopIds)
    if (id.endsWith(QLatin1String(".desktop")) && IsComponentName(id) && !id.startsWith(QLatin1Char('.')))
      launchers << id;

  // The records: the package in state config-files with its files, and
  // the associations.
  std::vector<LeftoverItem> records = m_enum.FindRegistryLeftovers(app);

  InstalledFiles owned;
  if (!owned.Load(db)) {
    m_notes << QStringLiteral("the package database could not be asked: nothing is listed");
    return found;
  }

  // An install folder that is no folder of the program's gives no name.
  if (!installFolder.isEmpty()) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(installFolder);
    if (lstat(native.constData(), &st) == 0) {
      struct stat parent {};
      QString why;
      if (!S_ISDIR(st.st_mode))
        why = QStringLiteral("no folder");
      else if (deny.Protects(installFolder))
        why = QStringLiteral("a folder the system shares");
      else if (owned.Owns(installFolder))
        why = QStringLiteral("named by an installed package");
      else if (lstat(QFile::encodeName(ParentPath(installFolder)).constData(), &parent) != 0 ||
               parent.st_dev != st.st_dev)
        why = QStringLiteral("another file system");
      if (!why.isEmpty()) {
        m_notes << QStringLiteral("not scanned, %1: %2").arg(why, installFolder);
        if (!baseNames.contains(installName)) names.removeAll(installName);
      }
    }
  }

  Walker walker(deny, owned, m_maxDepth, m_maxItems, &m_notes, &found);
  if (names.contains(installName)) walker.Visit({Place::InstallFolder, ParentPath(installFolder), installName});
  for (const QString& folder : searched)
    for (const QString& name : names) walker.Visit({Place::NamedPath, QDir::cleanPath(folder), name});
  for (const QString& folder : launcherFolders)
    for (const QString& id : launchers) walker.Visit({Place::Launcher, QDir::cleanPath(folder), id});

  for (const LeftoverItem& record : records) {
    if (record.kind == 2 && !record.valueName.isEmpty()) {
      const QString host = QDir::cleanPath(db.HostPath(record.valueName));
      if (deny.Protects(host) || owned.Owns(host)) {
        m_notes << QStringLiteral("left out, shared or named by an installed package: %1").arg(host);
        continue;
      }
    }
    found.push_back(record);
  }
  return found;
}

std::vector<StoreLeftover> CLeftoverScan::ScanStore(const InstalledApp& app) {
  m_notes.clear();
  if (!app.isStoreApp || !WasRemoved(app)) return {};
  for (const FlatpakInstallation& installation : FlatpakInstallations()) {
    if (!FlatpakDeployment(installation, app.packageId).isEmpty()) {
      m_notes << QStringLiteral("%1 is still installed: its data is its own, not a leftover").arg(app.packageId);
      return {};
    }
  }
  const ProtectedFolders deny = ProtectedFolders::Now(QString());
  std::vector<StoreLeftover> found;
  for (const StoreLeftover& folder : m_enum.EnumMrtCache(app.packageId)) {
    if (deny.Protects(folder.keyPath)) {
      m_notes << QStringLiteral("left out, a folder the desktop shares: %1").arg(folder.keyPath);
      continue;
    }
    found.push_back(folder);
  }
  return found;
}
