// Places the carved files of a recovery's found-file store in the result
// tree: a root folder "More lost files" (id -15), one folder per file type
// (id = the type id, named by its description) and one file node per carved
// file (ids from 2001 on, in placement order), named "<prefix>NNN.EXT" or
// "FILENNN.EXT" with a running number per type.
//
// A file is left out when it starts in a cluster the partition still uses
// (a piece of a live file), when no size is known for it even after its own
// analyser looked again, and when it is a small picture inside the span
// the JPEG placed before it owns (a thumbnail; CarvedSpan.h: a damaged
// picture's span holds pictures of their own). No node claims bytes past the device's
// end, none is larger than the maximum carved size unless its file's
// structure proves its size, and every name is unique in its folder.
//
// One builder serves one placement run (one partition, or none): its
// counters and ids start afresh with the next builder. The records stay
// the store's, unchanged; the nodes are the tree builder's once handed over.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scan/CRawFileInfo.h"

class CFileNode;
class CFileSystemNode;
class CFoundFileStore;
class CSearchedPartitionInfo;
class IDirecotryTreeBuilder;
class IIsClusterUsed;
class IRawFileAnalyser;
class IStorageDevice;

class CRawFileNodeBuilder {
 public:
  static constexpr int64_t kLostFilesFolderId = -15;
  static constexpr int64_t kFirstFileId = 2001;
  // Type ids with a folder and a counter of their own (0-1999); a file of
  // another id is placed as one of type 0.
  static constexpr int kCounterCount = 2000;
  // The longest file name given, in bytes.
  static constexpr size_t kMaxNameLength = 100;
  static constexpr const char* kLostFilesFolderName = "More lost files";
  // Caps noted through the builder: files whose size was cut to the
  // maximum carved size; and the files left unplaced once the builder
  // refused one.
  static constexpr const char* kCutCapName = "carved files cut at the maximum carved size";
  static constexpr const char* kUnplacedCapName = "carved files not placed";

  CRawFileNodeBuilder();

  // Places every record of `store` (in the order found) under "More lost
  // files" through `builder`, for `partition` (null: outside any). A record
  // whose start sector lies in a cluster `clusterUse` reports in use is left
  // out (null: none is). 1 on success; 0 when RAW carving is switched off in
  // the scan options or the builder refused a node (the run ends there).
  int AddRawFiles(IStorageDevice* device, CFoundFileStore* store, IDirecotryTreeBuilder* builder,
                  CSearchedPartitionInfo* partition, IIsClusterUsed* clusterUse);

  int AddLostFilesFolder(IDirecotryTreeBuilder* builder, CSearchedPartitionInfo* partition);
  // The record's type folder (made on first use), then its file node. The
  // builder's answer; 0 when a node could not be made.
  int AddRawFileNode(const CRawFileInfo& record, IDirecotryTreeBuilder* builder, CSearchedPartitionInfo* partition);

  CFileNode* CreateFileNode(int64_t parentId, int64_t id, const CRawFileInfo& record, const std::string& name);
  CFileNode* CreateFolderNode(int64_t parentId, int64_t id, const std::string& name);
  CFileSystemNode* CreateLostFilesRoot();

  // "<prefix>NNN.EXT" (NNN the type's counter, at least three digits) or
  // "FILENNN.EXT" without a prefix; a prefix too long for kMaxNameLength is
  // cut (at a character boundary) so that the number and the extension stay.
  std::string FormatRawFileName(int typeId, const std::string& prefix) const;
  // The type's description, else its extension.
  static std::string GetTypeFolderName(int typeId);

  // Files named so far of a type.
  int GetCounter(int typeId) const;

 private:
  int& Counter(int typeId);
  // The name with `mark` between the number and the extension.
  std::string ComposeName(int typeId, const std::string& prefix, const std::string& mark) const;
  // The formatted name, or one made unique in the type's folder.
  std::string UniqueName(int typeId, const std::string& prefix);

  std::map<int, CFileNode*> m_typeFolders;
  std::vector<int> m_counters;
  std::map<int, std::set<std::string>> m_names;  // per type folder
  int64_t m_nextId = kFirstFileId;
};

// Registers the placement above as the recovery's carved-file placer, and
// the extension -> file-type id lookup of the file-type table as the one the
// file-name evidence of the file-system searches uses, and the folder
// properties of RAW trees.
void RegisterRawFilePlacement();
