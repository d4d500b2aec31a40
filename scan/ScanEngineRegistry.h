// Where the recovery controllers find the engines' factories. The engines
// live in libraries above this one (ntfs, fat, ext2, hfsplus, carving), so
// this library cannot name their factories; each engine registers its own
// here, and a controller asks at the moment it needs one.
//
// Registration is explicit: each engine library offers a function (for
// example RegisterNTFSEngine) that registers its row with its parts in one
// RegisterEngineRow call, and the program's composition root (the recovery
// composition, the free-space wipe, the vtctl tool) calls it before creating
// a controller. The Register* routines of single parts serve the tests and
// the parts that belong to no engine (the tree builder, the carved-file
// placer, the resident reader, the analyser list). Static registrar objects are
// not used: a linker drops an unreferenced object file of a static library,
// and with it the registrar. Registering again replaces the factory; a null
// factory removes it. The table is guarded by a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "storage/FileSystemTypes.h"
#include "scan/IFileContentDecoder.h"

class CFileNode;
class CFoundFileStore;
class CSearchedPartitionInfo;
class ICompleteFileSystemSearchController;
class IDirecotryTreeBuilder;
class IFileProperties;
class IIsClusterUsed;
class IQuickFileSystemSearchController;
class IRawFileAnalyser;
class IStorageDevice;

using QuickSearchFactory = std::function<IQuickFileSystemSearchController*()>;
using CompleteSearchFactory = std::function<ICompleteFileSystemSearchController*()>;
using TreeBuilderFactory = std::function<IDirecotryTreeBuilder*()>;
// Folder properties of an engine, whose file-properties member lives in its
// own library: a new object named `name` with the folder attribute, or null
// (CreateFolderProperties, CFileSystemNode.h).
using FolderPropertiesFactory = std::function<IFileProperties*(const char* name)>;
// Places the carved files of the store in the builder's trees (the RAW
// engine's CRawFileNodeBuilder::AddRawFiles): in the partition's tree when a
// partition is given, else outside any partition; a file that starts in a
// cluster the map reports in use is left out (no map: none is).
using RawFilePlacer = std::function<int(IStorageDevice*, CFoundFileStore*, IDirecotryTreeBuilder*,
                                        CSearchedPartitionInfo* partition, IIsClusterUsed* clusterUse)>;
// Copies the value of a node's unnamed data held inside its own file record
// (NTFS resident data) into `destination`, which holds `capacity` bytes, and
// sets `length` to the value's length: 1. 0 when the node has no such value,
// its record does not load, or the value does not fit. The NTFS engine
// registers it; CFileDataReader reads resident lists through it.
using ResidentDataReader =
    std::function<int(CFileNode* node, IStorageDevice* device, uint64_t& length, void* destination, uint64_t capacity)>;

// Quick searches by volume type (FAT12, FAT16 and FAT32 are separate keys).
void RegisterQuickSearch(EFileSystemType type, QuickSearchFactory factory);
bool HasQuickSearch(EFileSystemType type);
// A new quick search for the type, or null when none is registered.
IQuickFileSystemSearchController* CreateQuickSearch(EFileSystemType type);

void RegisterCompleteSearch(ECompleteSearchKind kind, CompleteSearchFactory factory);
ICompleteFileSystemSearchController* CreateCompleteSearch(ECompleteSearchKind kind);
bool HasCompleteSearch(ECompleteSearchKind kind);

void RegisterDirectoryTreeBuilder(TreeBuilderFactory factory);
// A new builder, or null when none is registered.
IDirecotryTreeBuilder* CreateDirectoryTreeBuilder();

void RegisterRawFilePlacer(RawFilePlacer placer);
// 0 when no placer is registered.
int PlaceRawFiles(IStorageDevice* device, CFoundFileStore* store, IDirecotryTreeBuilder* builder,
                  CSearchedPartitionInfo* partition, IIsClusterUsed* clusterUse);

void RegisterResidentDataReader(ResidentDataReader reader);
// 0 (length 0) when no reader is registered.
int ReadResidentData(CFileNode* node, IStorageDevice* device, uint64_t& length, void* destination, uint64_t capacity);
// The decoder of a node whose properties are of `kind` (their
// GetSearchKind): one factory a kind, for the engine whose files may be
// stored encoded (HFS+ and NTFS compressed files). CFileDataReader asks it
// when it opens a file.
void RegisterContentDecoder(EPartitionKind kind, ContentDecoderFactory factory);
// Plain when no factory is registered for the node's kind (or the node has
// no properties).
EContentDecoding OpenContentDecoder(CFileNode* node, const StoredBytesReader& stored, uint64_t storedBytes,
                                    uint64_t clusterBytes, std::unique_ptr<IFileContentDecoder>& decoder,
                                    std::string& why);
// Whether a factory is registered for the kind.
bool HasContentDecoder(EPartitionKind kind);
void RegisterFolderProperties(EFileSystemType type, FolderPropertiesFactory factory);
// Null when none is registered for the type.
IFileProperties* CreateRegisteredFolderProperties(EFileSystemType type, const char* name);

