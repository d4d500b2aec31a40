// Real files of other formats that Debian packages install (listed in
// scripts/install-deps), found through the package manager's file list.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "carving/CRAWSearchController.h"
#include "scan/CFoundFileStore.h"
#include "scan/CRawFileInfo.h"
#include "scan/IRawFileAnalyser.h"
#include "storage/CScanOptions.h"
#include "tests/support/ImageFileDevice.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/TestUtil.h"

namespace carvingtest {

// The text between <tag> and </tag> in `block`, from `from` on.
inline std::string XmlText(const std::string& block, const std::string& tag, size_t from = 0) {
  const size_t open = block.find("<" + tag + ">", from);
  if (open == std::string::npos) return "";
  const size_t begin = open + tag.size() + 2;
  const size_t close = block.find("</" + tag + ">", begin);
  return close == std::string::npos ? "" : block.substr(begin, close - begin);
}

// One file photorec carved: where it starts in the image, its size, its
// name and the path of the file it wrote ("" when none was found).
struct PhotorecFile {
  uint64_t offset = 0, size = 0;
  std::string name, path;
};

// photorec with every file type over the whole of `image`, run in
// `folder`: the files its report.xml lists.
inline std::vector<PhotorecFile> RunPhotorec(const std::string& image, const std::string& folder) {
  const testutil::CommandResult r =
      testutil::Shell("cd " + testutil::Quote(folder) + " && photorec /log /d " + testutil::Quote(folder + "/r") +
                      " /cmd " + testutil::Quote(image) + " partition_none,fileopt,everything,enable,search");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string report = testutil::ReadFile(folder + "/r.1/report.xml");
  EXPECT_FALSE(report.empty()) << "photorec wrote no report";
  std::vector<PhotorecFile> files;
  for (size_t at = report.find("<fileobject>"); at != std::string::npos; at = report.find("<fileobject>", at + 1)) {
    const size_t end = report.find("</fileobject>", at);
    if (end == std::string::npos) break;
    const std::string block = report.substr(at, end - at);
    PhotorecFile f;
    f.name = XmlText(block, "filename");
    const size_t run = block.find("img_offset='");
    if (f.name.empty() || run == std::string::npos) continue;
    f.offset = std::stoull(block.substr(run + 12));
    f.size = std::stoull(XmlText(block, "filesize"));
    for (int dir = 1; dir < 10 && f.path.empty(); ++dir) {
      const std::string path = folder + "/r." + std::to_string(dir) + "/" + f.name;
      if (access(path.c_str(), F_OK) == 0) f.path = path;
    }
    files.push_back(f);
  }
  return files;
}

// The content of the file of `package` whose path ends in `suffix`; "" when
// the package or the file is not installed.
inline std::string InstalledPackageFile(const std::string& package, const std::string& suffix) {
  const testutil::CommandResult list = testutil::Run({"dpkg-query", "-L", package});
  if (list.exitCode != 0) return std::string();
  std::istringstream lines(list.output);
  for (std::string path; std::getline(lines, path);)
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
      return testutil::ReadFile(path);
  return std::string();
}

// The first 4096 bytes of such a file, as an analyser is handed them.
inline std::string FirstBytesOf(const std::string& package, const std::string& suffix) {
  return InstalledPackageFile(package, suffix).substr(0, 4096);
}

// The folder that tests/fixtures/`script` made for the build tree; "" (and
// a failure) when the script failed.
inline std::string FixtureFolder(const std::string& script) {
  std::string error;
  const std::string folder = testutil::SharedFixture(script, {}, "", error);
  EXPECT_FALSE(folder.empty()) << script << ": " << error;
  return folder;
}

// A factory of analysers of class T.
template <class T>
std::function<IRawFileAnalyser*()> AnalyserOf() {
  return [] { return new T(); };
}

// The carving corpus (tests/fixtures/make-carving-corpus.sh with its
// manifest), made once for the build tree: its folder, or "" when a tool it
// needs is missing (no `error`) or the script failed (its output in `error`).
inline std::string CorpusFolder(std::string& error) {
  error.clear();
  for (const char* tool :
       {"convert", "exiftool", "cjpeg", "djpeg", "tiffcp", "mkfs.fat", "mcopy", "python3", "gs",      "enscript",
        "iconv",   "sox",      "wixl",  "zip",   "ffmpeg", "jlha",     "gcab",  "icotool", "sqlite3", "chmcmd"})
    if (!testutil::HaveTool(tool)) return std::string();
  const std::string fixtures = testutil::SourceDir() + "/tests/fixtures/";
  const std::string manifest = fixtures + "carving-corpus.manifest";
  // The key follows the manifest and the scripts that make its samples.
  const std::string hash =
      testutil::Shell("cat " + testutil::Quote(manifest) + " " + fixtures + "make-*.sh | sha256sum")
          .output.substr(0, 64);
  return testutil::SharedFixture("make-carving-corpus.sh", {manifest, hash}, "", error);
}

// One row of the corpus's samples.list.
// The samples above this size are in the corpus's raw image only, not in
// its file-system images.
constexpr uint64_t kLargestInFileSystems = 16 << 20;

struct CorpusSample {
  int row = 0, type = 0;
  std::string name, rule;
  uint64_t size = 0;  // of the original
  bool IsLimitation() const { return rule.find("limit") != std::string::npos; }
  bool InFileSystems() const { return size <= kLargestInFileSystems; }
  // Whether a carved size follows the row's size rule for an original of
  // `original` bytes (padded: up to the end of its last 4 KiB sector).
  bool SizeFollowsRule(uint64_t carved, uint64_t original) const {
    if (carved == original) return true;
    const size_t shortBy = rule.find("short ");
    if (shortBy != std::string::npos) return carved + std::stoull(rule.substr(shortBy + 6)) == original;
    return rule.find("padded") != std::string::npos && carved > original && carved - original < 4096;
  }
};

inline std::vector<CorpusSample> CorpusSamples(const std::string& folder) {
  std::vector<CorpusSample> samples;
  std::istringstream lines(testutil::ReadFile(folder + "/samples.list"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    CorpusSample s;
    f >> s.row >> s.type >> s.name;
    std::getline(f, s.rule);
    struct stat st {};
    if (stat((folder + "/samples/" + s.name).c_str(), &st) == 0) s.size = static_cast<uint64_t>(st.st_size);
    samples.push_back(s);
  }
  return samples;
}

// One record of the RAW search: where it starts, its size and type, its
// marks and whether its structure proved its size.
struct SearchRecord {
  uint64_t startSector = 0, size = 0;
  int fileType = 0, analyserTypeId = 0;
  uint32_t marks = 0;
  bool proven = false;
};

// The RAW search over the whole of `dev` in blocks of 4 MiB, as the
// recovery hands them over: its records in the store's order.
inline std::vector<SearchRecord> RunRawSearch(IStorageDevice& dev) {
  CFoundFileStore store;
  CRAWSearchController search;
  const uint64_t per = 4194304 / static_cast<uint64_t>(dev.GetSectorSize());
  search.SetDevice(&dev);
  search.SetSearchOption(static_cast<int>(per));
  search.StartSearch();
  search.SetFoundFileStore(&store);
  const uint64_t total = dev.GetSectorCount();
  for (uint64_t first = 0; first < total; first += per) search.AnalyzeBlock(first, std::min(per, total - first));
  search.EndSearch();
  std::vector<SearchRecord> records;
  IIterator<CRawFileInfo*>* it = store.GetIterator();
  for (it->First(); !it->IsDone(); it->Next()) {
    const CRawFileInfo* f = it->CurrentItem();
    records.push_back({f->GetStartSector(), f->GetFileSize(), f->GetFileType(), f->GetAnalyserTypeId(),
                       f->GetRecoveryMarks(), f->IsSizeProven()});
  }
  return records;
}

// The RAW search's records of the image file `image`, read in sectors of
// `sectorSize` bytes, by byte offset.
inline std::map<uint64_t, SearchRecord> RunRawSearchByOffset(const std::string& image, int sectorSize) {
  ImageFileDevice dev(image, sectorSize);
  std::map<uint64_t, SearchRecord> byOffset;
  for (const SearchRecord& r : RunRawSearch(dev)) byOffset[r.startSector * static_cast<uint64_t>(sectorSize)] = r;
  return byOffset;
}

// An image file written piece by piece at given offsets, holes (zeros)
// between them; its length the end of the last piece rounded up to a
// block of 4096 bytes, or `length` when that is more.
class SparseImage {
 public:
  explicit SparseImage(const std::string& path) : m_path(path) {}
  void Put(uint64_t offset, const std::string& bytes) { m_pieces[offset] = bytes; }
  void Write(uint64_t length = 0) const {
    constexpr uint64_t kBlock = 4096;
    const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << m_path;
    uint64_t end = 0;
    for (const auto& [offset, bytes] : m_pieces) {
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
      end = std::max<uint64_t>(end, offset + bytes.size());
    }
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(std::max(length, (end + kBlock - 1) / kBlock * kBlock))), 0);
    close(fd);
  }

