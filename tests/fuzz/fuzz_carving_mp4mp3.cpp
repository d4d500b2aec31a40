// The ISO media (MP4, 3GP, MOV) and MP3 analysers: the first byte picks the
// analyser, the sector size and the start sector; MatchHeader sees the
// rest's first 4096 bytes, FindFileSize the rest on a memory device (a
// file of start sector 1 has the rest's last bytes before it, which the MP3
// analyser reads back to tell a stream's start). The size never passes the
// device's end; the MP3 analyser's texts are valid
// UTF-8 of bounded length. DecodeId3Text also decodes the rest as one frame
// of any claimed size into an exactly sized destination.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "carving/formats/media/FileMP3Analyser.h"
#include "carving/formats/media/FileMP4Analyser.h"
#include "scan/CRawFileInfo.h"
#include "scan/CharConversion.h"
#include "tests/fuzz/FuzzMemoryDevice.h"

namespace {

bool IsUtf8(const std::string& text) {
  if (text.empty()) return true;
  std::vector<char> copy(text.size() + 1);
  return Utf8ToAnsi(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), copy.data(),
                    static_cast<int>(copy.size())) == static_cast<int>(text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int ss = (data[0] & 1) ? 4096 : 512;
  const uint64_t start = (data[0] >> 1) & 1;
  const int which = (data[0] >> 2) & 3;
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;

  static FileMP4Analyser mp4;
  static File3GPAnalyser gp3;
  static FileMOVAnalyser mov;
  static FileMP3Analyser mp3;
  IRawFileAnalyser* analysers[] = {&mp4, &gp3, &mov, &mp3};
  IRawFileAnalyser* analyser = analysers[which];

  std::vector<uint8_t> sector(4096, 0);
  memcpy(sector.data(), file, std::min<size_t>(fileSize, sector.size()));
  CRawFileInfo info;
  analyser->MatchHeader(sector.data(), &info);

  std::vector<uint8_t> disk = FuzzDiskBytes(file, fileSize, ss, static_cast<size_t>(start) * ss);
  if (start) {
    const size_t before = std::min<size_t>(fileSize, static_cast<size_t>(ss));
    memcpy(disk.data() + ss - before, file + fileSize - before, before);
  }
  MemoryDevice dev(std::move(disk), ss);
  info.SetStartSector(start);
  info.SetFileSize(0);
  analyser->FindFileSize(&info, &dev);
  const uint64_t deviceBytes = dev.GetSectorCount() * static_cast<uint64_t>(ss);
  if (info.GetFileSize() > deviceBytes - start * ss) abort();
  if (analyser == &mp3) {
    const std::string prefix = mp3.GetNamePrefix();
    int rawType = 0;
    std::string artist;
    mp3.GetRawFileType(&rawType, artist);
    if (!IsUtf8(prefix) || !IsUtf8(artist) || !IsUtf8(mp3.GetDateText())) abort();
    if (prefix.size() > 2 * FileMP3Analyser::kTextBytes) abort();
    if (rawType != -1 && (rawType != FileMP3Analyser::kArtistRawType || artist.empty())) abort();
  }

  // One text frame: its claimed size is the input's first four bytes.
  if (fileSize >= 4) {
    const uint64_t claimed = uint64_t{file[0]} << 24 | uint64_t{file[1]} << 16 | uint64_t{file[2]} << 8 | file[3];
    const size_t n = fileSize - 4;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[n ? n : 1]);
    if (n) memcpy(frame.get(), file + 4, n);
    std::unique_ptr<char[]> text(new char[FileMP3Analyser::kTextBytes]);
    DecodeId3Text(frame.get(), std::min<uint64_t>(claimed, n), text.get(), FileMP3Analyser::kTextBytes);
    if (!memchr(text.get(), 0, FileMP3Analyser::kTextBytes) || !IsUtf8(text.get())) abort();
  }
  return 0;
}
