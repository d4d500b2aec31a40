#include "ext2/CExt2FileProperties.h"

#include <algorithm>
#include <cstring>

#include "scan/CFileNode.h"
#include "scan/IDataRunList.h"

void CExt2FileProperties::SetChildName(uint32_t inode, const std::string& name) {
  if (!m_childNames) m_childNames = std::make_unique<std::map<uint32_t, std::string>>();
  (*m_childNames)[inode] = name;
}

std::string CExt2FileProperties::GetChildName(uint32_t inode) {
  if (!m_childNames) return std::string();
  auto it = m_childNames->find(inode);
  if (it == m_childNames->end()) return std::string();
  std::string name = std::move(it->second);
  m_childNames->erase(it);
  if (m_childNames->empty()) m_childNames.reset();
  return name;
}

void CExt2FileProperties::SetDataRunList(IDataRunList* list) {
  PackRuns(list);
  delete list;
}

bool CExt2FileProperties::Save(IScanStream* s) const {
  return SaveCommon(s, false) && SaveOptionalRuns(s);
}

bool CExt2FileProperties::Load(IScanStream* s) {
  Common common;
  std::unique_ptr<CPackedDataRuns> packed;
  if (!LoadCommon(s, common) || !LoadOptionalRuns(s, packed)) return false;
  Assign(std::move(common));
  m_status = 0;
  m_packed = std::move(packed);
  return true;
}

CExt2FileProperties* CreateExt2FileProperties() {
  return new CExt2FileProperties;
}
void DeleteExt2FileProperties(CExt2FileProperties* properties) {
  DeleteFileProperties(properties);
}

CExt2FileProperties* LoadExt2FileProperties(IScanStream* stream) {
  return LoadFileProperties<CExt2FileProperties>(stream);
}

namespace {
// Gives back the bytes a file keeps in its inode.
class CInlineBytesDecoder : public IFileContentDecoder {
 public:
  explicit CInlineBytesDecoder(std::string bytes) : m_bytes(std::move(bytes)) {}
  int Read(uint64_t offset, uint8_t* destination, uint32_t size, uint32_t& bytesRead) override {
    bytesRead = 0;
    if (!destination) return 0;
    if (offset < m_bytes.size()) {
      bytesRead = static_cast<uint32_t>(std::min<uint64_t>(size, m_bytes.size() - offset));
      std::memcpy(destination, m_bytes.data() + offset, bytesRead);
    }
    return 1;
  }
  uint64_t HeldContentBytes() const override { return m_bytes.size(); }

 private:
  std::string m_bytes;
};
}  // namespace

EContentDecoding DecodeExt2File(CFileNode* node, const StoredBytesReader&, uint64_t, uint64_t,
                                std::unique_ptr<IFileContentDecoder>& decoder, std::string&) {
  const auto* properties = node ? dynamic_cast<const CExt2FileProperties*>(node->GetProperties()) : nullptr;
  if (!properties || !properties->GetInlineBytes()) return EContentDecoding::Plain;
  decoder = std::make_unique<CInlineBytesDecoder>(*properties->GetInlineBytes());
  return EContentDecoding::Decoder;
}
