#include "recovery/RecoveryRun.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "carving/RawFileTypeTable.h"
#include "libs/runlog/RunLog.h"
#include "platform/HeapPages.h"
#include "platform/OutputFolder.h"
#include "recovery/CarvedFileWriter.h"
#include "recovery/RecoveryListing.h"
#include "scan/CCompleteRecoveryController.h"
#include "scan/CDeletedRecoveryController.h"
#include "scan/CDirectoryTreeBuilder.h"
#include "scan/CFileDataReader.h"
#include "scan/CFileNode.h"
#include "scan/CFoundFileStore.h"
#include "scan/CRawFileInfo.h"
#include "scan/CSearchedPartitionInfo.h"
#include "scan/EngineError.h"
#include "scan/EngineErrorRecord.h"
#include "scan/ICompleteFileSystemSearchController.h"
#include "scan/IDataRunList.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "scan/IFileProperties.h"
#include "scan/IQuickFileSystemSearchController.h"
#include "scan/ScanEngineRegistry.h"
#include "storage/CRawBackedDevice.h"
#include "storage/CScanOptions.h"
#include "storage/IStorageDevice.h"
#include "storage/SafeAlloc.h"

namespace {

// A run whose process ends right after it leaves its trees to the exit:
// hundreds of thousands of nodes freed one by one cost a user a noticeable
// wait for memory the system takes back at once. Sanitizer builds free them
// (their leak checks would count them).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct ControllerDeleter {
  bool leaveToExit = false;
  void operator()(IRecoveryController* c) const {
    if (c && !(leaveToExit && !kSanitized)) c->Release();
  }
};

