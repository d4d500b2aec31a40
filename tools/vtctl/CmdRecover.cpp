// vtctl recover DISK|LETTER [--complete] [--raw] [--raw-only] [--types ID,...]
//                           [--engines LIST] [--extract [N:]PATH OUT]
//                           [--extract-id [N:]ID OUT] [--extract-carved DIR]
//                           [--allow-unknown-target]
// Runs the recovery controllers read-only: the complete recovery over disk
// DISK, the deleted-file recovery of the volume LETTER, or with --complete
// the complete recovery over that volume's extent. Standard output carries
// the listing (recovery/RecoveryListing.h). Exit status (RecoveryRun.h): 0
// something was listed, 1 nothing was found (or the file to extract was
// not written: not listed, unreadable, encrypted), 2 usage or a refused target,
// 3 no engine could run or an engine failed (its code on standard error),
// 4 a partial run (a cap left found partitions without their trees, a
// carved file could not be written, or sectors of the disk could not be
// read and were searched as zeros), 5 the file to extract is
// overwritten, 6 the extracted file was written only in part (or
// --extract-carved wrote carved files marked damaged). --help prints
// the usage with these statuses on standard output.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/DiskTable.h"
#include "platform/HeapPages.h"
#include "recovery/RecoveryEngines.h"
#include "recovery/RecoveryListing.h"
#include "recovery/RecoveryRun.h"
#include "storage/CBasicPartitionDevice.h"
#include "storage/CDiskDevice.h"
#include "tools/vtctl/VtCommand.h"
#include "tools/vtctl/VtVolumes.h"

namespace {

const char kUsage[] =
    "usage: vtctl recover DISK|LETTER [--complete] [--raw] [--engines ntfs,fat,exfat,ext2,hfsplus,raw] "
    "[--raw-only] [--types ID,...] [--extract [N:]PATH OUT] [--extract-id [N:]ID OUT] [--extract-carved DIR] "
    "[--allow-unknown-target]\n"
    "exit status:\n"
    "  0  something was listed (and the file asked for was written whole)\n"
    "  1  nothing was found, or the file to extract was not listed, is listed more than once under its id, "
    "could not be read, is encrypted or is encoded in a way not decoded here: nothing written\n"
    "  2  usage, or an output target that is refused\n"
    "  3  no engine could run, or an engine failed (also one that found a file system it cannot read)\n"
    "  4  a partial run: a cap left found partitions without their trees (the cap lines say which), a "
    "carved file could not be written (the others were), or sectors of the disk could not be read and the search "
    "took them for zeros (standard error says which)\n"
    "  5  the file to extract lies in clusters a live file now holds: nothing written\n"
    "  6  the extracted file was written only in part (its size exceeds its runs, where its clusters lie "
    "cannot be known past a point, part of its compressed content does not decode, or it was placed by an older "
    "copy of its record, its own unread), or it is a carved file "
    "marked damaged (a limit cut it, or it fails its format's own check); with --extract-carved, carved files marked "
    "damaged were written (standard error counts them)\n";

int Usage(const char* why, const std::string& what = std::string()) {
  if (why) fprintf(stderr, "vtctl recover: %s%s\n", why, what.c_str());
  fputs(kUsage, stderr);
  return kRecoverUsage;
}

bool ParseNumber(const std::string& text, long max, long* out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  *out = strtol(text.c_str(), nullptr, 10);
  return *out <= max;
}

// "[N:]PATH": the tree number when the text starts with digits and a colon.
void ParseExtractPath(const std::string& text, RecoveryRequest& r) {
  const size_t colon = text.find(':');
  long tree = 0;
  if (colon != std::string::npos && ParseNumber(text.substr(0, colon), 1 << 20, &tree) && tree > 0) {
    r.extractTree = static_cast<int>(tree);
    r.extractPath = text.substr(colon + 1);
  } else {
    r.extractPath = text;
  }
}

// "[N:]ID": an id as a node line prints it (digits, a leading '-' allowed),
// after an optional tree number and a colon.
bool ParseExtractId(const std::string& text, RecoveryRequest& r) {
  std::string id = text;
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    long tree = 0;
    if (!ParseNumber(text.substr(0, colon), 1 << 20, &tree) || tree < 1) return false;
    r.extractTree = static_cast<int>(tree);
    id = text.substr(colon + 1);
  }
  const size_t digits = id.size() - (!id.empty() && id[0] == '-' ? 1 : 0);
  if (digits == 0 || digits > 19) return false;
  for (size_t i = id.size() - digits; i < id.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(id[i]))) return false;
  errno = 0;
  const long long value = strtoll(id.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  r.extractById = true;
  r.extractId = value;
  return true;
}

// "ID,ID,...": RAW file-type ids 1 to 1999.
bool ParseTypes(const std::string& list, std::vector<int>& ids) {
  ids.clear();
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    long id = 0;
    if (!ParseNumber(list.substr(from, comma - from), 1999, &id) || id < 1) return false;
    ids.push_back(static_cast<int>(id));
    from = comma + 1;
  }
  return !ids.empty();
}

