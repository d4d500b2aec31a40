// Whether a path lies on a disk of the disk table: a file written there
// would land on that disk's bytes. Recovery writes what it extracts only to
// files that lie elsewhere.
#pragma once

#include <string>

#include "platform/DiskTable.h"

namespace platform {

// True when a file written in the file system holding `path` (which must
// exist) could land on the disk by some road (DeviceGraph.h): its own node
// or a partition, a loop device over the same bytes, a device stacked on
// any of those (device mapper, md), an overlay whose upper folder lies
// there, a FUSE file system whose source or daemon holds one of them, an
// image stored on such a file system, and so on down. Also true when that
// cannot be told (the path does not stat, or a road cannot be followed),
// so a caller that refuses on true never writes to the disk by mistake.
// Writers that hold the folder open use OutputFolder.h instead.
bool PathLiesOnDisk(const std::string& path, const DiskEntry& disk);

}  // namespace platform
