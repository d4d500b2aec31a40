// The catalog file's reader: a CHFSPlusRawfile that keeps a window of the
// file in memory, so the walk of the catalog reads the device in large
// pieces rather than node by node.
#pragma once

#include <memory>

#include "hfsplus/CHFSPlusRawfile.h"

class CHFSPlusFileCache : public CHFSPlusRawfile {
 public:
  CHFSPlusFileCache(CHFSPlusVolume* volume, uint32_t fileId, const HFSPlusForkData& fork)
      : CHFSPlusRawfile(volume, fileId, fork) {}

  uint64_t Read(uint64_t offset, void* buffer, uint64_t size) override;

  static constexpr uint64_t kCacheSize = 1024 * 1024;

 private:
  struct FreeWindow {
    void operator()(uint8_t* p) const;
  };
  // Two windows, the one used longer ago refilled on a miss: a key search
  // goes from the index nodes (often at the file's end) down to a leaf, and
  // the journal's records are searched one by one. Page-aligned, and filled
  // from 4 KiB boundaries of the file, so that direct reads land in them
  // without a bounce copy.
  struct Window {
    std::unique_ptr<uint8_t[], FreeWindow> bytes;
    uint64_t start = 0;
    uint64_t held = 0;
    uint64_t used = 0;  // the tick of its last use
  };
  Window m_windows[2];
  uint64_t m_tick = 0;
};