// "DIR/NAME" split into its folder ("." for none) and its last component.
void SplitOut(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.find_last_of('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Says why `what` refused its target, and how to write there anyway when
// only an unknown road stood in the way.
void SayRefused(FILE* err, const char* what, const std::string& why, const platform::OutputFolder& folder) {
  fprintf(err, "vtctl recover: %s refused: %s%s\n", what, why.c_str(),
          folder.RefusedUnknown() ? " (--allow-unknown-target writes there all the same)" : "");
}

// The complete recovery's partitions and trees: every candidate of every
// search, the chosen ones numbered in build order, and each tree under the
// number of its partition (trees without one come after, when they hold
// something: "More lost files" without a carved file is no find).
void ListComplete(CCompleteRecoveryController& c, const RecoveryCollector& collector, RecoveryListing& listing) {
  std::vector<CSearchedPartitionInfo*> all;
  for (ICompleteFileSystemSearchController* s : c.GetSearches()) s->GetPartitions(all);
  const std::vector<CSearchedPartitionInfo*>& chosen = c.GetChosenPartitions();
  listing.AddPartitions(all, chosen);
  IDirecotryTreeBuilder* builder = c.GetTreeBuilder();
  std::vector<CFileNode*> listed;
  for (size_t i = 0; i < chosen.size(); ++i) {
    CFileNode* root = builder ? builder->GetPartitionRoot(chosen[i]) : nullptr;
    if (!root) continue;
    listing.AddTree(static_cast<int>(i) + 1, root);
    listed.push_back(root);
  }
  int next = static_cast<int>(chosen.size());
  for (CFileNode* root : collector.Roots())
    if (root->GetFirstChild() && std::find(listed.begin(), listed.end(), root) == listed.end())
      listing.AddTree(++next, root);
}

// The deleted-file recovery's one tree; its quick search's first partition
// is the one its nodes are read with.
void ListDeleted(CDeletedRecoveryController& c, const RecoveryCollector& collector, RecoveryListing& listing) {
  std::vector<CSearchedPartitionInfo*> all;
  if (c.GetQuickController()) c.GetQuickController()->GetPartitions(all);
  std::vector<CSearchedPartitionInfo*> first;
  if (!all.empty()) first.push_back(all.front());
  listing.AddPartitions(all, first);
  int number = 0;
  for (CFileNode* root : collector.Roots()) listing.AddTree(++number, root);
}

// Files are copied a chunk at a time through a buffer aligned for direct
// reads of the device, so that nothing is bounced on the way.
constexpr uint32_t kCopyChunk = 1u << 20;
struct FreeIoBuffer {
  void operator()(uint8_t* p) const { free(p); }
};
using IoBuffer = std::unique_ptr<uint8_t, FreeIoBuffer>;

using ChunkReader = std::function<bool(uint64_t at, uint8_t* buffer, uint32_t want, uint32_t& got)>;
// The first byte of data at or after `at`, and where that data ends.
using DataSpans = std::function<uint64_t(uint64_t at, uint64_t& end)>;

// Writes the new file `name` in `folder`: of the bytes [0, size), those
// `dataAt` says hold data, read chunk by chunk through `read`; the holes
// between them are left holes, so they take no room. A read that comes back
// short ends the file there. On any failure no file is left. Answers the
// file's length, or -1.
int64_t WriteNewFile(platform::OutputFolder& folder, const std::string& name, uint64_t size, FILE* err,
                     const DataSpans& dataAt, const ChunkReader& read) {
  std::string why;
  const int fd = folder.Create(name, &why);
  if (fd < 0) {
    fprintf(err, "vtctl recover: %s\n", why.c_str());
    return -1;
  }
  const std::string shown = folder.Path() + "/" + name;
  const IoBuffer buffer(static_cast<uint8_t*>(platform::AllocateIoBuffer(kCopyChunk)));
  if (!buffer) {
    fprintf(err, "vtctl recover: no memory to copy %s\n", shown.c_str());
    folder.Discard(name, fd);
    return -1;
  }
  uint64_t length = 0;
  bool failed = false, cut = false;
  for (uint64_t pos = 0; pos < size && !failed && !cut;) {
    uint64_t end = size;
    const uint64_t start = dataAt(pos, end);
    end = std::min(end, size);
    if (start >= end) break;
    for (uint64_t at = start; at < end && !failed && !cut;) {
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kCopyChunk, end - at));
      uint32_t got = 0;
      if (!read(at, buffer.get(), want, got)) {
        failed = true;
        break;
      }
      for (uint32_t done = 0; done < got && !failed;) {
        const ssize_t n = pwrite(fd, buffer.get() + done, got - done, static_cast<off_t>(at + done));
        if (n <= 0) {
          fprintf(err, "vtctl recover: writing %s failed: %s\n", shown.c_str(), strerror(errno));
          failed = true;
        } else {
          done += static_cast<uint32_t>(n);
        }
      }
      at += got;
      length = at;
      cut = got < want;  // the runs end before the file does
    }
    pos = end;
  }
  // A hole at the end stays a hole.
  if (!failed && !cut) length = size;
  if (!failed && ftruncate(fd, static_cast<off_t>(length)) != 0) {
    fprintf(err, "vtctl recover: writing %s failed: %s\n", shown.c_str(), strerror(errno));
    failed = true;
  }
  if (failed) {
    folder.Discard(name, fd);
    return -1;
  }
  if (!folder.Finish(name, fd, &why)) {
    fprintf(err, "vtctl recover: writing %s failed: %s\n", shown.c_str(), why.c_str());
    return -1;
  }
  return static_cast<int64_t>(length);
}

// Copies the node's bytes, as far as its runs hold them, to the new file
// `name` in `folder`; on any failure no file is left. Answers the bytes
// written, or -1; `guessed` tells whether zeros stand in the file for a
// part of its encoded content that did not decode, `unread` how many of
// its bytes lie in sectors that could not be read (zeros stand in for
// them too).
int64_t Extract(IRecoveryController& c, IStorageDevice* device, CFileNode* node, platform::OutputFolder& folder,
                const std::string& name, FILE* err, bool& guessed, uint64_t& unread) {
  guessed = false;
  unread = 0;
  const IFileProperties* props = node->GetProperties();
  const uint64_t size = props && props->GetFileSize() > 0 ? static_cast<uint64_t>(props->GetFileSize()) : 0;
  uint64_t start = 0;
  int sectorsPerCluster = 0;
  CFileDataReader reader;
  if (size > 0 &&
      (!c.GetNodePartition(node, start, sectorsPerCluster) || !reader.OpenAt(device, node, start, sectorsPerCluster))) {
    const std::string& why = reader.GetFailure();
    fprintf(err, "vtctl recover: the file cannot be read: %s\n", why.empty() ? "no geometry or no runs" : why.c_str());
    return -1;
  }
  const int64_t written = WriteNewFile(
      folder, name, reader.HeldSize(), err, [&](uint64_t at, uint64_t& end) { return reader.DataAt(at, end); },
      [&](uint64_t at, uint8_t* buffer, uint32_t want, uint32_t& got) {
        if (reader.Read(at, buffer, want, got)) return true;
        fprintf(err, "vtctl recover: reading the file failed at byte %" PRIu64 "\n", at);
        return false;
      });
  guessed = reader.GaveGuess();
  unread = reader.UnreadBytes();
  return written;
}

