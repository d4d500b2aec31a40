// Everything a folder holds, to tell exactly what an operation changed in
// it: each entry below the folder (and the folder itself) by its type,
// mode, owner and content (a regular file's bytes, a link's target).
// Symbolic links are not followed. Tests that must prove that nothing but
// the expected paths changed compare two snapshots.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"

namespace testutil {

using TreeSnapshot = std::map<std::string, std::string>;

namespace snapshot_detail {

inline void Add(const std::string& path, const std::vector<std::string>& leaveOut, TreeSnapshot* out) {
  if (std::find(leaveOut.begin(), leaveOut.end(), path) != leaveOut.end()) return;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  std::string entry = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  if (S_ISREG(st.st_mode)) entry += " " + ReadFile(path);
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    const ssize_t n = readlink(path.c_str(), &target[0], target.size());
    entry += " -> " + target.substr(0, n > 0 ? static_cast<size_t>(n) : 0);
  }
  (*out)[path] = entry;
  if (!S_ISDIR(st.st_mode)) return;
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(dir);
  for (const std::string& name : names) Add(path + "/" + name, leaveOut, out);
}

}  // namespace snapshot_detail

// The folder `folder` with everything below it; the paths of `leaveOut`
// (absolute) are left out with all they hold.
inline TreeSnapshot Snapshot(const std::string& folder, const std::vector<std::string>& leaveOut = {}) {
  TreeSnapshot out;
  snapshot_detail::Add(folder, leaveOut, &out);
  return out;
}

// The paths that are gone, new or changed from `before` to `after`, in
// order.
inline std::vector<std::string> Changes(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::vector<std::string> changed;
  for (const auto& [path, entry] : before) {
    const auto now = after.find(path);
    if (now == after.end() || now->second != entry) changed.push_back(path);
  }
  for (const auto& [path, entry] : after)
    if (!before.count(path)) changed.push_back(path);
  std::sort(changed.begin(), changed.end());
  return changed;
}

}  // namespace testutil
