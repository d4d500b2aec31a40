#include "CRawAnalyserRegistry.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "CCustomHeaderManage.h"
#include "CustomFileAnalyser.h"
#include "FileArchiveAnalysers.h"
#include "FileCRWAnalyser.h"
#include "FileFlashAnalysers.h"
#include "FileDocumentAnalysers.h"
#include "FileHTMAnalysers.h"
#include "FileHeaderSizedAnalysers.h"
#include "FileJPGAnalyser.h"
#include "FileMP3Analyser.h"
#include "FileMP4Analyser.h"
#include "FileMRWAnalyser.h"
#include "FileOLEAnalysers.h"
#include "FileRIFFAnalysers.h"
#include "FileStreamAnalysers.h"
#include "FilePictureAnalysers.h"
#include "FileTIFAnalyser.h"
#include "FileTextDocumentAnalysers.h"
#include "FileX3FAnalyser.h"
#include "FileZIPAnalyser.h"
#include "IRawFileAnalyser.h"
#include "RawFileTypeTable.h"
#include "RunLog.h"
#include "ScanEngineRegistry.h"

namespace {

template <class T>
IRawFileAnalyser* Make() {
  return new T();
}

using PlainFactory = IRawFileAnalyser* (*)();

// The analysers that exist, by class. Each analyser adds its row here, as
// {ERawAnalyserClass::FileZIP, &Make<FileZIPAnalyser>}; a class of the
// tables without one is skipped. (The script analyser is made with the
// registry's shared scripts, below.)
const std::vector<std::pair<ERawAnalyserClass, PlainFactory>>& LandedAnalysers() {
  static const std::vector<std::pair<ERawAnalyserClass, PlainFactory>> rows = {
      {ERawAnalyserClass::FileJPG, &Make<FileJPGAnalyser>},
      {ERawAnalyserClass::FileTIF, &Make<FileTIFAnalyser>},
      {ERawAnalyserClass::FileCRW, &Make<FileCRWAnalyser>},
      {ERawAnalyserClass::X3F, &Make<FileX3FAnalyser>},
      {ERawAnalyserClass::MRW, &Make<FileMRWAnalyser>},
      {ERawAnalyserClass::File3GP, &Make<File3GPAnalyser>},
      {ERawAnalyserClass::FileMOV, &Make<FileMOVAnalyser>},
      {ERawAnalyserClass::FileMP3, &Make<FileMP3Analyser>},
      {ERawAnalyserClass::FileMP4, &Make<FileMP4Analyser>},
      // Text documents, HTML and header-sized formats.
      {ERawAnalyserClass::FilePDF, &Make<FilePDFAnalyser>},
      {ERawAnalyserClass::FileEPS, &Make<FileEPSAnalyser>},
      {ERawAnalyserClass::SVG, &Make<FileSVGAnalyser>},
      {ERawAnalyserClass::FileRTF, &Make<FileRTFAnalyser>},
      {ERawAnalyserClass::FileDXF, &Make<FileDXFAnalyser>},
      {ERawAnalyserClass::FileFH11, &Make<FileFH11Analyser>},
      {ERawAnalyserClass::FileHTM, &Make<FileHTMAnalyser>},
      {ERawAnalyserClass::FileUnicodeHTM, &Make<FileUnicodeHTMAnalyser>},
      {ERawAnalyserClass::FileTTF, &Make<FileTTFAnalyser>},
      {ERawAnalyserClass::FileWMF, &Make<FileWMFAnalyser>},
      {ERawAnalyserClass::FileWPD, &Make<FileWPDAnalyser>},
      {ERawAnalyserClass::FileMNY, &Make<FileMNYAnalyser>},
      {ERawAnalyserClass::FileEMF, &Make<FileEMFAnalyser>},
      {ERawAnalyserClass::FileBMP, &Make<FileBMPAnalyser>},
      {ERawAnalyserClass::File3DS, &Make<File3DSAnalyser>},
      {ERawAnalyserClass::FileMDB, &Make<FileMDBAnalyser>},
      // Compound files and early Word, RIFF and IFF containers, ZIP.
      {ERawAnalyserClass::FileOLE, &Make<FileOLEAnalyser>},
      {ERawAnalyserClass::FileLowDoc, &Make<FileLowDocAnalyser>},
      {ERawAnalyserClass::FileRIFF, &Make<FileRIFFAnalyser>},
      {ERawAnalyserClass::AIF, &Make<CFileAIFAnalyzer>},
      {ERawAnalyserClass::FileZIP, &Make<FileZIPAnalyser>},
      // Archives and compressed files.
      {ERawAnalyserClass::FileTAR, &Make<FileTARAnalyser>},
      {ERawAnalyserClass::FileLZH, &Make<FileLZHAnalyser>},
      {ERawAnalyserClass::FileGZ, &Make<FileGZAnalyser>},
      {ERawAnalyserClass::FileRAR, &Make<FileRARAnalyser>},
      {ERawAnalyserClass::FileCAB, &Make<FileCABAnalyser>},
      {ERawAnalyserClass::SIT, &Make<FileSITAnalyser>},
      // Audio and video streams, Flash movies and Flash video.
      {ERawAnalyserClass::MPG, &Make<FileMPGAnalyser>},
      {ERawAnalyserClass::RM_RMVB, &Make<FileRM_RMVBAnalyser>},
      {ERawAnalyserClass::FileASF, &Make<FileASFAnalyser>},
      {ERawAnalyserClass::MKV, &Make<FileMKVAnalyser>},
      {ERawAnalyserClass::APE, &Make<CFileAPEAnalyser>},
      {ERawAnalyserClass::FileAU, &Make<FileAUAnalyser>},
      {ERawAnalyserClass::FileMID, &Make<FileMIDAnalyser>},
      {ERawAnalyserClass::Ogg, &Make<CFileOggAnalyser>},
      {ERawAnalyserClass::FileSWF, &Make<FileSWFAnalyser>},
      {ERawAnalyserClass::FLV, &Make<FileFLVAnalyser>},
      // Pictures; documents, databases and drawings.
      {ERawAnalyserClass::FilePNG, &Make<FilePNGAnalyser>},
      {ERawAnalyserClass::FileGIF, &Make<FileGIFAnalyser>},
      {ERawAnalyserClass::FileICO, &Make<FileICOAnalyser>},
      {ERawAnalyserClass::FilePSD, &Make<FilePSDAnalyser>},
      {ERawAnalyserClass::FilePSP, &Make<FilePSPAnalyser>},
      {ERawAnalyserClass::FileCPT, &Make<FileCPTAnalyser>},
      {ERawAnalyserClass::FileCHM, &Make<FileCHMAnalyser>},
      {ERawAnalyserClass::FileHLP, &Make<FileHLPAnalyser>},
      {ERawAnalyserClass::FileONE, &Make<FileONEAnalyser>},
      {ERawAnalyserClass::FilePST, &Make<FilePSTAnalyser>},
      {ERawAnalyserClass::FileDBX, &Make<FileDBXAnalyser>},
      {ERawAnalyserClass::FCPEVENT, &Make<FileFCPEVENTAnalyser>},
      {ERawAnalyserClass::FileDWG, &Make<FileDWGAnalyser>},
  };
  return rows;
}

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
  for (const auto& row : LandedAnalysers()) factories[static_cast<size_t>(row.first)] = row.second;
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