int CmdRecover(const std::vector<std::string>& args) {
  RecoveryRequest request;
  EngineSelection engines;
  std::string target;
  bool complete = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return kRecoverListed;
    }
    if (a == "--complete") {
      complete = true;
    } else if (a == "--raw") {
      request.raw = true;
    } else if (a == "--raw-only") {
      request.raw = true;
      engines.Parse("raw");
    } else if (a == "--types" && i + 1 < args.size()) {
      if (!ParseTypes(args[++i], request.rawTypes)) return Usage("bad file-type list ", "'" + args[i] + "'");
    } else if (a == "--extract-carved" && i + 1 < args.size() && request.extractCarvedDir.empty()) {
      request.extractCarvedDir = args[++i];
      if (request.extractCarvedDir.empty()) return Usage("--extract-carved needs a folder");
    } else if (a == "--engines" && i + 1 < args.size()) {
      std::string bad;
      if (!engines.Parse(args[++i], &bad)) return Usage("unknown engine ", "'" + bad + "'");
    } else if (a == "--extract" && i + 2 < args.size() && !request.extract) {
      request.extract = true;
      ParseExtractPath(args[++i], request);
      request.extractOut = args[++i];
    } else if (a == "--extract-id" && i + 2 < args.size() && !request.extract) {
      request.extract = true;
      if (!ParseExtractId(args[++i], request)) return Usage("bad file id ", "'" + args[i] + "'");
      request.extractOut = args[++i];
    } else if (a == "--allow-unknown-target") {
      request.allowUnknownTarget = true;
    } else if (target.empty() && !a.empty() && a[0] != '-') {
      target = a;
    } else {
      return Usage("unexpected argument ", a);
    }
  }
  if (target.empty()) return Usage(nullptr);

  long diskNumber = -1;
  uint64_t start = 0, sectors = 0;
  const bool isDisk = ParseNumber(target, platform::kMaxDisks - 1, &diskNumber);
  if (isDisk) {
    request.complete = true;
    request.volumeName = "disk " + target;
    platform::RefreshDiskTable();
  } else if (target.size() == 1 && isalpha(static_cast<unsigned char>(target[0]))) {
    VtVolume v;
    if (!FindVtVolume(target[0], &v)) {
      fprintf(stderr, "vtctl recover: no volume %s:\n", target.c_str());
      return kRecoverNothing;
    }
    diskNumber = v.diskNumber;
    start = v.startSector;
    sectors = v.sectorCount;
    request.complete = complete;
    request.fileSystem = v.fileSystem;
    request.volumeName = std::string(1, v.letter) + ":";
  } else {
    return Usage("not a disk number or a drive letter: ", target);
  }
  if (!platform::GetDiskEntry(static_cast<int>(diskNumber), &request.disk)) {
    fprintf(stderr, "vtctl recover: no disk %ld\n", diskNumber);
    return kRecoverNothing;
  }

  // Read-only: the disk device opens its node O_RDONLY; a volume is a window
  // onto it. An image file is read in the sectors its content names (the
  // volume's own when a letter chose one), its volume's start and size
  // counted in them.
  std::unique_ptr<CDiskDevice> disk = CDiskDevice::OpenForRecovery(
      static_cast<int>(diskNumber), isDisk ? nullptr : &start, isDisk ? nullptr : &sectors);
  if (disk->GetSectorCount() == 0) {
    fprintf(stderr, "vtctl recover: disk %ld cannot be opened\n", diskNumber);
    return kRecoverNothing;
  }
  if (request.disk.isImageFile && disk->GetSectorSize() != request.disk.sectorSize) {
    const std::string what = isDisk ? "disk " + target + " is an image file"
                                    : "volume " + request.volumeName + " lies in an image file and is";
    fprintf(stderr, "vtctl recover: %s read in %d-byte sectors, as its content names\n", what.c_str(),
            disk->GetSectorSize());
  }
  std::unique_ptr<CBasicPartitionDevice> volume;
  request.device = disk.get();
  request.diskDevice = disk.get();
  if (!isDisk) {
    volume = std::make_unique<CBasicPartitionDevice>(disk.get(), start, sectors);
    request.device = volume.get();
  }

  RegisterRecoveryEngines(engines);
  // A file-system search makes a node for every record it meets: its heap
  // grows by many small blocks from the start, and a fault every 2 MiB
  // costs far less than one every 4 KiB. A RAW search alone keeps the small
  // pages (its heap holds a few buffers).
  bool fileSystems = false;
  for (ERecoveryEngine e : {ERecoveryEngine::NTFS, ERecoveryEngine::FAT, ERecoveryEngine::exFAT, ERecoveryEngine::Ext2,
                            ERecoveryEngine::HFSPlus})
    fileSystems = fileSystems || engines.Has(e);
  if (fileSystems) platform::ExpectHeapGrowth(platform::kSmallHeapBytes);
  request.processEndsAfter = true;
  return RunRecovery(request, stdout, stderr);
}

VtRegistrar reg(
    "recover",
    "recover DISK|LETTER [--complete] [--raw] [--raw-only] [--types IDS] [--engines LIST] [--extract [N:]PATH OUT] "
    "[--extract-id [N:]ID OUT] [--extract-carved DIR] [--allow-unknown-target]: list what the "
    "read-only recovery finds (complete over a disk, deleted files of a volume)",
    CmdRecover);

}  // namespace