// What the carved files written were not whole in: marked damaged by the
// carver, or holding bytes of sectors that could not be read.
struct CarvedWritten {
  uint64_t damaged = 0;  // files marked damaged that were written
  uint64_t unread = 0;   // files written with bytes that could not be read
};

int CarvedType(const CRawFileInfo& f) {
  return f.GetFileType() ? f.GetFileType() : f.GetAnalyserTypeId();
}

// The extension of its type, in lower case.
std::string CarvedExtension(const CRawFileInfo& f) {
  std::string ext = GetRawFileExtension(CarvedType(f));
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext;
}

// How many of the `size` bytes from `startSector` lie in sectors the device
// could not read.
uint64_t UnreadSpanBytes(IStorageDevice* device, uint64_t startSector, uint64_t size) {
  const uint64_t ss = static_cast<uint64_t>(device->GetSectorSize());
  if (ss == 0 || size == 0) return 0;
  const std::vector<DataRun> span{{startSector, (size + ss - 1) / ss}};
  return CFileDataReader::UnreadRunBytes(device, span, 0, 1, size);
}

// The store's records with a size, in start order (a header whose size
// stayed unknown is no carved file); with `folder`, each is written to
// <start offset>.<ext> in it. `failed` tells whether a file could not be
// written.
std::vector<const CRawFileInfo*> WriteCarved(CFoundFileStore* store, IStorageDevice* device,
                                             platform::OutputFolder* folder, FILE* err, bool& failed) {
  std::vector<const CRawFileInfo*> files;
  if (store) {
    IIterator<CRawFileInfo*>* it = store->GetIterator();
    for (it->First(); !it->IsDone(); it->Next())
      if (it->CurrentItem() && it->CurrentItem()->GetFileSize()) files.push_back(it->CurrentItem());
  }
  std::stable_sort(files.begin(), files.end(), [](const CRawFileInfo* a, const CRawFileInfo* b) {
    return a->GetStartSector() < b->GetStartSector();
  });
  failed = false;
  if (!folder) return files;
  const uint64_t ss = static_cast<uint64_t>(device->GetSectorSize());
  const uint64_t total = device->GetSectorCount();
  std::vector<CarvedFile> written;
  for (const CRawFileInfo* f : files) {
    // The bytes are clipped at the device's end.
    const uint64_t start = f->GetStartSector();
    const uint64_t room = start < total ? (total - start) * ss : 0;
    written.push_back(
        {start, std::min<uint64_t>(f->GetFileSize(), room), CarvedFileName(start * ss, CarvedExtension(*f))});
  }
  if (!written.empty() && !WriteCarvedFiles(device, *folder, written, err)) failed = true;
  return files;
}

