#include "carving/RawFileTypeTable.h"

#include <strings.h>

#include <algorithm>
#include <vector>

#include "carving/formats/RawFormat.h"
#include "carving/formats/RawFormatList.h"

namespace {

// Rows 0-111 gathered from the formats' type rows and the rows no format
// owns; a row claimed twice or left empty is a fault of the format rows,
// which the format rows' test catches.
const std::vector<RawTypeRow>& FixedRows() {
  static const std::vector<RawTypeRow> rows = [] {
    std::vector<RawTypeRow> built(kLastFixedRawFileType + 1, RawTypeRow{0, "", ""});
    const auto place = [&built](const RawTypeRow& row) {
      if (row.id >= 0 && row.id <= kLastFixedRawFileType && !*built[row.id].extension) built[row.id] = row;
    };
    for (const RawFormatEntry& e : RawFormats())
      for (const RawTypeRow& row : e.format().types) place(row);
    for (const RawTypeRow& row : RawTypeRowsOfNoFormat()) place(row);
    return built;
  }();
  return rows;
}

}  // namespace

const char* GetRawFileExtension(int id) {
  return id >= 0 && id <= kLastFixedRawFileType ? FixedRows()[id].extension : "";
}

const char* GetRawFileDescription(int id) {
  return id >= 0 && id <= kLastFixedRawFileType ? FixedRows()[id].description : "";
}

CAnalyserFileTypeTable& CAnalyserFileTypeTable::Instance() {
  static CAnalyserFileTypeTable table;
  return table;
}

std::string CAnalyserFileTypeTable::GetExtension(int id) const {
  if (id >= kFirstScriptFileType && id <= kLastScriptFileType) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_scriptRows[id - kFirstScriptFileType];
  }
  return GetRawFileExtension(id);
}

int CAnalyserFileTypeTable::ClaimScriptRow(const std::string& extension) {
  const std::string ext = extension.substr(0, std::min(extension.find('\0'), kMaxScriptExtensionLength));
  if (ext.empty()) return -1;
  std::lock_guard<std::mutex> g(m_lock);
  for (int id = kFirstScriptFileType; id <= kLastScriptFileType; ++id) {
    std::string& row = m_scriptRows[id - kFirstScriptFileType];
    if (row.empty()) row = ext;
    if (strcasecmp(row.c_str(), ext.c_str()) == 0) return id;
  }
  return -1;
}

void CAnalyserFileTypeTable::ForgetScriptRows() {
  std::lock_guard<std::mutex> g(m_lock);
  for (std::string& row : m_scriptRows) row.clear();
}
