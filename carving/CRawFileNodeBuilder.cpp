#include "carving/CRawFileNodeBuilder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "carving/CFileExtensionMap.h"
#include "carving/CRAWFileProperties.h"
#include "carving/CRawAnalyserRegistry.h"
#include "carving/CarvedSpan.h"
#include "carving/CarvingCaps.h"
#include "carving/RawFileTypeTable.h"
#include "carving/RawRunContext.h"
#include "scan/CClusterUseBitMap.h"
#include "scan/CFileNode.h"
#include "scan/CFileSystemNode.h"
#include "scan/CFileTypeEvidenceEntry.h"
#include "scan/CFoundFileStore.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "scan/IFileProperties.h"
#include "scan/IRawFileAnalyser.h"
#include "scan/ScanEngineRegistry.h"
#include "storage/CScanOptions.h"
#include "storage/IStorageDevice.h"

namespace {

constexpr int kJpegType = 35;
// The analyser type id of analysers outside the table (APE).
constexpr int kNoTableType = -1;
constexpr uint16_t kFolderAttributes = 0x10;
constexpr uint16_t kFileAttributes = 0x20;
constexpr uint8_t kFolderDeletedFlag = 16;

uint64_t SectorSizeOf(IStorageDevice* device) {
  const int s = device ? device->GetSectorSize() : 0;
  return s > 0 ? static_cast<uint64_t>(s) : 512;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) {
  return a / b + (a % b ? 1 : 0);
}

// The analyser that sizes a record: its own (the registry's analysers live
// for the whole recovery), else the first of the full list with its id.
IRawFileAnalyser* SizingAnalyser(const CRawFileInfo& record, const std::vector<IRawFileAnalyser*>& all) {
  if (record.GetAnalyser()) return record.GetAnalyser();
  for (IRawFileAnalyser* a : all)
    if (a && a->GetTypeId() == record.GetAnalyserTypeId()) return a;
  return nullptr;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

uint16_t LookUpExtension(const char16_t* extension, size_t count) {
  if (!extension || count == 0 || count > 255) return 0;
  return CFileExtensionMap::GetTypeId(extension, static_cast<uint8_t>(count));
}

}  // namespace

CRawFileNodeBuilder::CRawFileNodeBuilder() : m_counters(kCounterCount, 0) {}

int& CRawFileNodeBuilder::Counter(int typeId) {
  return m_counters[static_cast<size_t>(typeId)];
}

int CRawFileNodeBuilder::GetCounter(int typeId) const {
  return typeId >= 0 && typeId < kCounterCount ? m_counters[static_cast<size_t>(typeId)] : 0;
}

std::string CRawFileNodeBuilder::GetTypeFolderName(int typeId) {
  const std::string description = GetRawFileDescription(typeId);
  return description.empty() ? std::string(GetRawFileExtension(typeId)) : description;
}

std::string CRawFileNodeBuilder::FormatRawFileName(int typeId, const std::string& prefix) const {
  return ComposeName(typeId, prefix, std::string());
}

std::string CRawFileNodeBuilder::ComposeName(int typeId, const std::string& prefix, const std::string& mark) const {
  char number[16];
  snprintf(number, sizeof number, "%03d", GetCounter(typeId));
  const std::string tail = std::string(number) + mark + "." + GetRawFileExtension(typeId);
  // A prefix taken from a file's content may hold control characters (a
  // tab in a ZIP entry's name, a C1 control or a line separator in UTF-8):
  // a name holds none, each stands as '_'.
  const std::string head = prefix.empty() ? std::string("FILE") : ReplaceControlCharacters(prefix, '_');
  if (tail.size() >= kMaxNameLength) return tail.substr(0, kMaxNameLength);
  return ClampUtf8(head, kMaxNameLength - tail.size()) + tail;
}

std::string CRawFileNodeBuilder::UniqueName(int typeId, const std::string& prefix) {
  std::set<std::string>& taken = m_names[typeId];
  std::string name = FormatRawFileName(typeId, prefix);
  // A cut prefix may meet another file's name; a number after '~' parts them.
  for (int k = 2; taken.count(Lower(name)); ++k) name = ComposeName(typeId, prefix, "~" + std::to_string(k));
  taken.insert(Lower(name));
  return name;
}

CFileSystemNode* CRawFileNodeBuilder::CreateLostFilesRoot() {
  CFileSystemNode* root = CreateFileSystemNode();
  CRAWFileProperties* props = CreateRAWFileProperties();
  props->SetRawFileName(kLostFilesFolderName);
  props->SetAttributes(kFolderAttributes);
  props->SetDeleted(kFolderDeletedFlag);
  root->SetProperties(props);
  root->SetName(kLostFilesFolderName);
  root->SetPartitionGeometry(0, 1);
  root->SetFileSystemType(EFileSystemType::RAW);
  root->SetId(kLostFilesFolderId);
  root->SetParentId(-1);
  return root;
}

int CRawFileNodeBuilder::AddLostFilesFolder(IDirecotryTreeBuilder* builder, CSearchedPartitionInfo* partition) {
  if (!builder) return 0;
  return builder->AddFoundNode(CreateLostFilesRoot(), partition);
}

CFileNode* CRawFileNodeBuilder::CreateFolderNode(int64_t parentId, int64_t id, const std::string& name) {
  CFileNode* node = ::CreateFileNode();
  if (!node) return nullptr;
  CRAWFileProperties* props = CreateRAWFileProperties();
  props->SetRawFileName(name.c_str());
  props->SetAttributes(kFolderAttributes);
  props->SetDeleted(kFolderDeletedFlag);
  node->SetProperties(props);
  node->SetId(id);
  node->SetParentId(parentId);
  return node;
}

CFileNode* CRawFileNodeBuilder::CreateFileNode(int64_t parentId, int64_t id, const CRawFileInfo& record,
                                               const std::string& name) {
  CFileNode* node = ::CreateFileNode();
  if (!node) return nullptr;
  CRAWFileProperties* props = CreateRAWFileProperties();
  props->SetFromRawFileInfo(record);
  props->SetAttributes(kFileAttributes);
  props->SetRawFileName(name.c_str());
  props->SetTimeText(record.GetDateText());
  int rawType = -1;
  std::string rawName;
  record.GetRawFileType(rawType, rawName);
  props->SetRawFileType(rawType, rawName);
  uint64_t first = 0, second = 0;
  record.GetExtent(first, second);
  props->SetRawExtent(first, second);
  node->SetProperties(props);
  node->SetId(id);
  node->SetParentId(parentId);
  return node;
}

int CRawFileNodeBuilder::AddRawFileNode(const CRawFileInfo& record, IDirecotryTreeBuilder* builder,
                                        CSearchedPartitionInfo* partition) {
  if (!builder) return 0;
  // Ids outside the table have no folder or counter of their own.
  int t = record.GetFileType();
  if (t < 0 || t >= kCounterCount) t = 0;
  if (!m_typeFolders.count(t)) {
    CFileNode* folder = CreateFolderNode(kLostFilesFolderId, t, GetTypeFolderName(t));
    if (!folder) return 0;
    m_typeFolders[t] = folder;
    if (!builder->AddFoundNode(folder, partition)) return 0;
  }
  const int64_t id = m_nextId++;
  CFileNode* node = CreateFileNode(t, id, record, UniqueName(t, record.GetNamePrefix()));
  if (!node) return 0;
  const int answer = builder->AddFoundNode(node, partition);
  ++Counter(t);
  return answer;
}

int CRawFileNodeBuilder::AddRawFiles(IStorageDevice* device, CFoundFileStore* store, IDirecotryTreeBuilder* builder,
                                     CSearchedPartitionInfo* partition, IIsClusterUsed* clusterUse) {
  if (!GetScanOptions()->raw.enabled) return 0;
  if (!AddLostFilesFolder(builder, partition)) return 0;
  if (!store || !device) return 1;

  // Record starts count sectors of `device`; an inner device of other
  // sectors is read (and the map asked) at the same bytes, in its sectors.
  const uint64_t outer = SectorSizeOf(device);
  IStorageDevice* inUse = device->GetInnerDevice() ? device->GetInnerDevice() : device;
  const uint64_t ss = SectorSizeOf(inUse);
  const uint64_t deviceBytes = device->GetSectorCount() * outer;
  const uint64_t most = GetScanOptions()->raw.maxCarvedSize;
  const std::vector<IRawFileAnalyser*> all = CRawAnalyserRegistry::Instance().GetAnalyserList(1);

  // The last JPEG placed: its start in sectors of `inUse`, its size and the
  // span it owns in bytes.
  uint64_t previousStart = 0, previousSize = 0, previousOwned = 0;
  uint64_t cut = 0;
  CarvingCapCounts caps;  // the analysers' own cuts while sizing
  TakeCarvingCaps();      // none of them: what an earlier caller left on this thread
  // The run the files are sized in: the scan options' and the analysers'
  // (whose headers end the walks of files that run on).
  RawRunContext run = RawRunContext::FromScanOptions();
  run.analysers = &CRawAnalyserRegistry::Instance();
  const auto noteCaps = [&] {
    builder->NoteCap(kCutCapName, cut);
    for (const auto& c : caps) builder->NoteCap(c.first, c.second);
  };
  IIterator<CRawFileInfo*>* it = store->GetIterator();
  for (it->First(); !it->IsDone(); it->Next()) {
    const CRawFileInfo* r = it->CurrentItem();
    if (!r) continue;
    uint64_t startByte = 0;
    if (__builtin_mul_overflow(r->GetStartSector(), outer, &startByte) || startByte >= deviceBytes) continue;
    const uint64_t start = startByte / ss;  // in sectors of `inUse`
    const bool aligned = startByte % ss == 0;
    if (clusterUse && clusterUse->IsClusterUsed(start)) continue;

    CRawFileInfo w;
    const int a = r->GetAnalyserTypeId();
    if (r->GetFileSize() != 0) {
      w.SetNamePrefix(r->GetNamePrefix());
      w.SetDateText(r->GetDateText());
      int rawType = -1;
      std::string rawName;
      r->GetRawFileType(rawType, rawName);
      w.SetRawFileType(rawType, rawName);
      uint64_t first = 0, second = 0;
      r->GetExtent(first, second);
      w.SetExtent(first, second);
      w.SetFileSize(r->GetFileSize());
      w.SetSizeProven(r->IsSizeProven());
      w.SetCheckedSize(r->GetCheckedSize());
      w.AddRecoveryMarks(r->GetRecoveryMarks());
    } else {
      if (a == kNoTableType) continue;
      IRawFileAnalyser* analyser = SizingAnalyser(*r, all);
      if (!analyser) continue;
      // A copy is sized, so the store's record stays as the search left it;
      // it is sized as the search sizes its files, the next carved file's
      // header bounding it alike.
      CRawFileInfo sized = *r;
      sized.ClearRecoveryMarks();
      sized.SetSizeProven(false);
      sized.SetCheckedSize(CRawFileInfo::kCheckedUnknown);
      IStorageDevice* reader = aligned ? inUse : device;
      sized.SetStartSector(aligned ? start : r->GetStartSector());
      const RawRunScope scope(run);
      AddCarvingCaps(caps, SizeCarvedFile(*analyser, sized, reader));
      int rawType = -1;
      std::string rawName;
      analyser->GetRawFileType(&rawType, rawName);
      uint64_t first = 0, second = 0;
      analyser->GetExtent(&first, &second);
      w.SetNamePrefix(sized.GetNamePrefix());
      w.SetDateText(sized.GetDateText());
      w.SetRawFileType(rawType, rawName);
      w.SetExtent(first, second);
      w.SetFileSize(sized.GetFileSize());
      w.SetSizeProven(sized.IsSizeProven());
      w.SetCheckedSize(sized.GetCheckedSize());
      w.AddRecoveryMarks(sized.GetRecoveryMarks());
    }
    // No node is larger than the maximum carved size unless its structure
    // proves its size (a file cut there is marked damaged), nor claims
    // bytes past the device's end (a proven size cut there leaves the file
    // damaged).
    if (BoundCarvedFile(w, most, deviceBytes - startByte)) ++cut;
    if (w.GetFileSize() == 0) continue;
    w.SetStartSector(r->GetStartSector());
    w.SetFileType(r->GetFileType());
    w.SetAnalyserTypeId(a);
    w.SetAnalyser(r->GetAnalyser());

    if (a == kJpegType) {
      // A picture inside the span the JPEG placed before it owns is its
      // thumbnail unless it is between a tenth and nine tenths of that
      // one's size. A damaged picture (cut, or carried on to a limit) owns
      // no more than its analyser checked of it: the pictures in the rest
      // of its span are files of their own, as the search carved them.
      const uint64_t z = w.GetFileSize();
      const bool inside = previousOwned > 0 && previousStart < start &&
                          previousStart + CeilDiv(previousOwned, ss) >= start + CeilDiv(z, ss);
      if (inside && (z < previousSize / 10 || z > previousSize / 10 * 9)) continue;
      previousStart = start;
      previousSize = z;
      previousOwned = OwnedSpanBytes(w, false);
    }
    if (!AddRawFileNode(w, builder, partition)) {
      // This file and every record after it stay out of the tree.
      uint64_t unplaced = 0;
      for (; !it->IsDone(); it->Next()) ++unplaced;
      noteCaps();
      builder->NoteCap(kUnplacedCapName, unplaced);
      return 0;
    }
  }
  noteCaps();
  return 1;
}

void RegisterRawFilePlacement() {
  RegisterRawFilePlacer([](IStorageDevice* device, CFoundFileStore* store, IDirecotryTreeBuilder* builder,
                           CSearchedPartitionInfo* partition, IIsClusterUsed* clusterUse) {
    CRawFileNodeBuilder placement;
    return placement.AddRawFiles(device, store, builder, partition, clusterUse);
  });
  RegisterFileTypeIdLookup(&LookUpExtension);
  RegisterRawFolderProperties();
}