// A `carved` line for each of `files`, with what reading it met among its
// marks. With `written`, counts on `err` the files written that are not
// whole (marked damaged by the carver, or holding bytes that could not be
// read) in `result`.
void ListCarved(const std::vector<const CRawFileInfo*>& files, IStorageDevice* device, bool written, FILE* out,
                FILE* err, CarvedWritten& result) {
  const uint64_t ss = static_cast<uint64_t>(device->GetSectorSize());
  for (const CRawFileInfo* f : files) {
    const uint64_t unread = UnreadSpanBytes(device, f->GetStartSector(), f->GetFileSize());
    const uint32_t marks = f->GetRecoveryMarks() | (unread ? uint32_t{kRecoveryMarkUnread} : 0u);
    if (written && (marks & kRecoveryMarkDamaged)) ++result.damaged;
    if (written && unread) ++result.unread;
    // Its marks (a file the carver cut or that fails its format's check is
    // `damaged`; one with bytes that could not be read, `unread=N`) follow
    // as a sixth field, as on its node's line; none without marks.
    const std::string words = RecoveryMarkWords(marks, unread);
    const std::string ext = CarvedExtension(*f);
    // The name prefix comes from the file's content (a ZIP entry's name, a
    // camera model): written as node names are, so that no tab or line end
    // in it splits the line.
    const std::string& prefix = f->GetNamePrefix();
    const std::string listed = EscapeListedName(prefix.data(), prefix.size());
    fprintf(out, "carved\t%" PRIu64 "\t%" PRIu64 "\t%d\t%s\t%s%s%s\n", f->GetStartSector() * ss, f->GetFileSize(),
            CarvedType(*f), ext.empty() ? "-" : ext.c_str(), listed.empty() ? "-" : listed.c_str(),
            words.empty() ? "" : "\t", words.c_str());
  }
  fflush(out);
  // What the carver cut or guessed, or what could not be read, is written
  // too, but the run does not end as if every file were whole.
  if (result.damaged)
    fprintf(err,
            "vtctl recover: carved files written marked damaged (cut at a limit, or failing their format's own "
            "check): %" PRIu64 "; see the marks on their carved lines\n",
            result.damaged);
  if (result.unread)
    fprintf(err,
            "vtctl recover: carved files written with bytes that could not be read (zeros stand in for them): "
            "%" PRIu64 "; see the unread marks on their carved lines\n",
            result.unread);
}

// Marks the listed files whose recorded size is larger than their runs
// hold, as the extraction would find them: for an encoded file (a
// compressed HFS+ or NTFS file), larger than the content its stored form
// still gives. An encoded file whose content does not decode, in part or
// at all, is marked undecoded; an encrypted file is marked encrypted (and
// nothing else: it is never read).
void MarkListedFiles(IRecoveryController& c, IStorageDevice* device, const RecoveryListing& listing) {
  const int sectorSize = device->GetSectorSize();
  if (sectorSize <= 0) return;
  for (const ListedNode& n : listing.Nodes()) {
    IFileProperties* props = n.node->GetProperties();
    if (!props || (props->GetAttributes() & kFileAttributeDirectory)) continue;
    if (props->IsContentEncrypted()) {
      props->AddRecoveryMarks(kRecoveryMarkEncrypted);
      continue;
    }
    if (props->GetFileSize() <= 0) continue;
    const bool encoded = props->IsContentEncoded() && HasContentDecoder(props->GetSearchKind());
    // Data in the record holds the whole size.
    if (!encoded && props->IsKnownResident()) continue;
    const std::unique_ptr<IDataRunList> list(props->GetDataRunList());
    if (!encoded && (!list || list->GetRunCount() == 0)) continue;
    uint64_t start = 0;
    int sectorsPerCluster = 0;
    if (!c.GetNodePartition(n.node, start, sectorsPerCluster) || sectorsPerCluster <= 0) continue;
    const uint64_t size = static_cast<uint64_t>(props->GetFileSize());
    const uint64_t clusterBytes = static_cast<uint64_t>(sectorSize) * static_cast<uint64_t>(sectorsPerCluster);
    uint64_t held = list ? CFileDataReader::HeldBytes(*props, *list, clusterBytes) : 0;
    if (encoded) {
      CFileDataReader reader;
      if (reader.OpenAt(device, n.node, start, sectorsPerCluster)) {
        held = reader.HeldSize();
        if (!reader.CheckWhole()) props->AddRecoveryMarks(kRecoveryMarkUndecoded);
      } else if (!reader.GetFailure().empty()) {
        // Encoded in a way that is not decoded here: never written.
        props->AddRecoveryMarks(kRecoveryMarkUndecoded);
        continue;
      }
    }
    if (held < size) props->AddRecoveryMarks(kRecoveryMarkSizeDamaged);
  }
}

