#include "scan/CFoundFileStore.h"

#include <algorithm>

CFoundFileStore::CFoundFileStore() : m_iterator(&m_files) {}

CFoundFileStore::~CFoundFileStore() {
  for (CRawFileInfo* file : m_files) delete file;
}

bool CFoundFileStore::AddFile(CRawFileInfo* file) {
  if (!file) return false;
  auto& bucket = m_buckets[BucketOf(file->GetStartSector())];
  const auto [from, to] = bucket.equal_range(file->GetStartSector());
  if (std::any_of(from, to, [file](const auto& entry) { return entry.second == file; })) return false;
  bucket.emplace_hint(to, file->GetStartSector(), file);  // after the records already at that start
  m_files.push_back(file);
  return true;
}

bool CFoundFileStore::RemoveFile(CRawFileInfo* file) {
  if (!file) return false;
  auto& bucket = m_buckets[BucketOf(file->GetStartSector())];
  const auto [from, to] = bucket.equal_range(file->GetStartSector());
  const auto held = std::find_if(from, to, [file](const auto& entry) { return entry.second == file; });
  if (held == to) return false;
  bucket.erase(held);
  // The record to remove is most often one of the last added.
  m_files.erase(std::next(std::find(m_files.rbegin(), m_files.rend(), file)).base());
  delete file;
  return true;
}

CRawFileInfo* CFoundFileStore::FindFile(uint64_t startSector) const {
  const auto& bucket = m_buckets[BucketOf(startSector)];
  auto it = bucket.lower_bound(startSector);
  return it == bucket.end() || it->first != startSector ? nullptr : it->second;
}
