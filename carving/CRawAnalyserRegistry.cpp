#include "carving/CRawAnalyserRegistry.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "carving/CCustomHeaderManage.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CustomFileAnalyser.h"
#include "carving/RawFileTypeTable.h"
#include "carving/RawRunContext.h"
#include "carving/formats/RawFormatList.h"
#include "libs/runlog/RunLog.h"
#include "scan/CRawFileInfo.h"
#include "scan/IRawFileAnalyser.h"
#include "scan/ScanEngineRegistry.h"

namespace {

bool IsSelected(const std::vector<int>& selected, int id) {
  return selected.empty() || std::find(selected.begin(), selected.end(), id) != selected.end();
}

std::mutex g_instanceLock;
std::unique_ptr<CRawAnalyserRegistry> g_instance;
std::function<CRawAnalyserRegistry::Factories()> g_factorySource;

CRawAnalyserRegistry::Factories ProgramFactories() {
  auto scripts = std::make_shared<CCustomHeaderManage>();
  scripts->LoadScripts(CustomFileAnalyser::GetScriptFolder());
  return CRawAnalyserRegistry::DefaultFactories(std::move(scripts));
}

}  // namespace

CRawAnalyserRegistry::Factories CRawAnalyserRegistry::DefaultFactories(
    std::shared_ptr<const CCustomHeaderManage> scripts) {
  Factories factories;
  for (const RawFormatEntry& e : RawFormats()) factories[static_cast<size_t>(e.cls)] = e.make;
  factories[static_cast<size_t>(ERawAnalyserClass::CustomFile)] = [scripts] { return new CustomFileAnalyser(scripts); };
  return factories;
}

std::vector<ERawAnalyserClass> CRawAnalyserRegistry::ClassesWithoutAnalyser() {
  const Factories factories = DefaultFactories(nullptr);
  std::vector<ERawAnalyserClass> missing;
  for (size_t i = 0; i < kRawAnalyserClassCount; ++i)
    if (!factories[i]) missing.push_back(static_cast<ERawAnalyserClass>(i));
  return missing;
}

CRawAnalyserRegistry& CRawAnalyserRegistry::Instance() {
  std::lock_guard<std::mutex> hold(g_instanceLock);
  if (!g_instance)
    g_instance = std::make_unique<CRawAnalyserRegistry>(g_factorySource ? g_factorySource() : ProgramFactories());
  return *g_instance;
}

void CRawAnalyserRegistry::SetFactorySource(std::function<Factories()> source) {
  std::lock_guard<std::mutex> hold(g_instanceLock);
  g_factorySource = std::move(source);
}

void CRawAnalyserRegistry::ForgetInstance() {
  std::lock_guard<std::mutex> hold(g_instanceLock);
  g_instance.reset();
}

CRawAnalyserRegistry::CRawAnalyserRegistry(const Factories& factories) : m_factories(factories) {
  CreateAllAnalysers(m_fallback);
  CreateAllAnalysers(m_full);
  BuildSignatureMap(m_map, {});
}

CRawAnalyserRegistry::~CRawAnalyserRegistry() = default;

std::unique_ptr<IRawFileAnalyser> CRawAnalyserRegistry::Create(ERawAnalyserClass c) const {
  const Factory& factory = m_factories[static_cast<size_t>(c)];
  return std::unique_ptr<IRawFileAnalyser>(factory ? factory() : nullptr);
}

void CRawAnalyserRegistry::CreateAllAnalysers(OwnedList& list) const {
  for (size_t i = 0; i < kRawAnalyserClassCount; ++i) {
    if (!kRawAnalyserClasses[i].inFullList) continue;
    if (auto a = Create(static_cast<ERawAnalyserClass>(i))) list.push_back(std::move(a));
  }
}

void CRawAnalyserRegistry::CreateFallbackAnalysers(OwnedList& list, const std::vector<int>& selected) const {
  if (!selected.empty()) {
    for (int id : selected) CreateFallbackAnalyser(id, list);
    return;
  }
  for (int id = 1; id <= kLastFixedRawFileType; ++id) CreateFallbackAnalyser(id, list);
}

