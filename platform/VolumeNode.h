// A volume's node held open read-only while a run locks, flushes and
// releases the volume (CVolumeManager): its own block device, or the image
// file that holds its window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/VolumeLocation.h"

namespace platform {

class VolumeNode {
 public:
  VolumeNode() = default;
  ~VolumeNode() { Close(); }
  VolumeNode(const VolumeNode&) = delete;
  VolumeNode& operator=(const VolumeNode&) = delete;

  // Opens the node of `where` read-only (its block device, else its image
  // file); 0, or the Windows error of the failed open.
  uint32_t Open(const VolumeLocation& where);
  bool IsOpen() const { return m_fd >= 0; }
  // Writes out what the node's cache holds (fsync; a node that cannot be
  // synced counts as written). False when that failed.
  bool Sync();
  void Close();

 private:
  int m_fd = -1;
};

// syncfs of the file system mounted at each folder, every one of them even
// after a failure. False when one could not be opened or synced.
bool SyncFileSystems(const std::vector<std::string>& mountPoints);

}  // namespace platform
