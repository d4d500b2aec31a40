// The folder a recovery writes what it gives back into, held open from
// before the scan to its last file, so that nothing it writes can land on
// the disk it scans.
//
// The folder is opened once (O_PATH|O_DIRECTORY, no link followed in its
// last component) and every decision is taken on descriptors, never on a
// path: the folder's file system, and then each created file's, must reach
// the scanned disk by no road (DeviceGraph.h). Files are created relative
// to the opened folder with O_CREAT|O_EXCL|O_NOFOLLOW, so an existing file
// or a link in its place is never written through. After the scan Recheck
// makes sure the folder's path still names the folder that was opened.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>

#include "platform/DeviceGraph.h"
#include "platform/DiskTable.h"

namespace platform {

class OutputFolder {
 public:
  OutputFolder() = default;
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Opens the folder `path` and decides on its file system against the
  // scanned disk. Empty when it is taken; else why it is refused. A road
  // that cannot be followed refuses too, unless `allowUnknown`.
  std::string Open(const std::string& path, const DiskEntry& scanned, bool allowUnknown);
  // After the scan: the path still names the opened folder, and its file
  // system still reaches no part of the scanned disk. Empty or why not.
  std::string Recheck();
  // Whether the folder has an entry `name` (a link counts as one).
  bool Holds(const std::string& name) const;
  // Creates the new file `name` in the folder and decides on it. Answers
  // its descriptor (open for writing), or -1 with `why`; a created file
  // that is refused is removed again. Create, Discard and Finish may be
  // called from several threads at once.
  int Create(const std::string& name, std::string* why);
  // Closes `fd`, a file Create made as `name`, and removes that file when
  // the name still leads to it.
  void Discard(const std::string& name, int fd);
  // Closes `fd`, a file Create made as `name` and wrote whole; when the
  // close fails (the last writes did not land) the file is removed as by
  // Discard and the answer is false with `why`.
  bool Finish(const std::string& name, int fd, std::string* why);

  const std::string& Path() const { return m_path; }
  // Whether the last refusal was for a road that cannot be followed.
  bool RefusedUnknown() const { return m_refusedUnknown; }

 private:
  // Removes `name` when it is still the file (dev, ino).
  void RemoveIfSame(const std::string& name, dev_t dev, ino_t ino);
  // Why a file on `fileSystem` (holding `created`, when not null) may not
  // be written, named `what` in the answer; empty when it may.
  std::string Judge(dev_t fileSystem, const FileKey* created, const std::string& what);

  int m_fd = -1;
  std::string m_path;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  ScannedDisk m_scanned;
  bool m_allowUnknown = false;
  bool m_refusedUnknown = false;
  DeviceGraph m_graph;
  std::set<dev_t> m_probed;  // the file systems m_graph was gathered for
  std::mutex m_judging;      // Judge's, for the files created at once
};

}  // namespace platform
