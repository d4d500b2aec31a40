#include "recovery/CarvedFileWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/HeapPages.h"
#include "platform/OutputFolder.h"
#include "storage/IStorageDevice.h"

namespace {

// A window is at most this long, and so is each piece of a file.
constexpr uint64_t kWindowBytes = 1u << 20;

struct FreeIoBuffer {
  void operator()(uint8_t* p) const { free(p); }
};
using IoBuffer = std::unique_ptr<uint8_t, FreeIoBuffer>;

// The carved files are written in start order while a reader thread runs
// ahead of the writes. It reads the device in windows of at most one copy
// buffer, each holding the next pieces of as many files as lie close
// together in it, so that small files side by side cost one request; a
// window whose read fails is read again piece by piece, so that a bad
// sector costs only the files it lies in. The pieces of a file are whole
// sectors from the file's start, each at most a window long.
class CarvedFileWriter {
 public:
  using File = CarvedFile;

  CarvedFileWriter(IStorageDevice* device, platform::OutputFolder& folder, FILE* err)
      : m_device(device), m_folder(folder), m_err(err) {
    m_sectorSize = static_cast<uint64_t>(device->GetSectorSize());
    m_windowSectors = std::max<uint64_t>(1, kWindowBytes / m_sectorSize);
  }

  // Writes every file; answers false when any could not be written whole
  // (none of those is left).
  bool WriteAll(const std::vector<File>& files) {
    m_files = &files;
    Plan(files);
    for (IoBuffer& b : m_buffers) {
      b.reset(static_cast<uint8_t*>(platform::AllocateIoBuffer(static_cast<size_t>(m_windowSectors * m_sectorSize))));
      if (!b) {
        fprintf(m_err, "vtctl recover: no memory to copy the carved files\n");
        return false;
      }
    }
    std::thread reader([this] { ReadWindows(); });
    bool ok = true;
    size_t file = SIZE_MAX;
    int fd = -1;
    bool fileFailed = false;
    for (size_t w = 0; w < m_windows.size(); ++w) {
      const Window& window = m_windows[w];
      const uint8_t* buffer = WaitFor(w);
      for (const Piece& p : window.pieces) {
        const File& f = files[p.file];
        const std::string shown = m_folder.Path() + "/" + f.name;
        if (p.file != file) {
          file = p.file;
          fileFailed = false;
          std::string why;
          fd = m_folder.Create(f.name, &why);
          if (fd < 0) {
            fprintf(m_err, "vtctl recover: %s\n", why.c_str());
            fileFailed = true;
          }
        }
        if (!fileFailed && !m_pieceRead[p.index]) {
          const uint64_t first = f.startSector + p.fileOffset / m_sectorSize;
          fprintf(m_err, "vtctl recover: reading sectors %" PRIu64 "-%" PRIu64 " failed\n", first,
                  first + SectorsOf(p.length) - 1);
          m_folder.Discard(f.name, fd);
          fileFailed = true;
        }
        const uint8_t* bytes =
            buffer + (f.startSector + p.fileOffset / m_sectorSize - window.firstSector) * m_sectorSize;
        for (uint32_t done = 0; done < p.length && !fileFailed;) {
          const ssize_t n = pwrite(fd, bytes + done, p.length - done, static_cast<off_t>(p.fileOffset + done));
          if (n <= 0) {
            fprintf(m_err, "vtctl recover: writing %s failed: %s\n", shown.c_str(), strerror(errno));
            m_folder.Discard(f.name, fd);
            fileFailed = true;
          } else {
            done += static_cast<uint32_t>(n);
          }
        }
        if (p.last && !fileFailed) {
          std::string why;
          if (ftruncate(fd, static_cast<off_t>(f.size)) != 0) {
            fprintf(m_err, "vtctl recover: writing %s failed: %s\n", shown.c_str(), strerror(errno));
            m_folder.Discard(f.name, fd);
            fileFailed = true;
          } else if (!m_folder.Finish(f.name, fd, &why)) {
            fprintf(m_err, "vtctl recover: writing %s failed: %s\n", shown.c_str(), why.c_str());
            fileFailed = true;
          }
        }
        if (p.last && fileFailed) ok = false;
      }
      Release(w);
    }
    reader.join();
    return ok;
  }

