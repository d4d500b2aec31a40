#include "platform/VolumeRoots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/MountNames.h"
#include "platform/MountTable.h"

namespace platform {

namespace {

// Whether `path` is absolute and clean already: no empty, "." or ".."
// name, no trailing slash.
bool IsCleanAbsolute(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    const size_t name = i + 1;  // where the name after this slash starts
    if (path[name] == '/') return false;
    if (path[name] != '.') continue;
    const size_t next = name + 1;
    if (next == path.size() || path[next] == '/') return false;
    if (path[next] == '.' && (next + 1 == path.size() || path[next + 1] == '/')) return false;
  }
  return true;
}

}  // namespace

std::string CleanPath(const std::string& path) {
  // Paths from package lists and walks are clean already.
  if (IsCleanAbsolute(path)) return path;
  std::vector<std::string> names;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string name = path.substr(i, j - i);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& n : names) out += "/" + n;
  return out.empty() ? "/" : out;
}

namespace {

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return "/" + path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

std::set<std::string> MountPoints() {
  std::set<std::string> points{"/"};
  for (const auto& m : ReadMountTable()) points.insert(m.mountPoint);
  return points;
}

std::string ResolveFolderPart(const std::string& path) {
  std::string raw = Absolute(path);
  // A last name of "." or ".." names a folder through dots: resolve it all.
  std::string trimmed = raw;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  std::string last = trimmed.substr(slash + 1);
  if (last == "." || last == "..") {
    char buf[PATH_MAX];
    if (realpath(trimmed.c_str(), buf)) return buf;
    return CleanPath(trimmed);
  }
  std::string clean = CleanPath(raw);
  if (clean == "/") return clean;
  slash = clean.rfind('/');
  std::string folder = slash == 0 ? "/" : clean.substr(0, slash);
  std::string name = clean.substr(slash + 1);
  char buf[PATH_MAX];
  // Resolve the folder from the raw text so that "a/link/../b" follows the
  // link the way the kernel does.
  std::string rawFolder = trimmed.substr(0, trimmed.rfind('/'));
  if (rawFolder.empty()) rawFolder = "/";
  if (realpath(rawFolder.c_str(), buf)) folder = buf;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

namespace {

// The folder `folder` (clean, absolute) with its links resolved.
const std::string& ResolvedFolder(const std::string& folder, FolderCache* cache) {
  const auto known = cache->find(folder);
  if (known != cache->end()) return known->second;
  std::string resolved = folder;
  if (folder != "/") {
    const size_t slash = folder.rfind('/');
    const std::string& parent = ResolvedFolder(slash == 0 ? "/" : folder.substr(0, slash), cache);
    resolved = (parent == "/" ? "" : parent) + folder.substr(slash);
    struct stat st;
    char buf[PATH_MAX];
    if (lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(resolved.c_str(), buf)) resolved = buf;
  }
  return cache->emplace(folder, resolved).first->second;
}

}  // namespace

std::string ResolveFolderPartCached(const std::string& cleanPath, FolderCache* cache) {
  if (cleanPath.empty() || cleanPath[0] != '/' || cleanPath == "/") return cleanPath;
  const size_t slash = cleanPath.rfind('/');
  const std::string& folder = ResolvedFolder(slash == 0 ? "/" : cleanPath.substr(0, slash), cache);
  return (folder == "/" ? "" : folder) + cleanPath.substr(slash);
}

bool IsVolumeRoot(const std::string& path, const std::set<std::string>& mountPoints) {
  if (path.empty()) return false;
  std::string full = ResolveFolderPart(path);
  if (full == "/") return true;
  struct stat st;
  bool exists = lstat(full.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) return false;
  if (mountPoints.count(full)) return true;
  if (!exists || !S_ISDIR(st.st_mode)) return false;
  std::string parent = full.substr(0, full.rfind('/'));
  if (parent.empty()) parent = "/";
  struct stat pst;
  if (stat(parent.c_str(), &pst) != 0) return false;
  return pst.st_dev != st.st_dev || pst.st_ino == st.st_ino;
}

bool IsVolumeRoot(const std::string& path) {
  return IsVolumeRoot(path, MountPoints());
}

std::string MountPointBelow(const std::string& folder, const std::set<std::string>& mountPoints) {
  const std::string prefix = folder == "/" ? folder : folder + "/";
  const auto first = mountPoints.lower_bound(prefix);
  if (first == mountPoints.end() || first->compare(0, prefix.size(), prefix) != 0 || *first == "/")
    return std::string();
  return *first;
}

std::string BindMountOf(const std::string& path) {
  const std::string full = ResolveFolderPart(path);
  const std::vector<MountEntry> table = ReadMountTable();
  // Of mounts stacked at one place, the last listed is the one seen.
  const MountEntry* at = nullptr;
  for (const MountEntry& m : table)
    if (m.mountPoint == full) at = &m;
  if (!at) return std::string();
  // The same file system shown elsewhere, by a mount listed before this
  // one (the first of two mounts of a whole file system is its own).
  for (const MountEntry& m : table) {
    if (&m == at) break;
    if (m.major != at->major || m.minor != at->minor || !PathIsAtOrBelow(at->root, m.root)) continue;
    const std::string rest = m.root == "/" ? at->root : at->root.substr(m.root.size());
    const std::string shown = (m.mountPoint == "/" ? std::string() : m.mountPoint) + (rest == "/" ? "" : rest);
    return shown.empty() ? "/" : shown;
  }
  if (at->root == "/") return std::string();
  return at->root + " on " + at->source;
}

std::string VolumeRootReason(const std::string& path) {
  const std::string bound = BindMountOf(path);
  return bound.empty() ? "the root of a volume" : "a mount point, a bind mount of " + bound;
}

}  // namespace platform
