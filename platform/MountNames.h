// The other names of a folder through the mount table. A file system can
// be mounted more than once, and a bind mount shows a part of one elsewhere
// (a chroot's or a container's bound /usr, a folder bound into a home):
// each such mount is another road to the same files. /proc/self/mountinfo
// gives, for each mount, its file system (the device number) and the folder
// of that file system it shows (its root); a folder's path within its file
// system is its mount's root followed by what lies below the mount point,
// and every mount of the same file system whose root holds that path names
// the folder too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/MountTable.h"

namespace platform {

class MountNames {
 public:
  explicit MountNames(std::vector<MountEntry> table);
  // The mounts of this process now.
  static MountNames Now();

  // Every other absolute path that reaches `folder` (absolute, clean, its
  // links resolved) through a mount of its file system, each once, in the
  // table's order; none when the folder is reached through no other mount.
  // `mountId` is the mount it lies on (statx's stx_mnt_id); 0 when unknown:
  // the mount is then the one with the deepest mount point above it (the
  // last listed of those, which covers the ones before).
  std::vector<std::string> OtherNames(const std::string& folder, uint64_t mountId) const;
  // The same, the mount found by a statx of `folder` (none when it does
  // not exist).
  std::vector<std::string> OtherNames(const std::string& folder) const;

  const std::vector<MountEntry>& Table() const { return m_table; }

 private:
  const MountEntry* MountOf(const std::string& folder, uint64_t mountId) const;

  std::vector<MountEntry> m_table;
};

// True when `path` is `folder` or lies below it (both absolute and clean).
bool PathIsAtOrBelow(const std::string& path, const std::string& folder);

}  // namespace platform