// Marks each listed file with how many of its bytes lie in sectors the run
// could not read: of those its runs hold, or of an encoded file's stored
// form; and those whose place its map could not tell.
void MarkUnreadFiles(IRecoveryController& c, IStorageDevice* device, const RecoveryListing& listing) {
  const uint64_t sectorSize = static_cast<uint64_t>(device->GetSectorSize());
  for (const ListedNode& n : listing.Nodes()) {
    IFileProperties* props = n.node->GetProperties();
    if (!props || (props->GetAttributes() & kFileAttributeDirectory) || props->GetFileSize() <= 0) continue;
    const uint64_t unplaced = props->GetUnplacedBytes();
    const std::unique_ptr<IDataRunList> list(props->GetDataRunList());
    uint64_t start = 0;
    int sectorsPerCluster = 0;
    if (!list || list->IsResident() || !c.GetNodePartition(n.node, start, sectorsPerCluster) ||
        sectorsPerCluster <= 0) {
      if (unplaced) props->SetUnreadBytes(unplaced);
      continue;
    }
    const bool encoded = props->IsContentEncoded() && HasContentDecoder(props->GetSearchKind());
    const uint64_t limit =
        encoded ? UINT64_MAX
                : CFileDataReader::HeldBytes(*props, *list, sectorSize * static_cast<uint64_t>(sectorsPerCluster));
    props->SetUnreadBytes(CFileDataReader::UnreadRunBytes(device, list->Runs(), start, sectorsPerCluster, limit) +
                          unplaced);
  }
}

// The listed file the request names, by path or by id; null (said on
// `err`) when there is none.
CFileNode* FindRequested(const RecoveryRequest& request, const RecoveryListing& listing, FILE* err) {
  const std::string tree = request.extractTree > 0 ? " of tree " + std::to_string(request.extractTree) : "";
  if (!request.extractById) {
    CFileNode* node = listing.Find(request.extractTree, request.extractPath);
    const IFileProperties* props = node ? node->GetProperties() : nullptr;
    if (node && !(props && (props->GetAttributes() & kFileAttributeDirectory))) return node;
    fprintf(err, "vtctl recover: no file %s was listed%s\n", request.extractPath.c_str(), tree.c_str());
    return nullptr;
  }
  const std::vector<const ListedNode*> found = listing.FindFilesById(request.extractTree, request.extractId);
  if (found.empty()) {
    fprintf(err, "vtctl recover: no file with id %" PRId64 " was listed%s\n", request.extractId, tree.c_str());
    return nullptr;
  }
  if (found.size() > 1) {
    // Taking one of them would be a guess: the user names the tree, or
    // takes the file by its path.
    fprintf(err, "vtctl recover: %zu listed files carry id %" PRId64 "%s; nothing written. They are:\n", found.size(),
            request.extractId, tree.c_str());
    for (const ListedNode* n : found) fprintf(err, "vtctl recover:   %d:%s\n", n->tree, n->path.c_str());
    return nullptr;
  }
  return found.front()->node;
}