// The RAW analysers' full list (the carving library's analyser registry,
// built on first use), for engines that offer a cluster's first sector to
// every analyser. The analysers stay the registry's. The carving library
// registers it (RegisterRawAnalyserList).
using RawAnalyserListProvider = std::function<std::vector<IRawFileAnalyser*>()>;
void RegisterRawAnalyserListProvider(RawAnalyserListProvider provider);
// An empty list when no provider is registered.
std::vector<IRawFileAnalyser*> GetRawAnalyserFullList();

// What the file model needs to know of an engine: one row per engine,
// registered by the engine itself (its Register...Engine and
// Register...EngineRow functions), read here instead of naming engines: its
// rules and, registered with them, its parts (searches, folder properties,
// decoder). A kind without a registered row answers the default row: no
// special rule.
struct EngineTypeName {
  EngineTypeName() = default;
  EngineTypeName(EFileSystemType type_, const char* treeName_, const char* rootName_, bool scrubbed_ = false)
      : type(type_), treeName(treeName_), rootName(rootName_), scrubbed(scrubbed_) {}

  EFileSystemType type = EFileSystemType::Unknown;
  // The name a chosen partition's root of this type takes (null: its own).
  const char* treeName = nullptr;
  // The name of the root folder a file-system node of this type makes for
  // itself (null: the engine gives its roots their properties).
  const char* rootName = nullptr;
  // The free-space wipe runs the engine's scrub (its quick search) on
  // volumes of this type.
  bool scrubbed = false;
  // The type's parts the row registers (null: none): its quick search, and
  // the folder properties of its trees.
  QuickSearchFactory quickSearch;
  FolderPropertiesFactory folderProperties;
};

struct EngineRow {
  EPartitionKind kind = EPartitionKind::None;
  // The volume types the engine answers (unused slots are Unknown).
  EngineTypeName types[3];
  // Its complete search's place among the engines' (lower runs first).
  int searchOrder = 0;
  // The carver: its search runs only when carving is enabled and ends before
  // the others; its files outside any partition form the tree of loose
  // files, which gets no lost-files folder.
  bool carver = false;
  // The complete search reports its own progress through the run's sink.
  bool searchReportsProgress = false;
  // Carved files found inside a partition of this engine join the
  // partition's tree (placed under this type); Unknown: they do not.
  EFileSystemType carvedFilesType = EFileSystemType::Unknown;
  // Located nodes get their data runs from their partition.
  bool runsFromPartition = false;
  // Nodes carry their own partition geometry: locating never asks the
  // searched partitions.
  bool nodesKnowTheirPartition = false;
  // The data runs list holes as runs of their own (unlisted ranges are not
  // holes).
  bool runsRecordHoles = false;
  // The search makes one tree per file system it finds: its nodes go to its
  // newest tree, a partition pairs only with the tree its search calls its
  // own, and a chosen tree's root keeps its own geometry and name.
  bool treePerFileSystem = false;
  // The search owns the nodes of its tree: it keeps the nodes the builder
  // refuses (its sizes are unsigned: no negative-size cap), a chosen
  // partition's root replaces the tree's, the nodes go back to it when the
  // chosen trees are made, and its lost-files folder keeps empty folders.
  bool searchOwnsTree = false;
  // The deleted mark of the engine's lost-files folder.
  int lostFolderDeletedMark = 0;
  // Each node's deleted mark is its own record's: one linked below a
  // deleted folder keeps it (the engine deletes records one by one, so a
  // live record below a deleted folder is one whose folder's live record
  // could not be read, not one deleted with it).
  bool ownDeletedMarks = false;
  // A root attached whole is linked alone (its nodes are not walked).
  bool attachesRootOnly = false;
  // Files placed after the walk follow the recycle bin's parent rule.
  bool deferredFilesInRecycleBin = false;
  // The quick search is the deleted-record scrub: a recovery never runs it.
  bool quickSearchScrubs = false;

  // The engine's parts the row registers (null: none): its complete search,
  // and the decoder of the files it stores encoded.
  CompleteSearchFactory completeSearch;
  ContentDecoderFactory contentDecoder;
};

// Registers the row (replacing the kind's) and the parts it carries, in one
// call: an engine's whole registration. A part the row leaves null stays as
// registered before, so a row of rules alone changes no factory. The rows
// read back (GetEngineRow...) carry the rules only.
void RegisterEngineRow(const EngineRow& row);
// The row of the kind, or of the type's kind; the default row when none is
// registered.
EngineRow GetEngineRow(EPartitionKind kind);
EngineRow GetEngineRowOfType(EFileSystemType type);
// Every registered row, in search order.
std::vector<EngineRow> GetEngineRows();
// The names a type takes in the trees (null when no row names it).
const char* EngineTreeName(EFileSystemType type);
const char* EngineRootName(EFileSystemType type);
bool EngineScrubsType(EFileSystemType type);

// Removes every registration (tests).
void ClearScanEngineRegistry();
