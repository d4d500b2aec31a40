#include "platform/SystemData.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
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
    const std::string& point = place.overlay->mountPoint;
    names.overlay = point;
    if (!place.why.empty())
      names.why = "it lies on the overlay at " + point + ", whose layer folders cannot be told (" + place.why + ")";
    for (size_t i = 0; i < place.layers.size(); ++i) {
      const std::string& layer = place.layers[i];
      // A layer is the folder its name leads to now, followed through
      // links and "..", as the kernel followed it when it mounted the
      // overlay; the upper one must prove that it is still that folder.
      char resolved[PATH_MAX];
      std::string why;
      if (!realpath(layer.c_str(), resolved)) {
        why = "whose layer folder '" + layer + "' is not there (moved since it was mounted?)";
      } else if (i == 0 && place.hasUpper) {
        why = platform::ProveUpperFolder(place, folder, resolved);
        if (!why.empty()) why = "whose upper folder is not told by its name: " + why;
      }
      if (!why.empty()) {
        // The root of this process's own view, built where it cannot see
        // (a container's): its files are judged by their own paths.
        if (point == "/") continue;
        names.why = "it lies on the overlay at " + point + ", " + why;
        break;
      }
      if (i == 0 && place.hasUpper) names.upper = true;
      const std::string top = resolved;
      names.folders.push_back(top == "/" ? (place.inside.empty() ? "/" : place.inside) : top + place.inside);
    }
  }
  return m_layerNames.emplace(folder, std::move(names)).first->second;
}

QString SystemData::WhyNotShown(const std::string& path, const LayerNames& layers) const {
  struct stat shown;
  if (layers.folders.empty() || lstat(path.c_str(), &shown) != 0) return QString();
  const std::string name = path.substr(path.rfind('/'));
  for (size_t i = 0; i < layers.folders.size(); ++i) {
    const std::string named = layers.folders[i] == "/" ? name : layers.folders[i] + name;
    struct stat there;
    if (lstat(named.c_str(), &there) != 0) {
      if (errno == ENOENT) continue;
      return QStringLiteral("it lies on the overlay at %1, and its name in a layer, %2, cannot be read")
          .arg(Local(layers.overlay), Local(named));
    }
    // The upper folder proved itself: what it holds under the name is what
    // the overlay shows. Below it, the item must be the very one shown.
    if ((i == 0 && layers.upper) || platform::IsShownObject(shown, there, named)) return QString();
    return QStringLiteral(
               "it lies on the overlay at %1, and %2 is not the item the overlay shows: a layer folder's name "
               "leads elsewhere since it was mounted")
        .arg(Local(layers.overlay), Local(named));
  }
  return QStringLiteral("it lies on the overlay at %1, and none of its layer folders holds it as the overlay shows it")
      .arg(Local(layers.overlay));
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
  const QString hidden = WhyNotShown(path, layers);
  if (!hidden.isEmpty()) return hidden;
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
