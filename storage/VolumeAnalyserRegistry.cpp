#include "storage/VolumeAnalyserRegistry.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace {

struct Registry {
  std::mutex lock;
  // Sorted by order, one per order.
  std::vector<VolumeAnalyser> analysers;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

bool VolumeAnalyser::Lists(EFileSystemType type) const {
  return type != EFileSystemType::Unknown && std::find(std::begin(types), std::end(types), type) != std::end(types);
}

void RegisterVolumeAnalyser(const VolumeAnalyser& analyser) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto at = std::lower_bound(r.analysers.begin(), r.analysers.end(), analyser.order,
                             [](const VolumeAnalyser& a, int order) { return a.order < order; });
  if (at != r.analysers.end() && at->order == analyser.order) at = r.analysers.erase(at);
  if (analyser.analyse) r.analysers.insert(at, analyser);
}

void RegisterVolumeAnalyser(int order, std::initializer_list<EFileSystemType> types,
                            IVolume* (*analyse)(IStorageDevice* device, uint64_t start)) {
  VolumeAnalyser a;
  a.order = order;
  size_t i = 0;
  for (EFileSystemType t : types)
    if (i < std::size(a.types)) a.types[i++] = t;
  a.analyse = analyse;
  RegisterVolumeAnalyser(a);
}

std::vector<VolumeAnalyser> GetVolumeAnalysers() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.analysers;
}

VolumeAnalyser GetBootSectorAnalyser(EFileSystemType type) {
  const std::vector<VolumeAnalyser> all = GetVolumeAnalysers();
  for (const VolumeAnalyser& a : all)
    if (a.bootSectorType && a.Lists(type)) return a;
  for (const VolumeAnalyser& a : all)
    if (a.bootSectorType) return a;
  return {};
}

uint32_t BootSectorSectorSize(const uint8_t* sector) {
  if (!sector) return 0;
  for (const VolumeAnalyser& a : GetVolumeAnalysers())
    if (a.bootSectorSectorSize)
      if (const uint32_t size = a.bootSectorSectorSize(sector)) return size;
  return 0;
}

void ClearVolumeAnalysers() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.analysers.clear();
}
