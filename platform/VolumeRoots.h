// Volume roots: "/" and every mount point. Nothing that destroys files may
// take a volume root as an item, whether it was chosen, dropped or reached
// by walking a folder; the drop handler, the file chooser and the erase run
// all ask here.
#pragma once

#include <set>
#include <string>
#include <unordered_map>

namespace platform {

// The mount points of this process (from /proc/self/mountinfo, escapes
// decoded). Always holds "/".
std::set<std::string> MountPoints();

// The absolute form of path in which the folder part is resolved (symbolic
// links, "." and "..") and the last name is kept as it stands, so that a
// symbolic link named last stays the link itself. "/" stays "/"; a path
// whose folder does not exist keeps its lexically cleaned folder.
std::string ResolveFolderPart(const std::string& path);

// `path` (absolute) cleaned lexically: no empty or "." names, ".." taken
// back, no trailing slash; "/" for the root.
std::string CleanPath(const std::string& path);

// Folders resolved before: folder -> the folder with its links resolved.
using FolderCache = std::unordered_map<std::string, std::string>;
// ResolveFolderPart of a clean absolute path, for many paths in few
// folders: each folder is resolved once, from its resolved parent (one
// lstat, a realpath only where it is a link), and kept in `cache`. A
// folder that does not exist stays as written.
std::string ResolveFolderPartCached(const std::string& cleanPath, FolderCache* cache);

// True when path names "/" or a mount point: it is listed in mountPoints
// (after ResolveFolderPart), or it is a folder on another device than its
// parent folder. A symbolic link is never a volume root: removing it leaves
// its target alone.
bool IsVolumeRoot(const std::string& path, const std::set<std::string>& mountPoints);
// The same with a fresh read of the mount points.
bool IsVolumeRoot(const std::string& path);

// The first of `mountPoints` that lies strictly below `folder` (absolute,
// clean, its links resolved); empty when none does.
std::string MountPointBelow(const std::string& folder, const std::set<std::string>& mountPoints);
// What a mount at `path` shows when it is a bind mount (a part of a file
// system, or a file system mounted elsewhere too): the path where that
// shows through another mount, else its folder within its file system and
// the mount's source ("/data/a.txt on /dev/sdb1"). Empty when `path` is no
// mount point, or the only mount of a whole file system. Reads the mount
// table of this process.
std::string BindMountOf(const std::string& path);
// Why `path` is refused as a volume root, for the user: "a mount point, a
// bind mount of X" for a bind mount, else "the root of a volume".
std::string VolumeRootReason(const std::string& path);

}  // namespace platform
