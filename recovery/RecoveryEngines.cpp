#include "recovery/RecoveryEngines.h"

#include <cctype>

#include "carving/CRawAnalyserRegistry.h"
#include "carving/CRawFileNodeBuilder.h"
#include "carving/RawEngineRow.h"
#include "ext2/Ext2EngineRow.h"
#include "fat/FatEngineRow.h"
#include "hfsplus/HFSPlusEngineRow.h"
#include "ntfs/NTFSEngineRow.h"
#include "ntfs/NTFSResidentReader.h"
#include "scan/CDirectoryTreeBuilder.h"
#include "scan/ScanEngineRegistry.h"

namespace {

// Every recovery engine: its `--engines` name and its registration (its row,
// its complete search and, where it has a read-only one, its quick search),
// in the order they are registered.
struct EngineEntry {
  ERecoveryEngine engine;
  const char* name;
  void (*registerEngine)();
};
const EngineEntry kEngines[] = {
    {ERecoveryEngine::FAT, "fat", RegisterFatEngine},         {ERecoveryEngine::exFAT, "exfat", RegisterExFatEngine},
    {ERecoveryEngine::NTFS, "ntfs", RegisterNTFSEngine},      {ERecoveryEngine::Ext2, "ext2", RegisterExt2Engine},
    {ERecoveryEngine::HFSPlus, "hfsplus", RegisterHFSPlusEngine}, {ERecoveryEngine::RAW, "raw", RegisterRawEngine},
};
static_assert(sizeof kEngines / sizeof *kEngines == static_cast<size_t>(ERecoveryEngine::Count),
              "every recovery engine has its entry");

constexpr uint32_t kAllEngines = (1u << static_cast<int>(ERecoveryEngine::Count)) - 1;

}  // namespace

EngineSelection::EngineSelection() : m_bits(kAllEngines) {}

void EngineSelection::Set(ERecoveryEngine engine, bool on) {
  const uint32_t bit = 1u << static_cast<int>(engine);
  m_bits = on ? (m_bits | bit) : (m_bits & ~bit);
}

bool EngineSelection::Parse(const std::string& list, std::string* bad) {
  uint32_t bits = 0;
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(from, comma - from);
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    int found = -1;
    for (const EngineEntry& e : kEngines)
      if (name == e.name) found = static_cast<int>(e.engine);
    if (found < 0) {
      if (bad) *bad = list.substr(from, comma - from);
      return false;
    }
    bits |= 1u << found;
    from = comma + 1;
  }
  m_bits = bits;
  return true;
}

RegisteredEngines RegisterRecoveryEngines(const EngineSelection& selection) {
  ClearScanEngineRegistry();
  RegisteredEngines r;
  RegisterDirectoryTreeBuilder([] { return new CDirectoryTreeBuilder; });
  r.builder = true;
  // The carving analysers (and the user's scripts) for the searches that
  // test whether a cluster starts a known file; built on first use.
  RegisterRawAnalyserList();
  // The lost-file steps place the carved files under "More lost files", and
  // the file-system searches count the carved files their names confirm.
  RegisterRawFilePlacement();
  // Small NTFS files (and recycle-bin $I records) keep their data inside
  // their file record; the file reader reads them through this.
  RegisterNTFSResidentReader();
  for (const EngineEntry& e : kEngines)
    if (selection.Has(e.engine)) e.registerEngine();
  for (const EngineRow& row : GetEngineRows()) {
    ECompleteSearchKind kind;
    if (ToCompleteSearchKind(row.kind, kind) && HasCompleteSearch(kind)) ++r.completeSearches;
    for (const EngineTypeName& t : row.types)
      if (t.type != EFileSystemType::Unknown && HasQuickSearch(t.type)) ++r.quickSearches;
  }
  return r;
}
