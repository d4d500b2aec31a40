// A claim on one volume for as long as a wipe runs on it: while a run of
// this or any other process of ours holds the claim, another wipe of the
// same volume is refused, and told which run holds it. The partition wipe
// holds its volume locked from its first write to its last; the free-space
// wipe holds its lock only for the scrub, then fills through a mount that
// a second run would share. The claim covers each run from before its
// first change to its end.
//
// A claim is an exclusive flock on a file of its own, named after the
// volume's bytes (the disk, or the file behind a loop device or image, and
// the volume's byte offset there, so the same volume reached as an image
// window and through a loop device is one volume), in /run/vantorel/runs
// (a run without root rights: a folder of its user's). The file holds
// what the holder runs, its process and when it began; the kernel lets the
// claim go with the process, so a killed run leaves none behind. The file
// is never removed: a run that opened it could otherwise lock a file no
// one else sees.
#pragma once

#include <string>

#include "platform/VolumeIdentity.h"

class VolumeRunClaim {
 public:
  VolumeRunClaim() = default;
  ~VolumeRunClaim();  // lets the claim go
  VolumeRunClaim(const VolumeRunClaim&) = delete;
  VolumeRunClaim& operator=(const VolumeRunClaim&) = delete;

  // Claims the volume `expect` names for the run `what` ("the free-space
  // wipe of F (/dev/loop3p1, DATA)"). False when another run holds it
  // (*why then names that run: "the free-space wipe of F (...), by process
  // 812 (vtctl), started 2024-03-01 09:00:01") or when no claim can be
  // taken (*why says why). A claim held already is let go first.
  bool Take(const platform::VolumeExpectation& expect, const std::string& what, std::string* why);
  void Release();
  bool Held() const { return m_fd >= 0; }

  // The claim file's name for the volume `expect` names.
  static std::string KeyOf(const platform::VolumeExpectation& expect);
  // The folder of the claim files.
  static std::string Folder();

 private:
  int m_fd = -1;
};
