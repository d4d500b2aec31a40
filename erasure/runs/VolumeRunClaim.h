// A claim on one volume for as long as a wipe runs on it: while a run of
// this or any other process of ours holds the claim, another wipe of the
// same volume, or of one that shares any of its bytes, is refused, and told
// which run holds it. The partition wipe holds its volume locked from its
// first write to its last; the free-space wipe holds its lock only for the
// scrub, then fills through a mount that a second run would share. The
// claim covers each run from before it checks what it is about to write to
// until its end.
//
// A volume is claimed by the bytes it finally lands on, whatever road led
// to it (DeviceGraph.h, LandingOfRange): a partition node, a loop device
// over that node, a loop over the disk's node at the partition's offset, a
// loop over the image file and the image's window all land in the same
// bytes of the same disk or file, so they are one volume. The claim is an
// open-file-description write lock on those bytes' range of a claim file
// named after that disk or file ("dev-8-16", "file-fd01-3a2c1") in
// /run/vantorel/runs (a run without root rights: a folder of its user's).
// Two volumes of one disk lock ranges of one file that do not meet, so they
// are wiped at once; volumes whose extents overlap, without being the same,
// refuse each other as the same volume would. A claim file beside it, named
// after the range too, holds what the holder runs, its process and when it
// began; the holder removes it when it lets the claim go. The kernel lets
// the lock go with the process, so a killed run leaves no claim behind. The
// claim file of a disk is never removed: a run that opened it could
// otherwise lock a file no one else sees.
//
// A claim file is used only as the run's own: the folder must be a real
// folder of the running user's that no one else may write to; each file is
// opened without following a link and without blocking, a device node,
// FIFO or socket at its name is never opened, and the file opened must be a
// regular file of one link that the running user owns before anything in
// it is changed. Anything else refuses the claim, saying what was found.
#pragma once

#include <cstdint>
#include <string>

#include "platform/VolumeIdentity.h"

class VolumeRunClaim {
 public:
  enum class Outcome {
    kTaken,
    kHeld,     // another run holds the volume's bytes, or some of them
    kRefused,  // no claim can be taken (the folder, a claim file, the road down)
  };

  VolumeRunClaim() = default;
  ~VolumeRunClaim();  // lets the claim go
  VolumeRunClaim(const VolumeRunClaim&) = delete;
  VolumeRunClaim& operator=(const VolumeRunClaim&) = delete;

  // Claims the volume `expect` names for the run `what` ("the free-space
  // wipe of F (/dev/loop3p1, DATA)"). kHeld when another run holds it:
  // *why names that run ("the free-space wipe of F (...), by process 812
  // (vtctl), started 2024-03-01 09:00:01"); kRefused with the reason in
  // *why when no claim can be taken. A claim held already is let go first.
  Outcome Take(const platform::VolumeExpectation& expect, const std::string& what, std::string* why);
  void Release();
  bool Held() const { return m_lock >= 0; }

  // Whether another run holds the volume `expect` names (or some of its
  // bytes) now, without claiming it; *holder then names that run. False
  // too where no claim could be looked at (the run's own Take says why).
  static bool Holder(const platform::VolumeExpectation& expect, std::string* holder);

  // Where the claim of the volume `expect` names lies.
  struct Place {
    std::string file;   // the claim file of the disk or file the bytes land on
    std::string words;  // the claim file that names the holder of this range
    uint64_t offset = 0, length = 0;
    std::string road;  // the road down to the bytes, for the log
  };
  static bool PlaceOf(const platform::VolumeExpectation& expect, Place* place, std::string* why);
  // The folder of the claim files.
  static std::string Folder();
  // Puts the claim files of this process in `folder` (empty: the usual
  // one), for tests that plant files there.
  static void SetFolderForTest(const std::string& folder);

 private:
  int m_folder = -1;
  int m_lock = -1;
  int m_words = -1;
  std::string m_wordsName;
};