// Extracts the requested file into `folder` (opened before the scan).
// Answers kRecoverListed, or the exit code of what went wrong.
int ExtractRequested(const RecoveryRequest& request, const RecoveryListing& listing, IRecoveryController& c,
                     IStorageDevice* device, platform::OutputFolder& folder, const std::string& name, FILE* err) {
  CFileNode* node = FindRequested(request, listing, err);
  if (!node) return kRecoverNothing;
  const IFileProperties* props = node->GetProperties();
  const uint32_t marks = props ? props->GetRecoveryMarks() : 0;
  const std::string what =
      request.extractById ? "the file with id " + std::to_string(request.extractId) : request.extractPath;
  if (marks & kRecoveryMarkOverwritten) {
    fprintf(err, "vtctl recover: %s lies in clusters a live file now holds; nothing written\n", what.c_str());
    return kRecoverOverwritten;
  }
  if (marks & kRecoveryMarkEncrypted) {
    // Its clusters hold ciphertext: given back, it would pass for the file.
    fprintf(err,
            "vtctl recover: %s is encrypted: its clusters hold ciphertext that only its owner's key "
            "decrypts; nothing written\n",
            what.c_str());
    return kRecoverNothing;
  }
  const std::string why = folder.Recheck();
  if (!why.empty()) {
    SayRefused(err, request.extractById ? "--extract-id" : "--extract", why, folder);
    return kRecoverUsage;
  }
  bool guessed = false;
  uint64_t unread = 0;
  const int64_t bytes = Extract(c, device, node, folder, name, err, guessed, unread);
  if (bytes < 0) return kRecoverNothing;
  // What its reads met shows on its line too.
  if (unread) node->GetProperties()->SetUnreadBytes(unread);
  const int64_t size = props ? props->GetFileSize() : 0;
  fprintf(err, "vtctl recover: %" PRId64 " bytes written to %s", bytes, request.extractOut.c_str());
  int code = kRecoverListed;
  if (bytes < size) {
    fprintf(err, " (the file's runs end before its %" PRId64 " bytes: written in part)", size);
    code = kRecoverIncomplete;
  }
  if (marks & kRecoveryMarkClustersUnknown) {
    fprintf(err, " (where its clusters lie cannot be known past a point: written in part)");
    code = kRecoverIncomplete;
  }
  if (guessed || (marks & kRecoveryMarkUndecoded)) {
    fprintf(err, " (part of its compressed content does not decode: zeros stand in for it)");
    code = kRecoverIncomplete;
  }
  if (marks & kRecoveryMarkOlderRecord) {
    // Its runs are those an older copy of its record gave: the file may
    // have changed since.
    fprintf(err, " (its own record could not be read: written as an older copy of it places it, which may be stale)");
    code = kRecoverIncomplete;
  }
  if (marks & kRecoveryMarkDamaged) {
    // What the carver guessed or cut never passes for a whole file.
    fprintf(err, " (a carved file marked damaged: a limit cut it, or it fails its format's own check)");
    code = kRecoverIncomplete;
  }
  if (unread) {
    // Nor does one whose bytes could not all be read.
    fprintf(err, " (%" PRIu64 " of its bytes could not be read: zeros stand in for them)", unread);
    code = kRecoverIncomplete;
  }
  fputc('\n', err);
  return code;
}

// Says which fields of the partition lines count the sectors of the view
// the disk is read through, not the disk's own.
void SayViewSectors(const RecoveryListing& listing, IStorageDevice* disk, IStorageDevice* view, FILE* err) {
  if (listing.PlacesInViewSectors())
    fprintf(err,
            "vtctl recover: a file system there starts inside one of the disk's %d-byte sectors: the partition lines "
            "count starts and sizes in %d-byte sectors\n",
            disk->GetSectorSize(), view->GetSectorSize());
  if (listing.ClustersInViewSectors())
    fprintf(err,
            "vtctl recover: a file system there has clusters or blocks that are no whole number of the disk's "
            "%d-byte sectors: the partition lines count sectors per cluster and cluster starts in %d-byte sectors\n",
            disk->GetSectorSize(), view->GetSectorSize());
}

// The disk's ranges that a failed read left unread during the run, each
// said on `err` with its sectors (the search took them for zeros, so what
// lies there may be missing); their sectors in all.
uint64_t SaySkippedSectors(const RecoveryRequest& request, FILE* err) {
  CRawBackedDevice* disk = request.diskDevice ? request.diskDevice : dynamic_cast<CRawBackedDevice*>(request.device);
  if (!disk) return 0;
  uint64_t total = 0;
  for (const BadSectorRange& range : disk->UnreadRanges()) {
    const uint64_t last = range.endSector;
    total += last - range.startSector + 1;
    fprintf(err,
            "vtctl recover: a read of sector %" PRIu64 " of the disk failed: sectors %" PRIu64 " to %" PRIu64
            " were not read and the search took them for zeros, so what lies there may be missing\n",
            range.startSector, range.startSector, last);
  }
  if (total)
    LogInfo("vtctl recover: %" PRIu64 " sectors could not be read, after %" PRIu64 " failed reads", total,
            disk->FailedReads());
  return total;
}

}  // namespace

std::string CarvedFileName(uint64_t offset, const std::string& ext) {
  // A user's carving script names its own extension: only letters and
  // digits of it reach the file name, so it cannot lead out of the folder.
  std::string suffix = ext.empty() ? "bin" : ext;
  for (char& c : suffix)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return std::to_string(offset) + "." + suffix;
}

