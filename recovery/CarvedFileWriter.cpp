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
#include "platform/WorkerPool.h"
#include "storage/IStorageDevice.h"

namespace {

// A window is at most this long, and so is each piece of a file. Kept
// small: with windows of 1 MiB (and two lanes) the writing of the carving
// bench took up to twice as long, most likely because a smaller window's
// bytes are still in the processor's caches when they are copied into the
// output files.
constexpr uint64_t kWindowBytes = 512u << 10;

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
//
// With helper threads, the windows are shared out in lanes of about as many
// bytes, cut only where a file starts: each lane has a reader and a ring of
// its own and writes its files in start order while the others write
// theirs, so that copying the bytes into the output files takes more than
// one core. What a lane has to say is said after the lanes before it.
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
    const std::vector<size_t> cuts = LaneCuts();
    std::vector<std::unique_ptr<Lane>> lanes;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      lanes.push_back(std::make_unique<Lane>());
      Lane& lane = *lanes.back();
      lane.first = cuts[i];
      lane.end = cuts[i + 1];
      lane.released = lane.first;
      lane.ready.assign(lane.end - lane.first, false);
      for (IoBuffer& b : lane.buffers) {
        b.reset(static_cast<uint8_t*>(platform::AllocateIoBuffer(static_cast<size_t>(m_windowSectors * m_sectorSize))));
        if (!b) {
          fprintf(m_err, "vtctl recover: no memory to copy the carved files\n");
          return false;
        }
      }
    }
    if (lanes.size() == 1) return WriteLane(*lanes[0], m_err);
    struct Said {
      char* text = nullptr;
      size_t length = 0;
      FILE* stream = nullptr;
      bool ok = false;
    };
    std::vector<Said> said(lanes.size());
    for (Said& s : said) s.stream = open_memstream(&s.text, &s.length);
    platform::WorkerPool::Shared().ForEach(
        lanes.size(), [&](size_t i) { said[i].ok = WriteLane(*lanes[i], said[i].stream ? said[i].stream : m_err); });
    bool ok = true;
    for (Said& s : said) {
      if (s.stream) {
        fclose(s.stream);
        fwrite(s.text, 1, s.length, m_err);
        free(s.text);
      }
      ok = ok && s.ok;
    }
    return ok;
  }

 private:
  static constexpr size_t kRing = 3;
  // Files within this many bytes of the window read so far share it.
  static constexpr uint64_t kGapBytes = 64 * 1024;
  // At most this many lanes (each holds a ring of windows), each of at
  // least kLaneBytes.
  static constexpr size_t kLanes = 3;
  static constexpr uint64_t kLaneBytes = uint64_t{8} << 20;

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
  // The windows [first, end) with their reader's ring.
  struct Lane {
    size_t first = 0;
    size_t end = 0;
    IoBuffer buffers[kRing];
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> ready;  // by window from `first`
    size_t released = 0;      // the windows before it are written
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
  }

  // Where the lanes begin, and the number of windows: lanes of about the
  // same bytes, each cut before a window whose first piece starts a file
  // that starts after the file before it (no file, and no name, is in two
  // lanes).
  std::vector<size_t> LaneCuts() const {
    std::vector<size_t> cuts = {0};
    uint64_t total = 0;
    for (const Window& w : m_windows) total += w.sectorCount * m_sectorSize;
    const size_t lanes = std::min<size_t>(
        {kLanes, size_t{platform::WorkerPool::Shared().Threads()} + 1, static_cast<size_t>(total / kLaneBytes)});
    uint64_t bytes = 0;
    for (size_t w = 0; w < m_windows.size() && cuts.size() < lanes; ++w) {
      if (w > cuts.back() && bytes >= total / lanes * cuts.size() && StartsLane(w)) cuts.push_back(w);
      bytes += m_windows[w].sectorCount * m_sectorSize;
    }
    cuts.push_back(m_windows.size());
    return cuts;
  }

  bool StartsLane(size_t w) const {
    const Piece& p = m_windows[w].pieces.front();
    const Piece& before = m_windows[w - 1].pieces.back();
    return p.fileOffset == 0 && (*m_files)[p.file].startSector > (*m_files)[before.file].startSector;
  }

  // Writes the files of the lane's windows, what goes wrong said on `err`.
  bool WriteLane(Lane& lane, FILE* err) {
    const std::vector<File>& files = *m_files;
    std::thread reader([this, &lane] { ReadWindows(lane); });
    bool ok = true;
    size_t file = SIZE_MAX;
    int fd = -1;
    bool fileFailed = false;
    for (size_t w = lane.first; w < lane.end; ++w) {
      const Window& window = m_windows[w];
      const uint8_t* buffer = WaitFor(lane, w);
      for (const Piece& p : window.pieces) {
        const File& f = files[p.file];
        const std::string shown = m_folder.Path() + "/" + f.name;
        if (p.file != file) {
          file = p.file;
          fileFailed = false;
          std::string why;
          fd = m_folder.Create(f.name, &why);
          if (fd < 0) {
            fprintf(err, "vtctl recover: %s\n", why.c_str());
            fileFailed = true;
          }
        }
        if (!fileFailed && !m_pieceRead[p.index]) {
          const uint64_t first = f.startSector + p.fileOffset / m_sectorSize;
          fprintf(err, "vtctl recover: reading sectors %" PRIu64 "-%" PRIu64 " failed\n", first,
                  first + SectorsOf(p.length) - 1);
          m_folder.Discard(f.name, fd);
          fileFailed = true;
        }
        const uint8_t* bytes =
            buffer + (f.startSector + p.fileOffset / m_sectorSize - window.firstSector) * m_sectorSize;
        for (uint32_t done = 0; done < p.length && !fileFailed;) {
          const ssize_t n = pwrite(fd, bytes + done, p.length - done, static_cast<off_t>(p.fileOffset + done));
          if (n <= 0) {
            fprintf(err, "vtctl recover: writing %s failed: %s\n", shown.c_str(), strerror(errno));
            m_folder.Discard(f.name, fd);
            fileFailed = true;
          } else {
            done += static_cast<uint32_t>(n);
          }
        }
        if (p.last && !fileFailed) {
          std::string why;
          if (ftruncate(fd, static_cast<off_t>(f.size)) != 0) {
            fprintf(err, "vtctl recover: writing %s failed: %s\n", shown.c_str(), strerror(errno));
            m_folder.Discard(f.name, fd);
            fileFailed = true;
          } else if (!m_folder.Finish(f.name, fd, &why)) {
            fprintf(err, "vtctl recover: writing %s failed: %s\n", shown.c_str(), why.c_str());
            fileFailed = true;
          }
        }
        if (p.last && fileFailed) ok = false;
      }
      Release(lane, w);
    }
    reader.join();
    return ok;
  }

  // A lane's reader thread: fills its ring's buffers in window order.
  void ReadWindows(Lane& lane) {
    for (size_t w = lane.first; w < lane.end; ++w) {
      uint8_t* buffer;
      {
        std::unique_lock<std::mutex> lock(lane.mutex);
        lane.changed.wait(lock, [&] { return w < lane.released + kRing; });
        buffer = lane.buffers[(w - lane.first) % kRing].get();
      }
      const Window& window = m_windows[w];
      // The device is read by one lane at a time: not every device takes
      // reads from several threads at once.
      std::unique_lock<std::mutex> reading(m_reading);
      if (window.sectorCount > 0 && !m_device->ReadSectors(buffer, window.firstSector, window.sectorCount)) {
        for (const Piece& p : window.pieces) {
          const uint64_t first = (*m_files)[p.file].startSector + p.fileOffset / m_sectorSize;
          const uint64_t count = SectorsOf(p.length);
          m_pieceRead[p.index] =
              count == 0 || m_device->ReadSectors(buffer + (first - window.firstSector) * m_sectorSize, first, count);
        }
      }
      reading.unlock();
      {
        std::lock_guard<std::mutex> lock(lane.mutex);
        lane.ready[w - lane.first] = true;
      }
      lane.changed.notify_all();
    }
  }

  const uint8_t* WaitFor(Lane& lane, size_t w) {
    std::unique_lock<std::mutex> lock(lane.mutex);
    lane.changed.wait(lock, [&] { return lane.ready[w - lane.first]; });
    return lane.buffers[(w - lane.first) % kRing].get();
  }

  void Release(Lane& lane, size_t w) {
    {
      std::lock_guard<std::mutex> lock(lane.mutex);
      lane.released = w + 1;
    }
    lane.changed.notify_all();
  }

  IStorageDevice* m_device;
  std::mutex m_reading;  // held by the lane reading the device
  platform::OutputFolder& m_folder;
  FILE* m_err;
  uint64_t m_sectorSize = 512;
  uint64_t m_windowSectors = 1;
  const std::vector<File>* m_files = nullptr;
  std::vector<Window> m_windows;
  std::vector<char> m_pieceRead;  // written by a lane's reader before the window is ready
};

}  // namespace

bool WriteCarvedFiles(IStorageDevice* device, platform::OutputFolder& folder, const std::vector<CarvedFile>& files,
                      FILE* err) {
  return files.empty() || CarvedFileWriter(device, folder, err).WriteAll(files);
}
