#include "platform/SystemData.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <QFile>

#include "platform/DeviceGraphProbe.h"
#include "platform/VolumeRoots.h"

namespace {

// The system's own folders: everything below them is the system's.
const char* const kSystemFolders[] = {"/etc",  "/boot", "/usr", "/var", "/bin",
                                      "/sbin", "/proc", "/sys", "/dev", "/run"};
// Below a system folder, yet the users' own.
const char* const kUsersFoldersInSystem[] = {"/usr/local", "/var/tmp"};
// Where no package installs a file: the users' homes and the transient
// folders. The package database is not needed below them.
const char* const kNoPackageFolders[] = {"/home", "/root", "/tmp", "/var/tmp"};
// Folders whose file systems count as the system's, for hard links: the
// system folders, "/" and where packages install programs.
const char* const kSystemFileSystemFolders[] = {"/",       "/etc",  "/boot", "/usr",       "/var",
                                                "/bin",    "/sbin", "/lib",  "/lib32",     "/lib64",
                                                "/libx32", "/run",  "/opt",  "/usr/local", "/srv"};

// Overlays over overlays are followed this deep.
constexpr int kMaxOverlayDepth = 8;

bool IsBelow(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && platform::PathIsAtOrBelow(path, folder);
}

QString Local(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// The file system `path` lies on (links followed, nothing mounted on the way).
bool FileSystemOf(const std::string& path, dev_t* dev) {
  struct stat st;
  if (fstatat(AT_FDCWD, path.c_str(), &st, AT_NO_AUTOMOUNT) != 0) return false;
  *dev = st.st_dev;
  return true;
}

}  // namespace

std::string SystemData::SystemFolderAbove(const std::string& path) {
  if (path.size() < 2 || path[0] != '/') return std::string();
  const size_t slash = path.find('/', 1);
  if (slash == std::string::npos || slash + 1 >= path.size()) return std::string();  // a top-level folder itself
  const std::string top = path.substr(0, slash);
  bool system = top.compare(0, 4, "/lib") == 0;
  for (const char* folder : kSystemFolders) system = system || top == folder;
  if (!system) return std::string();
  for (const char* own : kUsersFoldersInSystem)
    if (platform::PathIsAtOrBelow(path, own)) return std::string();
  return top;
}

SystemData::SystemData() : SystemData(DpkgDatabase()) {}

SystemData::SystemData(const DpkgDatabase& database)
    : m_database(database),
      m_packageRoot(database.Root().toStdString()),
      m_mounts(platform::MountNames::Now()),
      m_mountPoints([this] {
        std::set<std::string> points{"/"};
        for (const platform::MountEntry& m : m_mounts.Table()) points.insert(m.mountPoint);
        return points;
      }()),
      m_folders(ProtectedFolders::Now(database.Root(), ProtectedFolders::Mounts::Alone, m_mountPoints)) {
  if (!database.Usable()) m_unusable = QStringLiteral("the package database could not be read: ") + database.Problem();
  // The file systems that hold system folders: those of the folders
  // themselves and of the package root's, and those mounted below them
  // (/var/log or /boot/efi on volumes of their own; the kernel's /proc and
  // /sys trees hold no files to link), told by the mount table without
  // asking each (a mount's file system may not answer).
  std::vector<std::string> folders(std::begin(kSystemFileSystemFolders), std::end(kSystemFileSystemFolders));
  if (!m_packageRoot.empty())
    for (const char* folder : kSystemFileSystemFolders)
      folders.push_back(std::string(folder) == "/" ? m_packageRoot : m_packageRoot + folder);
  for (const std::string& folder : folders) {
    dev_t dev;
    if (FileSystemOf(folder, &dev)) m_systemFileSystems.insert(dev);
  }
  for (const platform::MountEntry& m : m_mounts.Table()) m_overlays = m_overlays || m.fsType == "overlay";
  for (const platform::MountEntry& m : m_mounts.Table())
    if (!SystemFolderAbove(m.mountPoint).empty() && !platform::PathIsAtOrBelow(m.mountPoint, "/proc") &&
        !platform::PathIsAtOrBelow(m.mountPoint, "/sys"))
      m_systemFileSystems.insert(makedev(m.major, m.minor));
}

const InstalledFiles* SystemData::Packages() const {
  if (!m_packagesTried) {
    m_packagesTried = true;
    if (!m_installed.Load(m_database)) {
      m_unreadable = QStringLiteral("the package database could not be read");
      if (!m_database.Usable()) m_unreadable += QStringLiteral(": ") + m_database.Problem();
    }
  }
  return m_unreadable.isEmpty() ? &m_installed : nullptr;
}

bool SystemData::PackagesCouldName(const std::string& name) const {
  // Under a package root the packages' files lie below it (and a folder
  // above it holds them).
  if (!m_packageRoot.empty())
    return platform::PathIsAtOrBelow(name, m_packageRoot) || platform::PathIsAtOrBelow(m_packageRoot, name);
  for (const char* folder : kNoPackageFolders)
    if (IsBelow(name, folder)) return false;
  return true;
}

QString SystemData::WhyName(const std::string& name) const {
  const QString protectedWhy = m_folders.Why(Local(name));
  if (!protectedWhy.isEmpty()) return protectedWhy;
  if (!m_unusable.isEmpty()) return m_unusable;
  const std::string system = SystemFolderAbove(name);
  if (!system.empty()) return QStringLiteral("it lies in a folder of the system (%1)").arg(Local(system));
  if (!PackagesCouldName(name)) return QString();
  const InstalledFiles* installed = Packages();
  if (!installed) return m_unreadable;
  if (installed->Owns(name)) return QStringLiteral("an installed package names it or something in it");
  return QString();
}

const std::vector<std::string>& SystemData::OtherNamesOf(const std::string& folder) const {
  const auto known = m_otherNames.find(folder);
  if (known != m_otherNames.end()) return known->second;
  return m_otherNames.emplace(folder, m_mounts.OtherNames(folder)).first->second;
}

const SystemData::LayerNames& SystemData::LayerNamesOf(const std::string& folder) const {
  const auto known = m_layerNames.find(folder);
  if (known != m_layerNames.end()) return known->second;
  LayerNames names;
  platform::OverlayPlace place;
  if (m_overlays && platform::PlaceOnOverlay(m_mounts.Table(), folder, &place)) {
    if (!place.why.empty())
      names.why = "it lies on the overlay at " + place.overlay->mountPoint + ", whose layer folders cannot be told (" +
                  place.why + ")";
    for (const std::string& layer : place.layers) {
      struct stat st;
      if (lstat(layer.c_str(), &st) != 0) {
        // The root of this process's own view, built where it cannot see
        // (a container's): its files are judged by their own paths.
        if (place.overlay->mountPoint == "/") continue;
        // Moved or removed since it was mounted: what the layer is now
        // cannot be told.
        names.why = "it lies on the overlay at " + place.overlay->mountPoint + ", whose layer folder '" + layer +
                    "' is not there (moved since it was mounted?)";
        break;
      }
      names.folders.push_back(layer == "/" ? (place.inside.empty() ? "/" : place.inside) : layer + place.inside);
    }
  }
  return m_layerNames.emplace(folder, std::move(names)).first->second;
}

QString SystemData::Why(const std::string& path) const {
  return WhyAt(path, 0);
}

QString SystemData::WhyAt(const std::string& path, int depth) const {
  const QString why = WhyName(path);
  if (!why.isEmpty() || path.empty() || path[0] != '/' || path == "/") return why;
  // Another volume, or a bind mount, inside a folder is none of its content.
  const std::string mounted = platform::MountPointBelow(path, m_mountPoints);
  if (!mounted.empty()) return QStringLiteral("it holds a mount point (%1)").arg(Local(mounted));
  // The same item under the other names its folder has.
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash);
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  for (const std::string& other : OtherNamesOf(folder)) {
    const std::string named = other == "/" ? name : other + name;
    const QString otherWhy = WhyName(named);
    if (!otherWhy.isEmpty()) return QStringLiteral("%1 (it is also %2)").arg(otherWhy, Local(named));
  }
  // On an overlay, its names in the layers, each with all of its own.
  const LayerNames& layers = LayerNamesOf(folder);
  if (!layers.why.empty()) return Local(layers.why);
  for (const std::string& layer : layers.folders) {
    const std::string named = layer == "/" ? name : layer + name;
    const QString layerWhy = depth < kMaxOverlayDepth
                                 ? WhyAt(named, depth + 1)
                                 : QStringLiteral("overlays over overlays are followed %1 deep").arg(kMaxOverlayDepth);
    if (!layerWhy.isEmpty()) return QStringLiteral("%1 (it is also %2)").arg(layerWhy, Local(named));
  }
  return QString();
}

QString SystemData::Why(const QString& path) const {
  const std::string resolved = platform::ResolveFolderPart(QFile::encodeName(path).toStdString());
  const QString why = Why(resolved);
  if (!why.isEmpty()) return why;
  struct stat st;
  return lstat(resolved.c_str(), &st) == 0 ? WhyLinked(st) : QString();
}

QString SystemData::WhyLinked(const struct stat& st) const {
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1 || !m_systemFileSystems.count(st.st_dev)) return QString();
  return QStringLiteral(
             "possibly another name of a system file (it has %1 names, on a file system that holds "
             "system folders)")
      .arg(static_cast<qulonglong>(st.st_nlink));
}