int RunRecovery(const RecoveryRequest& request, FILE* out, FILE* err) {
  if (!request.device) return kRecoverUsage;
  // The output folders are opened, and judged, before anything is scanned.
  const char* extractSwitch = request.extractById ? "--extract-id" : "--extract";
  platform::OutputFolder extractFolder;
  std::string extractName;
  if (request.extract) {
    std::string folder;
    SplitOut(request.extractOut, folder, extractName);
    std::string why = extractName.empty() || extractName == "." || extractName == ".."
                          ? request.extractOut + " names no file"
                          : extractFolder.Open(folder, request.disk, request.allowUnknownTarget);
    if (why.empty() && extractFolder.Holds(extractName)) why = request.extractOut + " exists";
    if (!why.empty()) {
      SayRefused(err, extractSwitch, why, extractFolder);
      return kRecoverUsage;
    }
  }
  const EFileSystemType type = request.fileSystem;
  if (!request.complete) {
    if (IsFatFamily(type) || type == EFileSystemType::NTFS) {
      fprintf(err,
              "vtctl recover: %s volumes have no read-only deleted-file search; use --complete for the complete "
              "recovery of the volume\n",
              ListedTypeName(type));
      return kRecoverEngineError;
    }
    if (!HasQuickSearch(type)) {
      fprintf(err, "vtctl recover: no recovery engine is registered for %s volumes\n", ListedTypeName(type));
      return kRecoverEngineError;
    }
  }
  platform::OutputFolder carvedFolder;
  if (!request.extractCarvedDir.empty()) {
    const std::string why = carvedFolder.Open(request.extractCarvedDir, request.disk, request.allowUnknownTarget);
    if (!why.empty()) {
      SayRefused(err, "--extract-carved", why, carvedFolder);
      return kRecoverUsage;
    }
  }
  GetScanOptions()->raw.enabled = request.raw ? 1 : 0;
  if (!request.rawTypes.empty()) GetScanOptions()->raw.enabledFileTypes = request.rawTypes;

  // What the engines fail at during the run is noted here.
  EngineErrorRecord errors;
  EngineErrorScope errorScope(errors);
  RecoveryCollector collector;
  std::unique_ptr<IRecoveryController, ControllerDeleter> controller(
      CreateRecoveryController(static_cast<int>(request.complete ? ERecoveryKind::Complete : ERecoveryKind::Deleted)),
      ControllerDeleter{request.processEndsAfter});
  controller->SetFilter(&collector);
  controller->SetFileSystem(type, request.volumeName.c_str());
  // Many choices: a disk shows up to four partitions.
  // Every file system's units (sectors, clusters, blocks) are whole
  // 512-byte sectors, not always whole sectors of the disk: a disk of larger
  // sectors is searched and read through its 512-byte view, in which every
  // volume on it has its own geometry. Its partition tables still count its
  // own sectors (the complete recovery reads them on the disk below the
  // view), and so do the ranges a failed read left unread.
  IStorageDevice* device = request.device->Get512ByteDevice();
  const int code = controller->Recover(device, &collector, &collector, request.volumeName.c_str(), 1);
  if (code == engine_error::kCompleteNoSearch) {
    fprintf(err, "vtctl recover: no recovery engine is registered\n");
    return kRecoverEngineError;
  }
  if (code != 0) {
    fprintf(err, "vtctl recover: the recovery failed with engine code 0x%X\n", static_cast<unsigned>(code));
    const std::string why = errors.TextOf(code);
    if (!why.empty()) fprintf(err, "vtctl recover: %s\n", why.c_str());
    return kRecoverEngineError;
  }
  // Every failure was logged where it happened; the record keeps the first
  // ones only.
  if (errors.Dropped())
    LogError("vtctl recover: %zu engine failures past the first %zu are in the log only", errors.Dropped(),
             EngineErrorRecord::kMaxNotes);
  if (request.afterScan) request.afterScan();

  RecoveryListing listing;
  listing.SetViewSectors(static_cast<uint32_t>(request.device->GetSectorSize() / device->GetSectorSize()));
  IDirecotryTreeBuilder* builder = nullptr;
  // Partitions whose engine cannot read their files (it gives them no tree,
  // so they are not chosen): what was found elsewhere is listed, and the
  // run fails.
  bool unreadable = false;
  if (request.complete) {
    auto* complete = static_cast<CCompleteRecoveryController*>(controller.get());
    ListComplete(*complete, collector, listing);
    builder = complete->GetTreeBuilder();
    std::vector<CSearchedPartitionInfo*> found;
    for (ICompleteFileSystemSearchController* s : complete->GetSearches()) s->GetPartitions(found);
    SayViewSectors(listing, request.device, device, err);
    for (const CSearchedPartitionInfo* p : found) {
      if (p->GetUnreadableReason().empty()) continue;
      fprintf(err, "vtctl recover: the %s file system at sector %" PRIu64 " cannot be read: %s\n", p->GetTypeName(),
              listing.ShownSector(p->GetStartSector()), p->GetUnreadableReason().c_str());
      unreadable = true;
    }
  } else {
    auto* deleted = static_cast<CDeletedRecoveryController*>(controller.get());
    ListDeleted(*deleted, collector, listing);
    SayViewSectors(listing, request.device, device, err);
    builder = deleted->GetTreeBuilder();
  }
  // The builder keeps every cap that dropped something, the engines' too.
  uint64_t droppedPartitions = 0;
  if (const auto* real = dynamic_cast<const CDirectoryTreeBuilder*>(builder))
    for (const CDirectoryTreeBuilder::CapNote& cap : real->GetCapNotes()) {
      listing.AddCap(cap.name, cap.dropped);
      if (CDirectoryTreeBuilder::CapDropsPartitions(cap.name)) droppedPartitions += cap.dropped;
    }
  if (droppedPartitions)
    fprintf(err, "vtctl recover: %" PRIu64 " found partitions were left without their trees (see the cap lines)\n",
            droppedPartitions);
  MarkListedFiles(*controller, device, listing);
  // Everything is read before anything is listed, so that the listing, its
  // cap lines and standard error tell every sector the run could not read,
  // those the extraction met included.
  const int extracted = request.extract
                            ? ExtractRequested(request, listing, *controller, device, extractFolder, extractName, err)
                            : kRecoverListed;
  std::vector<const CRawFileInfo*> carvedFiles;
  bool carvedRefused = false, carvedFailed = false;
  platform::OutputFolder* carvedTo = nullptr;
  if (request.complete && request.raw) {
    if (!request.extractCarvedDir.empty()) {
      const std::string why = carvedFolder.Recheck();
      carvedRefused = !why.empty();
      if (carvedRefused)
        SayRefused(err, "--extract-carved", why, carvedFolder);
      else
        carvedTo = &carvedFolder;
    }
    auto* complete = static_cast<CCompleteRecoveryController*>(controller.get());
    carvedFiles = WriteCarved(complete->GetFoundFileStore(), device, carvedTo, err, carvedFailed);
  }
  const uint64_t skipped = SaySkippedSectors(request, err);
  if (skipped) {
    listing.AddCap("unread sectors searched as zeros", skipped);
    MarkUnreadFiles(*controller, device, listing);
  }
  listing.Write(out);
  fflush(out);
  CarvedWritten carvedNotWhole;
  ListCarved(carvedFiles, device, carvedTo != nullptr, out, err, carvedNotWhole);
  const int64_t carved = static_cast<int64_t>(carvedFiles.size());

  if (carvedRefused) return kRecoverUsage;
  // Neither a find nor "nothing found" stands for a file system that was
  // found and could not be read.
  if (unreadable && (extracted == kRecoverListed || extracted == kRecoverNothing) && !carvedFailed)
    return kRecoverEngineError;
  if (extracted != kRecoverListed) return extracted;
  if (droppedPartitions || carvedFailed) return kRecoverPartial;
  // A file written that is not whole says so, before the sectors the search
  // could not read do.
  if (carvedNotWhole.damaged || carvedNotWhole.unread) return kRecoverIncomplete;
  if (skipped) return kRecoverPartial;
  // The deleted-file recovery lists its volume's root always: only a file
  // or folder below it is a find.
  const bool found = (request.complete ? listing.HasTrees() : !listing.Nodes().empty()) || carved > 0;
  return found ? kRecoverListed : kRecoverNothing;
}
