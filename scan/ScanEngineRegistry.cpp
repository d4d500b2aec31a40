#include "scan/ScanEngineRegistry.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "scan/CFileNode.h"
#include "scan/IFileProperties.h"

namespace {

struct Registry {
  std::mutex lock;
  std::map<EFileSystemType, QuickSearchFactory> quick;
  std::map<ECompleteSearchKind, CompleteSearchFactory> complete;
  TreeBuilderFactory builder;
  RawFilePlacer placer;
  ResidentDataReader resident;
  RawAnalyserListProvider analysers;
  std::map<EFileSystemType, FolderPropertiesFactory> folders;
  std::map<EPartitionKind, ContentDecoderFactory> decoders;
  std::map<EPartitionKind, EngineRow> rows;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

template <class Map, class Key, class Value>
void Put(Map& map, Key key, Value value) {
  std::lock_guard<std::mutex> hold(TheRegistry().lock);
  if (value)
    map[key] = std::move(value);
  else
    map.erase(key);
}

template <class Map, class Key>
typename Map::mapped_type Get(Map& map, Key key) {
  std::lock_guard<std::mutex> hold(TheRegistry().lock);
  auto it = map.find(key);
  return it == map.end() ? typename Map::mapped_type() : it->second;
}

template <class Slot>
Slot GetSlot(Slot& slot) {
  std::lock_guard<std::mutex> hold(TheRegistry().lock);
  return slot;
}

template <class Slot>
void SetSlot(Slot& slot, Slot value) {
  std::lock_guard<std::mutex> hold(TheRegistry().lock);
  slot = std::move(value);
}

}  // namespace

void RegisterQuickSearch(EFileSystemType type, QuickSearchFactory factory) {
  Put(TheRegistry().quick, type, std::move(factory));
}
bool HasQuickSearch(EFileSystemType type) {
  return static_cast<bool>(Get(TheRegistry().quick, type));
}
IQuickFileSystemSearchController* CreateQuickSearch(EFileSystemType type) {
  QuickSearchFactory f = Get(TheRegistry().quick, type);
  return f ? f() : nullptr;
}

void RegisterCompleteSearch(ECompleteSearchKind kind, CompleteSearchFactory factory) {
  Put(TheRegistry().complete, kind, std::move(factory));
}
bool HasCompleteSearch(ECompleteSearchKind kind) {
  return static_cast<bool>(Get(TheRegistry().complete, kind));
}
ICompleteFileSystemSearchController* CreateCompleteSearch(ECompleteSearchKind kind) {
  CompleteSearchFactory f = Get(TheRegistry().complete, kind);
  return f ? f() : nullptr;
}

void RegisterDirectoryTreeBuilder(TreeBuilderFactory factory) {
  SetSlot(TheRegistry().builder, std::move(factory));
}
IDirecotryTreeBuilder* CreateDirectoryTreeBuilder() {
  TreeBuilderFactory f = GetSlot(TheRegistry().builder);
  return f ? f() : nullptr;
}

void RegisterRawFilePlacer(RawFilePlacer placer) {
  SetSlot(TheRegistry().placer, std::move(placer));
}
int PlaceRawFiles(IStorageDevice* device, CFoundFileStore* store, IDirecotryTreeBuilder* builder,
                  CSearchedPartitionInfo* partition, IIsClusterUsed* clusterUse) {
  RawFilePlacer f = GetSlot(TheRegistry().placer);
  return f ? f(device, store, builder, partition, clusterUse) : 0;
}

void RegisterResidentDataReader(ResidentDataReader reader) {
  SetSlot(TheRegistry().resident, std::move(reader));
}
int ReadResidentData(CFileNode* node, IStorageDevice* device, uint64_t& length, void* destination, uint64_t capacity) {
  length = 0;
  ResidentDataReader f = GetSlot(TheRegistry().resident);
  return f ? f(node, device, length, destination, capacity) : 0;
}

void RegisterRawAnalyserListProvider(RawAnalyserListProvider provider) {
  SetSlot(TheRegistry().analysers, std::move(provider));
}
std::vector<IRawFileAnalyser*> GetRawAnalyserFullList() {
  RawAnalyserListProvider f = GetSlot(TheRegistry().analysers);
  return f ? f() : std::vector<IRawFileAnalyser*>();
}

void RegisterContentDecoder(EPartitionKind kind, ContentDecoderFactory factory) {
  Put(TheRegistry().decoders, kind, std::move(factory));
}
EContentDecoding OpenContentDecoder(CFileNode* node, const StoredBytesReader& stored, uint64_t storedBytes,
                                    uint64_t clusterBytes, std::unique_ptr<IFileContentDecoder>& decoder,
                                    std::string& why) {
  decoder.reset();
  why.clear();
  const IFileProperties* p = node ? node->GetProperties() : nullptr;
  if (!p) return EContentDecoding::Plain;
  ContentDecoderFactory f = Get(TheRegistry().decoders, p->GetSearchKind());
  return f ? f(node, stored, storedBytes, clusterBytes, decoder, why) : EContentDecoding::Plain;
}
bool HasContentDecoder(EPartitionKind kind) {
  return static_cast<bool>(Get(TheRegistry().decoders, kind));
}

void RegisterFolderProperties(EFileSystemType type, FolderPropertiesFactory factory) {
  Put(TheRegistry().folders, type, std::move(factory));
}
IFileProperties* CreateRegisteredFolderProperties(EFileSystemType type, const char* name) {
  FolderPropertiesFactory f = Get(TheRegistry().folders, type);
  return f ? f(name) : nullptr;
}

void ClearScanEngineRegistry() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.quick.clear();
  r.complete.clear();
  r.builder = nullptr;
  r.placer = nullptr;
  r.resident = nullptr;
  r.analysers = nullptr;
  r.folders.clear();
  r.decoders.clear();
  r.rows.clear();
}