void CRawAnalyserRegistry::CreateFallbackAnalyser(int id, OwnedList& list) const {
  for (const RawKeylessRow& row : kRawKeylessRows) {
    if (row.typeId != id) continue;
    if (auto a = Create(row.analyser)) list.push_back(std::move(a));
  }
}

void CRawAnalyserRegistry::BuildSignatureMap(SignatureMap& map, const std::vector<int>& selected) const {
  for (const RawSignatureRow& row : kRawSignatureRows) {
    const RawAnalyserClassRow& c = RawAnalyserClass(row.analyser);
    if (!IsSelected(selected, c.selectedBy) && !(c.alsoSelectedBy > 0 && IsSelected(selected, c.alsoSelectedBy)))
      continue;
    if (auto a = Create(row.analyser)) map.emplace_back(RawSignatureKey(row.bytes), std::move(a));
  }
  std::sort(map.begin(), map.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

CRawAnalyserRegistry::AnalyserList CRawAnalyserRegistry::GetAnalyserList(int which) const {
  const OwnedList& list = which == 0 ? m_fallback : m_full;
  AnalyserList pointers;
  pointers.reserve(list.size());
  for (const auto& a : list) pointers.push_back(a.get());
  return pointers;
}

IRawFileAnalyser* CRawAnalyserRegistry::FindBySignature(uint32_t key) const {
  auto it =
      std::lower_bound(m_map.begin(), m_map.end(), key, [](const auto& entry, uint32_t k) { return entry.first < k; });
  return it != m_map.end() && it->first == key ? it->second.get() : nullptr;
}

IRawFileAnalyser* CRawAnalyserRegistry::FindBySector(const uint8_t* sector) const {
  return sector ? FindBySignature(RawSignatureKey(sector)) : nullptr;
}

void CRawAnalyserRegistry::SelectFallbackTypes(const std::vector<int>& selected) {
  OwnedList fresh;
  CreateFallbackAnalysers(fresh, selected);
  m_fallback = std::move(fresh);
  m_fallbackSelection = selected;
  m_fallbackSelected = true;
}

std::vector<std::unique_ptr<IRawFileAnalyser>> CRawAnalyserRegistry::CopyFallbackList() const {
  OwnedList copy;
  if (m_fallbackSelected) CreateFallbackAnalysers(copy, m_fallbackSelection);
  return copy;
}

void CRawAnalyserRegistry::RebuildSignatureMap(const std::vector<int>& selected) {
  SignatureMap fresh;
  BuildSignatureMap(fresh, selected);
  m_map = std::move(fresh);
}

void RegisterRawAnalyserList() {
  RegisterRawAnalyserListProvider([]() -> std::vector<IRawFileAnalyser*> {
    try {
      return CRawAnalyserRegistry::Instance().GetAnalyserList(1);
    } catch (const std::exception& e) {
      LogError("RAW analysers: the analyser registry could not be built (%s); going on without analysers", e.what());
    } catch (...) {
      LogError("RAW analysers: the analyser registry could not be built; going on without analysers");
    }
    return {};
  });
}

bool RunClaimsHeaderAt(CSectorWindowReader& reader, uint64_t offset) {
  const RawRunContext* run = CurrentRawRun();
  if (!run || !run->analysers || offset % reader.GetSectorSize()) return false;
  uint8_t key[4];
  if (reader.Read(offset, key, sizeof key) != sizeof key) return false;
  IRawFileAnalyser* analyser = run->analysers->FindBySector(key);
  if (!analyser) return false;
  // Analysers read 4096 bytes, zero past the data.
  uint8_t sector[4096];
  reader.ReadPadded(offset, sector, sizeof sector);
  CRawFileInfo scratch;
  try {
    return analyser->MatchHeader(sector, &scratch) != 0;
  } catch (...) {
    return false;
  }
}