 private:
  static constexpr size_t kRing = 3;
  // Files within this many bytes of the window read so far share it.
  static constexpr uint64_t kGapBytes = 64 * 1024;

  struct Piece {
    size_t file;
    size_t index;  // in m_pieceRead
    uint64_t fileOffset;
    uint32_t length;
    bool last;
  };
  struct Window {
    uint64_t firstSector;
    uint64_t sectorCount;
    std::vector<Piece> pieces;
  };

  uint64_t SectorsOf(uint64_t bytes) const { return (bytes + m_sectorSize - 1) / m_sectorSize; }

  void Plan(const std::vector<File>& files) {
    const uint64_t pieceBytes = m_windowSectors * m_sectorSize;
    const uint64_t gap = std::max<uint64_t>(1, kGapBytes / m_sectorSize);
    size_t index = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      const File& f = files[i];
      uint64_t offset = 0;
      do {
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(pieceBytes, f.size - offset));
        const uint64_t first = f.startSector + offset / m_sectorSize;
        const uint64_t end = first + SectorsOf(length);
        Window* w = m_windows.empty() ? nullptr : &m_windows.back();
        const bool joins = w && first >= w->firstSector && first <= w->firstSector + w->sectorCount + gap &&
                           end <= w->firstSector + m_windowSectors;
        if (!joins) {
          m_windows.push_back({first, 0, {}});
          w = &m_windows.back();
        }
        w->sectorCount = std::max(w->sectorCount, end - w->firstSector);
        offset += length;
        w->pieces.push_back({i, index++, offset - length, length, offset >= f.size});
      } while (offset < f.size);
    }
    m_pieceRead.assign(index, 1);
    m_ready.assign(m_windows.size(), false);
  }

  // The reader thread: fills the ring's buffers in window order.
  void ReadWindows() {
    for (size_t w = 0; w < m_windows.size(); ++w) {
      uint8_t* buffer;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return w < m_released + kRing; });
        buffer = m_buffers[w % kRing].get();
      }
      const Window& window = m_windows[w];
      if (window.sectorCount > 0 && !m_device->ReadSectors(buffer, window.firstSector, window.sectorCount)) {
        for (const Piece& p : window.pieces) {
          const uint64_t first = (*m_files)[p.file].startSector + p.fileOffset / m_sectorSize;
          const uint64_t count = SectorsOf(p.length);
          m_pieceRead[p.index] =
              count == 0 || m_device->ReadSectors(buffer + (first - window.firstSector) * m_sectorSize, first, count);
        }
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready[w] = true;
      }
      m_changed.notify_all();
    }
  }

  const uint8_t* WaitFor(size_t w) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_ready[w]; });
    return m_buffers[w % kRing].get();
  }

  void Release(size_t w) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_released = w + 1;
    }
    m_changed.notify_all();
  }

  IStorageDevice* m_device;
  platform::OutputFolder& m_folder;
  FILE* m_err;
  uint64_t m_sectorSize = 512;
  uint64_t m_windowSectors = 1;
  const std::vector<File>* m_files = nullptr;
  std::vector<Window> m_windows;
  std::vector<char> m_pieceRead;  // written by the reader before the window is ready
  IoBuffer m_buffers[kRing];
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<bool> m_ready;
  size_t m_released = 0;
};

}  // namespace

bool WriteCarvedFiles(IStorageDevice* device, platform::OutputFolder& folder, const std::vector<CarvedFile>& files,
                      FILE* err) {
  return files.empty() || CarvedFileWriter(device, folder, err).WriteAll(files);
}