void RegisterEngineRow(const EngineRow& row) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  EngineRow rules = row;
  ECompleteSearchKind search;
  if (rules.completeSearch && ToCompleteSearchKind(row.kind, search)) r.complete[search] = rules.completeSearch;
  if (rules.contentDecoder) r.decoders[row.kind] = rules.contentDecoder;
  rules.completeSearch = nullptr;
  rules.contentDecoder = nullptr;
  for (EngineTypeName& t : rules.types) {
    if (t.type != EFileSystemType::Unknown) {
      if (t.quickSearch) r.quick[t.type] = t.quickSearch;
      if (t.folderProperties) r.folders[t.type] = t.folderProperties;
    }
    t.quickSearch = nullptr;
    t.folderProperties = nullptr;
  }
  r.rows[row.kind] = std::move(rules);
}

EngineRow GetEngineRow(EPartitionKind kind) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.rows.find(kind);
  return it == r.rows.end() ? EngineRow() : it->second;
}

EngineRow GetEngineRowOfType(EFileSystemType type) {
  EPartitionKind kind = EPartitionKind::None;
  return ToPartitionKind(type, kind) ? GetEngineRow(kind) : EngineRow();
}

std::vector<EngineRow> GetEngineRows() {
  std::vector<EngineRow> rows;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (const auto& entry : r.rows) rows.push_back(entry.second);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const EngineRow& a, const EngineRow& b) { return a.searchOrder < b.searchOrder; });
  return rows;
}

namespace {
const EngineTypeName* FindTypeName(const EngineRow& row, EFileSystemType type) {
  for (const EngineTypeName& t : row.types)
    if (t.type == type && type != EFileSystemType::Unknown) return &t;
  return nullptr;
}
}  // namespace

const char* EngineTreeName(EFileSystemType type) {
  const EngineRow row = GetEngineRowOfType(type);
  const EngineTypeName* t = FindTypeName(row, type);
  return t ? t->treeName : nullptr;
}

bool EngineScrubsType(EFileSystemType type) {
  const EngineRow row = GetEngineRowOfType(type);
  const EngineTypeName* t = FindTypeName(row, type);
  return row.quickSearchScrubs && t && t->scrubbed;
}

const char* EngineRootName(EFileSystemType type) {
  const EngineRow row = GetEngineRowOfType(type);
  const EngineTypeName* t = FindTypeName(row, type);
  return t ? t->rootName : nullptr;
}