 private:
  std::string m_path;
  std::map<uint64_t, std::string> m_pieces;
};

// What `exiftool -args` wrote to `path`: tag name to value.
inline std::map<std::string, std::string> ReadExiftoolArgs(const std::string& path) {
  std::map<std::string, std::string> tags;
  std::istringstream lines(testutil::ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (line.size() > 1 && line[0] == '-' && eq != std::string::npos)
      tags[line.substr(1, eq - 1)] = line.substr(eq + 1);
  }
  return tags;
}

// What an analyser made of one file.
struct Carved {
  int matched = 0;
  uint64_t size = 0;
  int fileType = 0;
  std::string prefix, date, rawName;
  int rawType = -1;
  uint64_t extentOffset = 0, extentLength = 0;
  uint32_t marks = 0;  // the recovery marks the analyser set
  std::string bytes;   // the carved copy
};

// `file` at sector 3 of a device: three sectors of other bytes before it,
// its last sector padded with zeros, `after` sectors of other bytes after
// it. The analyser is offered the file's first 4096 bytes (zero-padded),
// then sizes it; what it reports must be what it stored in the record.
inline Carved CarveFile(IRawFileAnalyser& analyser, const std::string& file, int sectorSize, size_t after = 2) {
  const size_t ss = static_cast<size_t>(sectorSize);
  const std::vector<uint8_t> before = testutil::PatternBytes(0, 3 * ss);
  const std::vector<uint8_t> behind = testutil::PatternBytes(7 * ss, after * ss);
  std::string disk(before.begin(), before.end());
  disk += file;
  disk.resize((disk.size() + ss - 1) / ss * ss, '\0');
  disk.append(behind.begin(), behind.end());
  testutil::MemoryDevice dev(disk, sectorSize);

  std::vector<uint8_t> first(4096, 0);
  memcpy(first.data(), disk.data() + 3 * ss, std::min(first.size(), disk.size() - 3 * ss));
  CRawFileInfo info;
  Carved c;
  c.matched = analyser.MatchHeader(first.data(), &info);
  info.SetStartSector(3);
  analyser.FindFileSize(&info, &dev);
  c.size = info.GetFileSize();
  c.fileType = info.GetFileType();
  c.marks = info.GetRecoveryMarks();
  c.prefix = analyser.GetNamePrefix();
  c.date = analyser.GetDateText();
  analyser.GetRawFileType(&c.rawType, c.rawName);
  analyser.GetExtent(&c.extentOffset, &c.extentLength);
  EXPECT_EQ(info.GetNamePrefix(), c.prefix);
  EXPECT_EQ(info.GetDateText(), c.date);
  EXPECT_EQ(info.GetRawFileTypeId(), c.rawType);
  uint64_t first64 = 0, second64 = 0;
  info.GetExtent(first64, second64);
  EXPECT_EQ(first64, c.extentOffset);
  EXPECT_EQ(second64, c.extentLength);
  c.bytes = disk.substr(3 * ss, static_cast<size_t>(std::min<uint64_t>(c.size, disk.size() - 3 * ss)));
  return c;
}

}  // namespace carvingtest
