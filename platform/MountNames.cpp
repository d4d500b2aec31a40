#include "platform/MountNames.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// `base` followed by `rest` ("" or starting with '/').
std::string Join(const std::string& base, const std::string& rest) {
  if (rest.empty()) return base;
  return base == "/" ? rest : base + rest;
}

// What lies below `folder` in `path` ("" for the folder itself, else
// starting with '/'); `path` is at or below `folder`.
std::string Below(const std::string& path, const std::string& folder) {
  return folder == "/" ? (path == "/" ? std::string() : path) : path.substr(folder.size());
}

// A mount whose root can stand for a folder: an absolute one that was not
// deleted since it was mounted.
bool HasUsableRoot(const MountEntry& m) {
  static const std::string deleted = "//deleted";
  return !m.root.empty() && m.root[0] == '/' &&
         !(m.root.size() >= deleted.size() &&
           m.root.compare(m.root.size() - deleted.size(), deleted.size(), deleted) == 0);
}

}  // namespace

bool PathIsAtOrBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

MountNames::MountNames(std::vector<MountEntry> table) : m_table(std::move(table)) {}

MountNames MountNames::Now() {
  return MountNames(ReadMountTable());
}

const MountEntry* MountNames::MountOf(const std::string& folder, uint64_t mountId) const {
  // The mount the kernel named, when the table (read before) still agrees.
  if (mountId != 0)
    for (const MountEntry& m : m_table)
      if (static_cast<uint64_t>(m.id) == mountId && PathIsAtOrBelow(folder, m.mountPoint)) return &m;
  const MountEntry* found = nullptr;
  for (const MountEntry& m : m_table)
    if (PathIsAtOrBelow(folder, m.mountPoint) && (!found || m.mountPoint.size() >= found->mountPoint.size()))
      found = &m;
  return found;
}

std::vector<std::string> MountNames::OtherNames(const std::string& folder, uint64_t mountId) const {
  std::vector<std::string> names;
  const MountEntry* on = MountOf(folder, mountId);
  if (!on || !HasUsableRoot(*on)) return names;
  // The folder's path within its file system.
  const std::string inside = Join(on->root, Below(folder, on->mountPoint));
  for (const MountEntry& m : m_table) {
    if (m.major != on->major || m.minor != on->minor || !HasUsableRoot(m)) continue;
    if (!PathIsAtOrBelow(inside, m.root)) continue;
    const std::string name = Join(m.mountPoint, Below(inside, m.root));
    if (name != folder && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::vector<std::string> MountNames::OtherNames(const std::string& folder) const {
  struct statx stx {};
  if (statx(AT_FDCWD, folder.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &stx) != 0) return {};
  return OtherNames(folder, (stx.stx_mask & STATX_MNT_ID) ? stx.stx_mnt_id : 0);
}

}  // namespace platform
