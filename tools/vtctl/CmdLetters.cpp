// vtctl letters: the volumes of the disk table with their drive letters, one
// line each: the letter, disk, start and sectors, the file-system type's
// number and the volume list's name of it, the label, and the device and
// mount points ("D disk 0 start 2048 sectors 16384 fs 9 SWAP label "spare"
// D: /dev/loop3p1 (not mounted)").
#include <cinttypes>
#include <cstdio>

#include "platform/DriveLetters.h"
#include "tools/vtctl/VtCommand.h"
#include "tools/vtctl/VtVolumes.h"

static int CmdLetters(const std::vector<std::string>& args) {
  if (!args.empty()) {
    fprintf(stderr, "usage: vtctl letters\n");
    return 2;
  }
  for (const VtVolume& v : RegisterDiskTableVolumes()) {
    platform::LetteredVolume lv;
    if (!platform::GetLetteredVolume(v.letter, &lv)) continue;
    printf("%c disk %d start %" PRIu64 " sectors %" PRIu64 " fs %d %s label \"%s\" %s\n", v.letter, v.diskNumber,
           v.startSector, v.sectorCount, static_cast<int>(v.fileSystem), v.fileSystemName.c_str(), v.label.c_str(),
           platform::DescribeVolume(lv).c_str());
  }
  return 0;
}

static VtRegistrar reg("letters", "letters: the volumes of the disk table with their drive letters", CmdLetters);
