// vtctl scrub LETTER: scrubs the deleted-file records of a FAT16, FAT32 or
// NTFS volume as the free-space wipe does (lock, quick search, unlock).
// Exit status: 0 scrubbed (or nothing to scrub), 5 refused because the
// volume is read-only, 1 any other failure or skip. A scrub that did its
// work says so alone; one that did not adds the engine's code and the
// lock's error where they tell why, and a "reason:" line with the lock's
// or the read-only check's own words. A scrub of a volume another wipe
// runs on (or that no claim can be taken on) is skipped, and says which.
#include <cstdio>
#include <string>

#include "erasure/runs/ScrubDeletedRecords.h"
#include "erasure/runs/VolumeRunClaim.h"
#include "platform/VolumeIdentity.h"
#include "platform/WinError.h"
#include "tools/vtctl/VtCommand.h"
#include "tools/vtctl/VtVolumes.h"

namespace {

std::string Hex(unsigned value) {
  char text[16];
  snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

static int CmdScrub(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].size() != 1) {
    fprintf(stderr, "usage: vtctl scrub LETTER\n");
    return 2;
  }
  VtVolume v;
  if (!FindVtVolume(args[0][0], &v)) {
    fprintf(stderr, "vtctl scrub: no volume %s:\n", args[0].c_str());
    return 1;
  }
  // What the letter leads to now is what is scrubbed, or nothing: the lock
  // checks it again.
  platform::VolumeExpectation expect;
  if (!platform::TakeVolumeExpectation(v.letter, &expect)) {
    fprintf(stderr, "vtctl scrub: the disk of %c: is gone\n", v.letter);
    return 1;
  }
  // A scrub writes to the volume: no wipe of it may run meanwhile, by any
  // road, nor may one start until the scrub has ended.
  VolumeRunClaim claim;
  std::string why;
  const VolumeRunClaim::Outcome claimed =
      ScrubApplies(v.fileSystem) ? claim.Take(expect, std::string("the deleted-record scrub of ") + v.letter, &why)
                                 : VolumeRunClaim::Outcome::kTaken;
  if (claimed != VolumeRunClaim::Outcome::kTaken) {
    printf("%c: scrub skipped: %s\n", v.letter,
           claimed == VolumeRunClaim::Outcome::kHeld ? "another wipe of this volume is running"
                                                      : "no claim on the volume can be taken");
    printf("reason: %s\n", why.c_str());
    return 1;
  }
  ScrubOptions options;
  options.expect = &expect;
  const ScrubReport r = ScrubDeletedRecords(v.letter, v.fileSystem, options);
  const char* remount = r.remounted ? "" : "; the volume was not mounted again";
  // Codes only where something went wrong: a scrub that did its work has
  // nothing more to say.
  if (ScrubComplete(r)) {
    printf("%c: %s%s\n", v.letter, ScrubOutcomeText(r.outcome), remount);
  } else {
    std::string codes;
    if (r.engineCode != 0) codes += "engine 0x" + Hex(static_cast<unsigned>(r.engineCode));
    if (r.winError != 0) codes += (codes.empty() ? "" : ", ") + std::string("lock error ") + std::to_string(r.winError);
    if (r.winError == platform::kWinMediaChanged) codes += ": the volume changed since it was chosen";
    printf("%c: %s%s%s%s\n", v.letter, ScrubOutcomeText(r.outcome), codes.empty() ? "" : " (",
           codes.empty() ? "" : (codes + ")").c_str(), remount);
  }
  // The lock's or the read-only check's own words: which road holds the
  // volume, or what makes it read-only.
  if (!r.why.empty()) printf("reason: %s\n", r.why.c_str());
  if (r.outcome == EScrubOutcome::RefusedReadOnly) return 5;
  return ScrubComplete(r) ? 0 : 1;
}

static VtRegistrar reg("scrub", "scrub LETTER: scrub the deleted-file records of a FAT16/FAT32/NTFS volume", CmdScrub);
