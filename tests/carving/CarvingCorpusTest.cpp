// The RAW search over the carving corpus (tests/fixtures/make-carving-
// corpus.sh): a raw image with every sample between zeros and random bytes,
// read as a file of 512- and of 4096-byte sectors and through a read-only
// loop device of 4096-byte sectors, a FAT32 image and an NTFS image with
// every sample copied in and half of them deleted. Every placed sample is
// found at its offset with its type, and its carved bytes are the
// original's. Two independent carvers judge the same images: photorec
// (its report.xml gives offsets and sizes, its files the bytes) and
// foremost (its audit.txt gives offsets only: it cuts some formats short).
// For every type the corpus holds, the three find files at the same
// offsets, but for the differences listed below. photorec is the oracle:
// on every type this carver carves at least as many samples whole as it
// does (but for the known gaps listed below), a larger share of all the
// files it carves are samples carved whole, and no carved file is larger
// than the maximum carved size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "carving/CFileExtensionMap.h"
#include "carving/CRawAnalyserRegistry.h"
#include "scan/IFileProperties.h"
#include "storage/CScanOptions.h"
#include "storage/CVolumeDevice.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/ImageFileDevice.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

using Sample = carvingtest::CorpusSample;

// make-carving-corpus.sh copies no larger sample into the file systems.

// Files one side found, by byte offset: size (0 when it gives none), type
// id (for the oracles, the id of their file's extension) and bytes (empty
// when not read); ours also with their marks and whether their structure
// proved their size.
struct Found {
  uint64_t size = 0;
  int type = 0;
  std::string bytes;
  uint32_t marks = 0;
  bool proven = false;
};
using Finds = std::map<uint64_t, Found>;

int TypeOfName(const std::string& name) {
  return CFileExtensionMap::GetTypeIdOfNarrowName(name.c_str(),
                                                  static_cast<uint8_t>(std::min<size_t>(name.size(), 255)));
}

// photorec with every file type over the whole of `image`: offsets and sizes
// from its report.xml, bytes from its files (with `readBytes`; else the
// bytes hold the file's path).
Finds Photorec(const std::string& image, const std::string& folder, bool readBytes = true) {
  Finds finds;
  for (const carvingtest::PhotorecFile& p : carvingtest::RunPhotorec(image, folder)) {
    Found f;
    f.size = p.size;
    f.type = TypeOfName(p.name);
    f.bytes = readBytes ? testutil::ReadFile(p.path) : p.path;
    finds[p.offset] = f;
  }
  return finds;
}

// foremost with its default configuration: offsets and types from its
// audit.txt (its sizes are rounded, and it cuts RIFF files short).
Finds Foremost(const std::string& image, const std::string& folder) {
  const testutil::CommandResult r = testutil::Run({"foremost", "-q", "-i", image, "-o", folder + "/f"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  Finds finds;
  std::istringstream lines(testutil::ReadFile(folder + "/f/audit.txt"));
  for (std::string line; std::getline(lines, line);) {
    // "N:  NAME  SIZE UNIT  OFFSET  COMMENT"
    std::istringstream f(line);
    std::string number, name, size, unit;
    uint64_t offset = 0;
    if (!(f >> number >> name >> size >> unit >> offset) || number.empty() || number.back() != ':') continue;
    finds[offset].type = TypeOfName(name);
  }
  return finds;
}

// Places where the three sides disagree, for types the corpus holds, as
// "IMAGE PLACE SIDES": PLACE is the sample whose bytes hold the offset (its
// name without the row number) and "+" the offset into it, or "at OFFSET"
// outside every sample; SIDES are those that found a file there.
// A key without an image holds on every image.
const std::set<std::string>& KnownDifferences() {
  static const std::set<std::string> differences = {
      // foremost's default configuration has no rule for these formats.
      "logo.eps+0 ours|photorec", "eps2write.eps+0 ours|photorec", "system-run-symbolic.svg+0 ours|photorec",
      "help-contents-symbolic.svg+0 ours|photorec", "enscript.rtf+0 ours|photorec", "DejaVuSans.ttf+0 ours|photorec",
      "drawing.emf+0 ours|photorec", "drawing.wmf+0 ours|photorec", "drawing.dxf+0 ours|photorec",
      "letter.wpd+0 ours|photorec", "database.mdb+0 ours|photorec",
      // Nor has photorec: HTML pages that open with a doctype, a byte-order
      // mark or an XML declaration, SVG drawings that open with a comment or
      // a byte-order mark, FreeHand 11, 3D Studio meshes without a version
      // chunk it knows, and Money files.
      "index.html+0 ours", "xhtml.html+0 ours", "index-utf16.html+0 ours", "commented.svg+0 ours", "bom.svg+0 ours",
      "drawing.fh11+0 ours", "mesh.3ds+0 ours", "money.mny+0 ours",
      // TIFF files cut before their directory: listed without a size (no
      // file) here, nothing there for photorec.
      "cut-ii.tif+0 ours", "cut-multi.tif+0 ours", "cut-tiled.tif+0 ours",
      // foremost's default configuration carves no TIFF; photorec finds
      // neither the 200 KB TIFF of strips nor its tiled copy.
      "mm-5k.tif+0 ours|photorec", "multi.tif+0 ours|photorec", "ii-200k.tif+0 ours", "tiled.tif+0 ours",
      // foremost's default configuration has no rule for icons, Photoshop,
      // Paint Shop Pro, compiled help, OneNote, Outlook and Outlook Express
      // stores or AutoCAD drawings; photorec has.
      "icon.ico+0 ours|photorec", "vista.ico+0 ours|photorec", "rle.psd+0 ours|photorec", "picture.psp+0 ours|photorec",
      "help.chm+0 ours|photorec", "notes.one+0 ours|photorec", "ansi.pst+0 ours|photorec",
      "unicode.pst+0 ours|photorec", "folder.dbx+0 ours|photorec", "r15.dwg+0 ours|photorec", "r18.dwg+0 ours|photorec",
      // Neither has one for cursors, Corel Photo-Paint or WinHelp; photorec
      // names SQLite databases ".sqlite", an extension of no type here.
      "pointer.cur+0 ours", "picture.cpt+0 ours", "help.hlp+0 ours", "page-4096.sqlite+0 ours",
      "page-65536.sqlite+0 ours", "overflow.sqlite+0 ours", "freelist.sqlite+0 ours", "wal.sqlite+0 ours",
      "event.fcpevent+0 ours"};
  return differences;
}

// Samples that photorec carves whole and this carver does not yet, by name
// without the row number: left out of the per-type comparison.
const std::set<std::string>& KnownGaps() {
  static const std::set<std::string> gaps = {};
  return gaps;
}

// A sample's name without the row it was given ("sample009-mm-5k.tif": "mm-5k.tif").
std::string WithoutRow(const std::string& name) {
  const size_t dash = name.find('-');
  return dash == std::string::npos ? name : name.substr(dash + 1);
}

// The sides that find a sample, by its name without the "sampleNNN-" row
// prefix, where not all three do (alternatives separated by commas).
std::string SidesOfSample(const std::string& name) {
  static const std::map<std::string, std::string> sides = {
      // foremost's default configuration carves no MP3, QuickTime or 3GP
      // file (it takes only the MP4 brands), no DXF drawing and no LZMA
      // Flash movie.
      {"noftyp.mov", "ours|photorec"},
      {"drawing.lf.dxf", "ours|photorec"},
      {"lzma.swf", "ours|photorec"},
      {"v23-utf16.mp3", "ours|photorec"},
      {"v24-latin1.mp3", "ours|photorec"},
      {"v23-trailer.mp3", "ours|photorec"},
      {"untagged.mp3", "ours|photorec"},
      // Nor an arithmetic-coded JPEG picture.
      {"arithmetic.jpg", "ours|photorec"},
      {"qt.mov", "ours|photorec"},
      {"iso5.mp4", "ours|photorec"},
      {"h263.3gp", "ours|photorec"},
      // photorec gives the M4A file and the 3G2 file no type of the table;
      // foremost takes the 3G2 file in the file systems, not in the raw
      // image (where it is still in the 3GP file before it).
      {"ipod.m4a", "ours|foremost"},
      {"h263.3g2", "ours,ours|foremost"},
      // photorec has no rule for WordPerfect graphics and presentations,
      // foremost's default configuration none for rich text, Access or MP3.
      {"picture.wpg", "ours"},
      {"slides.shw", "ours"},
      {"braces.rtf", "ours|photorec"},
      {"database.jet3.mdb", "ours|photorec"},
      {"v24-long.mp3", "ours|photorec"},
      // Compound files, AIFF and ZIP packages: foremost names every compound
      // file .ole and has no AIFF rule; photorec names AIFF files .aif,
      // OpenDocument files .odt and the installer .doc in the raw image (none
      // a type of the table here), and its .doc, .ppt and .pptx are types the
      // corpus holds no row of (we type LibreOffice's Word and PowerPoint
      // files 41 and its OOXML packages ZIP).
      {"tone.aiff", "ours"},
      {"tone.aifc", "ours"},
      {"sample.msi", "ours,ours|photorec"},
      {"sheet.xls", "ours|photorec"},
      {"letter.doc", "ours,ours|photorec"},
      {"slides.ppt", "ours"},
      {"excel3.xls", "ours|photorec"},
      {"v4.cfb", "ours|photorec"},
      {"slides.pptx", "ours|foremost"},
      {"letter.odt", "ours|foremost"},
      // photorec carves no archive whose local headers keep their sizes in
      // Zip64 fields (zip from a pipe, zip -fz), nor one whose first
      // entry is stored with its sizes after its data (Python's zipfile to
      // a pipe); foremost takes only the latter.
      {"stdin.zip", "ours"},
      {"stdin-file.zip", "ours"},
      {"zip64.zip", "ours"},
      {"pystream.zip", "ours|foremost"},
      // photorec finds no file where Side_Left.wav starts in the file-system
      // images, directly after Rear_Right.wav's last sector (it does in the
      // raw image).
      {"Side_Left.wav", "ours|foremost"},
      // foremost's default configuration carves no TAR, gzip, LZH,
      // cabinet or StuffIt file, and photorec no TAR that opens with a
      // folder.
      {"plain.tar", "ours|photorec"},
      {"tree.tar", "ours"},
      {"changelog.Debian.gz", "ours|photorec"},
      {"best.gz", "ours|photorec"},
      {"fast.gz", "ours|photorec"},
      {"default.gz", "ours|photorec"},
      {"python.gz", "ours|photorec"},
      {"targz.tgz", "ours|photorec"},
      {"multi.gz", "ours|photorec"},
      {"flushed.gz", "ours|photorec"},
      {"level0.lzh", "ours|photorec"},
      {"level1.lzh", "ours|photorec"},
      {"level2.lzh", "ours|photorec"},
      {"lh6.lzh", "ours|photorec"},
      {"lh7.lzh", "ours|photorec"},
      {"stored.cab", "ours|photorec"},
      {"mszip.cab", "ours|photorec"},
      {"sit5.sit", "ours|photorec"},
      {"sitx.sitx", "ours|photorec"},
      // foremost's default configuration carves none of these streams,
      // nor MIDI, Ogg, Flash or Monkey's Audio files (it takes ASF files
      // as WMV, both kinds).
      {"program.mpg", "ours|photorec"},
      {"dvd.vob", "ours|photorec"},
      {"real.rm", "ours|photorec"},
      {"movie.mkv", "ours|photorec"},
      {"piped.mkv", "ours|photorec"},
      {"sound.au", "ours|photorec"},
      {"video.flv", "ours|photorec"},
      {"movie.swf", "ours|photorec"},
      {"old.ape", "ours|photorec"},
      {"old-riff.ape", "ours|photorec"},
      {"new.ape", "ours|photorec"},
      {"new-tag.ape", "ours|photorec"},
      {"music000.mid", "ours|photorec"},
      {"bell.oga", "ours|photorec"},
      // A known limit of ours (photorec takes a Sun audio file of unknown
      // data size) and a compressed movie photorec does not take.
      {"piped.au", "photorec"},
      {"deflated.swf", "ours"},
  };
  const auto it = sides.find(WithoutRow(name));
  return it == sides.end() ? std::string() : it->second;
}

// Whether `bytes` follow the size rule of a sample whose original is `original`.
bool FollowsRule(const std::string& bytes, const std::string& original, const std::string& rule) {
  if (bytes == original) return true;
  const size_t shortBy = rule.find("short ");
  if (shortBy != std::string::npos) {
    const size_t n = std::stoul(rule.substr(shortBy + 6));
    return n <= original.size() && bytes == original.substr(0, original.size() - n);
  }
  if (rule.find("padded") == std::string::npos || bytes.size() < original.size()) return false;
  return bytes.compare(0, original.size(), original) == 0 &&
         bytes.find_first_not_of('\0', original.size()) == std::string::npos;
}

class CarvingCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    s_folder = carvingtest::CorpusFolder(error);
    if (s_folder.empty() && !error.empty()) ADD_FAILURE() << error;
  }
  void SetUp() override {
    if (s_folder.empty())
      GTEST_SKIP()
          << "needs ImageMagick, exiftool, libjpeg-turbo-progs, libtiff-tools, mtools, ghostscript, enscript, sox, "
             "wixl, zip and ffmpeg";
    CRawAnalyserRegistry::SetFactorySource(nullptr);
    CRawAnalyserRegistry::ForgetInstance();
    m_samples = carvingtest::CorpusSamples(s_folder);
    ASSERT_FALSE(m_samples.empty());
  }
  std::string Original(const Sample& s) { return testutil::ReadFile(s_folder + "/samples/" + s.name); }

  // The carved files by byte offset, their bytes read through the device.
  static Finds Carve(IStorageDevice& dev) {
    const int ss = dev.GetSectorSize();
    const uint64_t total = dev.GetSectorCount();
    Finds carved;
    for (const carvingtest::SearchRecord& f : carvingtest::RunRawSearch(dev)) {
      const uint64_t offset = f.startSector * static_cast<uint64_t>(ss);
      EXPECT_LE(offset + f.size, total * static_cast<uint64_t>(ss)) << "past the device's end";
      std::string bytes;
      const uint64_t sectors = (f.size + ss - 1) / ss;
      if (sectors) {
        bytes.resize(sectors * ss);
        if (dev.ReadSectors(&bytes[0], f.startSector, sectors))
          bytes.resize(f.size);
        else
          bytes.clear();
      }
      carved[offset] = {f.size, f.fileType, bytes, f.marks, f.proven};
    }
    return carved;
  }

  // Where each sample lies in `image`, a file system holding them: the first
  // sector boundary where its bytes start that no larger sample took (a
  // sample may begin with another's bytes). The samples above 16 MiB are in
  // the raw image only.
  std::map<uint64_t, Sample> PlacedByContent(const std::string& image) {
    const std::string bytes = testutil::ReadFile(image);
    std::vector<Sample> bySize = m_samples;
    std::stable_sort(bySize.begin(), bySize.end(), [](const Sample& a, const Sample& b) { return a.size > b.size; });
    std::map<uint64_t, Sample> placed;
    for (const Sample& s : bySize) {
      const std::string original = Original(s);
      if (original.size() > carvingtest::kLargestInFileSystems) continue;
      size_t at = bytes.find(original);
      while (at != std::string::npos && (at % 512 || placed.count(at))) at = bytes.find(original, at + 1);
      EXPECT_NE(at, std::string::npos) << s.name;
      if (at != std::string::npos) placed[at] = s;
    }
    return placed;
  }

  // Checks one image and prints its table: per type, the samples placed,
  // found at their offset with their type by us, by photorec and by
  // foremost, and carved byte-identical (per the size rule) by us and by
  // photorec. Then every offset of a corpus type found by one side and not
  // by another must be a known difference.
  void Check(const std::string& image, const Finds& carved, const std::map<uint64_t, Sample>& placed,
             const Finds& photorec, const Finds& foremost) {
    std::map<int, std::array<int, 6>> table;
    // Per type, the samples each side carved whole, those of the known gaps
    // left out: ours, photorec's.
    std::map<int, std::array<int, 2>> whole;
    auto foundAs = [](const Finds& finds, uint64_t offset, int type) {
      const auto f = finds.find(offset);
      return f != finds.end() && f->second.type == type;
    };
    for (const auto& p : placed) {
      const Sample& s = p.second;
      auto& counts = table[s.type];
      ++counts[0];
      SCOPED_TRACE(image + " " + s.name);
      const std::string original = Original(s);
      counts[2] += foundAs(photorec, p.first, s.type);
      counts[3] += foremost.empty() ? 0 : foundAs(foremost, p.first, s.type);
      const bool photorecWhole =
          foundAs(photorec, p.first, s.type) && FollowsRule(photorec.at(p.first).bytes, original, s.rule);
      counts[5] += photorecWhole;
      const bool gap = KnownGaps().count(WithoutRow(s.name)) != 0;
      if (!gap) whole[s.type][1] += photorecWhole;
      const auto found = carved.find(p.first);
      const bool limitation = s.IsLimitation();
      // A damaged sample whose end cannot be known gives no file.
      if (s.rule.find("(no file)") != std::string::npos && found != carved.end()) {
        EXPECT_EQ(found->second.size, 0u) << "a file carved from a damaged sample";
      }
      if (found == carved.end()) {
        if (!limitation) ADD_FAILURE() << "not found at " << p.first;
        continue;
      }
      ++counts[1];
      EXPECT_EQ(found->second.type, s.type);
      if (FollowsRule(found->second.bytes, original, s.rule)) {
        ++counts[4];
        if (!gap) ++whole[s.type][0];
        EXPECT_EQ(found->second.marks & kRecoveryMarkDamaged, 0u) << "a whole file marked damaged";
      } else if (limitation) {
        printf("%s %s: a limitation, carved %llu bytes (photorec: %s)\n", image.c_str(), s.name.c_str(),
               static_cast<unsigned long long>(found->second.size), photorecWhole ? "whole" : "not whole");
      } else {
        ADD_FAILURE() << "carved " << found->second.size << " bytes, the original has " << original.size()
                      << (photorecWhole ? "; photorec carves it whole" : "");
      }
    }
    printf("%-10s %4s  %6s %5s %8s %8s  %14s %14s\n", "image", "type", "placed", "ours", "photorec", "foremost",
           "ours identical", "photorec ident.");
    for (const auto& row : table)
      printf("%-10s %4d  %6d %5d %8d %8d  %14d %14d\n", image.c_str(), row.first, row.second[0], row.second[1],
             row.second[2], row.second[3], row.second[4], row.second[5]);

    // The oracle: on every type, as many samples carved whole as photorec
    // carves (but for the known gaps); no carved file larger than the
    // maximum carved size unless its structure proved its size; and, of all
    // the files carved, a share carved whole (the precision) at least
    // photorec's. No sample carved whole is marked damaged.
    for (const auto& [type, counts] : whole)
      EXPECT_GE(counts[0], counts[1]) << image << ": fewer files of type " << type << " carved whole than photorec";
    for (const auto& f : carved) {
      if (f.second.proven) continue;
      EXPECT_LE(f.second.size, GetScanOptions()->raw.maxCarvedSize) << "at " << f.first;
    }
    const auto precision = [&](const Finds& finds, const char* side) {
      size_t exact = 0, all = 0;
      for (const auto& f : finds) {
        if (f.second.size == 0) continue;
        ++all;
        const auto s = placed.find(f.first);
        exact += s != placed.end() && f.second.type == s->second.type &&
                 FollowsRule(f.second.bytes, Original(s->second), s->second.rule);
      }
      printf("%s %s: %zu of %zu files carved whole\n", image.c_str(), side, exact, all);
      return all ? static_cast<double>(exact) / static_cast<double>(all) : 0.0;
    };
    EXPECT_GE(precision(carved, "ours"), precision(photorec, "photorec")) << image;

    // The same offsets for the corpus's types, on all three sides.
    std::set<int> types;
    for (const Sample& s : m_samples) types.insert(s.type);
    std::map<uint64_t, std::string> sides;
    const std::vector<std::pair<const char*, const Finds*>> all = {
        {"ours", &carved}, {"photorec", &photorec}, {"foremost", &foremost}};
    for (const auto& side : all)
      for (const auto& f : *side.second)
        if (types.count(f.second.type)) sides[f.first] += std::string(sides[f.first].empty() ? "" : "|") + side.first;
    for (const auto& at : sides) {
      if (at.second == "ours|photorec|foremost") continue;
      const auto sample = placed.find(at.first);
      if (sample != placed.end() &&
          ("," + SidesOfSample(sample->second.name) + ",").find("," + at.second + ",") != std::string::npos)
        continue;
      const std::string key = image + " " + Place(placed, at.first) + " " + at.second;
      EXPECT_TRUE(KnownDifferences().count(key) || KnownDifferences().count(key.substr(image.size() + 1)))
          << "only some sides found a file: " << key;
    }
  }

  // Where `offset` lies: "NAME+N", N bytes into the placed sample NAME
  // (without its row number), or "at OFFSET".
  std::string Place(const std::map<uint64_t, Sample>& placed, uint64_t offset) {
    auto it = placed.upper_bound(offset);
    if (it != placed.begin()) {
      --it;
      const std::string& name = it->second.name;
      if (offset - it->first < Original(it->second).size())
        return name.substr(name.find('-') + 1) + "+" + std::to_string(offset - it->first);
    }
    return "at " + std::to_string(offset);
  }

  // NAME.img, a file system holding every sample, carved and judged.
  void CheckFileSystemImage(const std::string& name) {
    const std::string image = s_folder + "/" + name + ".img";
    const std::map<uint64_t, Sample> placed = PlacedByContent(image);
    ASSERT_EQ(placed.size(),
              static_cast<size_t>(std::count_if(m_samples.begin(), m_samples.end(), [this](const Sample& s) {
                return Original(s).size() <= carvingtest::kLargestInFileSystems;
              })));
    Finds photorec, foremost;
    Judge(image, photorec, foremost);
    ImageFileDevice dev(image, 512);
    Check(name, Carve(dev), placed, photorec, foremost);
  }

  // `image` judged by photorec and foremost, in a fresh folder each.
  void Judge(const std::string& image, Finds& photorec, Finds& foremost) {
    testutil::TempDir dir("corpus-oracles");
    photorec = Photorec(image, dir.path());
    foremost = Foremost(image, dir.path());
  }

  static std::string s_folder;
  std::vector<Sample> m_samples;
};
std::string CarvingCorpus::s_folder;

#define VT_REQUIRE_ORACLES()     \
  do {                           \
    VT_REQUIRE_TOOL("photorec"); \
    VT_REQUIRE_TOOL("foremost"); \
  } while (0)

std::vector<std::string> Describe(const Finds& finds) {
  std::vector<std::string> out;
  for (const auto& f : finds)
    out.push_back(std::to_string(f.first) + " " + std::to_string(f.second.size) + " " + std::to_string(f.second.type) +
                  (f.second.bytes.size() == f.second.size ? " read" : " unread"));
  return out;
}

}  // namespace

TEST_F(CarvingCorpus, RawImageAtBothSectorSizes) {
  VT_REQUIRE_ORACLES();
  std::map<uint64_t, Sample> placed;
  std::istringstream lines(testutil::ReadFile(s_folder + "/raw.layout"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    int row = 0, type = 0;
    uint64_t offset = 0, size = 0;
    std::string name;
    f >> row >> type >> offset >> size >> name;
    placed[offset] = m_samples.at(static_cast<size_t>(row - 1));
  }
  const std::string image = s_folder + "/raw.img";
  Finds photorec, foremost;
  Judge(image, photorec, foremost);
  ImageFileDevice file(image, 512);
  const Finds at512 = Carve(file);
  Check("raw", at512, placed, photorec, foremost);

  // Ghostscript renders the carved PDFs, the one with an incremental
  // update among them.
  if (testutil::HaveTool("gs")) {
    testutil::TempDir dir("corpus-pdf");
    for (const auto& p : placed) {
      if (p.second.type != 50 || !at512.count(p.first)) continue;
      const std::string path = dir.file(p.second.name);
      testutil::WriteFile(path, at512.at(p.first).bytes);
      const testutil::CommandResult r =
          testutil::Run({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=nullpage", path});
      EXPECT_EQ(r.exitCode, 0) << p.second.name << ": " << r.output;
    }
  }

  // unzip tests every carved archive, but those of a limitation.
  if (testutil::HaveTool("unzip")) {
    testutil::TempDir dir("corpus-zip");
    for (const auto& p : placed) {
      const int type = p.second.type;
      if (type < 72 || type > 75 || p.second.IsLimitation() || !at512.count(p.first)) continue;
      const std::string path = dir.file(p.second.name + ".zip");
      testutil::WriteFile(path, at512.at(p.first).bytes);
      const testutil::CommandResult r = testutil::Run({"unzip", "-tq", path});
      EXPECT_EQ(r.exitCode, 0) << p.second.name << ": " << r.output;
    }
  }

  // The same bytes as a device of 4096-byte sectors.
  ImageFileDevice dev(image, 4096);
  const Finds at4096 = Carve(dev);
  Check("raw-4096", at4096, placed, photorec, foremost);
  std::vector<uint64_t> a, b;
  for (const auto& c : at512) a.push_back(c.first);
  for (const auto& c : at4096) b.push_back(c.first);
  EXPECT_EQ(a, b);
}

TEST_F(CarvingCorpus, RawImageOnALoopDeviceOf4096ByteSectors) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  const std::string image = s_folder + "/raw.img";
  testutil::LoopDevice loop(image, 4096, testutil::LoopDevice::kReadOnly);
  ASSERT_TRUE(loop.ok()) << loop.error();
  std::vector<std::string> onLoop;
  {
    CVolumeDevice dev(loop.Path(), true);
    ASSERT_EQ(dev.GetSectorSize(), 4096);
    onLoop = Describe(Carve(dev));
  }
  EXPECT_TRUE(loop.Detach());
  ImageFileDevice file(image, 4096);
  const std::vector<std::string> onFile = Describe(Carve(file));
  EXPECT_EQ(onLoop, onFile);
  EXPECT_GE(onLoop.size(), static_cast<size_t>(std::count_if(m_samples.begin(), m_samples.end(), [](const Sample& s) {
              return s.rule.find("limit") == std::string::npos;
            })));
  printf("raw on a 4096-byte-sector loop device: %zu files found, as in the image file\n", onLoop.size());
}

TEST_F(CarvingCorpus, Fat32ImageWithDeletedSamples) {
  VT_REQUIRE_ORACLES();
  CheckFileSystemImage("fat32");
}

TEST_F(CarvingCorpus, NtfsImageWithDeletedSamples) {
  VT_REQUIRE_ORACLES();
  if (testutil::ReadFile(s_folder + "/ntfs.deleted").empty())
    GTEST_SKIP() << "the NTFS image needs an ntfs-3g mount (root, /dev/fuse)";
  CheckFileSystemImage("ntfs");
}

// Files past the maximum carved size (tests/fixtures/make-carving-large.sh):
// an MP4 movie with its index at the end and a 64-bit media data box, a
// wave file and a ZIP archive of one stored entry, each the structure of a
// file a real tool wrote around a body of holes, in a sparse image. Their
// structure proves their sizes: each is carved whole past the maximum, as
// photorec carves them (per type as many whole, and a precision at least
// its own); nothing carved is larger than the file it starts, nor past the
// maximum unless its structure proved its size. Through vtctl the tree
// lists them whole and the movie written out is the original, which
// ffprobe reads.
TEST(CarvingLargeFiles, SizesTheirStructureProvesPassTheMaximumCarvedSize) {
  for (const char* tool : {"ffmpeg", "sox", "soxi", "zipinfo", "photorec", "cmp"}) VT_REQUIRE_TOOL(tool);
  const std::string folder = carvingtest::FixtureFolder("make-carving-large.sh");
  ASSERT_FALSE(folder.empty());
  const std::string image = folder + "/large.img";
  struct Placed {
    uint64_t size;
    std::string name;
    int type;
  };
  std::map<uint64_t, Placed> placed;
  std::istringstream lines(testutil::ReadFile(folder + "/large.layout"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    uint64_t offset = 0;
    Placed p;
    if (f >> offset >> p.size >> p.name) placed[offset] = {p.size, p.name, TypeOfName(p.name)};
  }
  ASSERT_EQ(placed.size(), 3u);
  const uint64_t most = GetScanOptions()->raw.maxCarvedSize;

  // Whether the `size` bytes at `offset` of the image are those of the file
  // `name` of the fixture (cmp reads the holes as zeros).
  const auto sameBytes = [&](const std::string& path, uint64_t offset, uint64_t size, const std::string& name) {
    return testutil::Shell("cmp -s -n " + std::to_string(size) + " -i " + std::to_string(offset) + ":0 " +
                           testutil::Quote(path) + " " + testutil::Quote(folder + "/" + name))
               .exitCode == 0;
  };
  ImageFileDevice dev(image, 512);
  std::map<int, std::array<int, 2>> whole;  // per type: ours, photorec's
  size_t oursAll = 0, oursExact = 0;
  for (const carvingtest::SearchRecord& r : carvingtest::RunRawSearch(dev)) {
    if (r.size == 0) continue;
    ++oursAll;
    const uint64_t offset = r.startSector * 512;
    SCOPED_TRACE("ours at " + std::to_string(offset));
    if (!r.proven) {
      EXPECT_LE(r.size, most);
    }
    const auto p = placed.find(offset);
    if (p == placed.end()) continue;
    EXPECT_LE(r.size, p->second.size) << "larger than its file";
    const bool exact =
        r.size == p->second.size && r.fileType == p->second.type && sameBytes(image, offset, r.size, p->second.name);
    EXPECT_TRUE(exact) << p->second.name << ": " << r.size << " bytes of type " << r.fileType;
    EXPECT_TRUE(r.proven) << p->second.name;
    EXPECT_EQ(r.marks, 0u) << p->second.name;
    oursExact += exact;
    whole[p->second.type][0] += exact;
  }

  // photorec over the same image: its files by offset, compared with the
  // originals where they lie.
  testutil::TempDir dir("large-photorec");
  const Finds photorec = Photorec(image, dir.path(), false);
  size_t theirsExact = 0;
  for (const auto& [offset, f] : photorec) {
    const auto p = placed.find(offset);
    const bool exact = p != placed.end() && f.size == p->second.size && f.type == p->second.type && !f.bytes.empty() &&
                       sameBytes(f.bytes, 0, f.size, p->second.name);
    theirsExact += exact;
    if (exact) ++whole[p->second.type][1];
  }
  for (const auto& [type, counts] : whole) {
    printf("large: type %d, carved whole: ours %d, photorec %d\n", type, counts[0], counts[1]);
    EXPECT_GE(counts[0], counts[1]) << "type " << type;
  }
  printf("large: ours %zu of %zu files carved whole, photorec %zu of %zu\n", oursExact, oursAll, theirsExact,
         photorec.size());
  EXPECT_EQ(oursExact, placed.size());
  EXPECT_GE(oursExact * photorec.size(), theirsExact * oursAll) << "precision below photorec's";

  // vtctl lists the three whole and writes the movie out as it was.
  const testutil::RecoverOutcome o = testutil::RunVtctlRecover(dir, image, {"0", "--raw-only"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  std::map<uint64_t, uint64_t> listed = o.CarvedSizes();
  for (const auto& [offset, p] : placed) EXPECT_EQ(listed[offset], p.size) << p.name;
  std::vector<uint64_t> nodeSizes;
  for (const auto& f : o.Records())
    if (f.size() >= 7 && f[0] == "node" && f[2] == "f") nodeSizes.push_back(std::stoull(f[4]));
  std::sort(nodeSizes.begin(), nodeSizes.end());
  EXPECT_EQ(nodeSizes, (std::vector<uint64_t>{205000000, 210000000, 215000116}));
  const std::string movie = dir.file("movie.mp4");
  const testutil::RecoverOutcome e =
      testutil::RunVtctlRecover(dir, image, {"0", "--raw-only", "--extract", "MP4 Multimedia file/FILE000.MP4", movie});
  ASSERT_EQ(e.exitCode, 0) << e.err;
  EXPECT_TRUE(sameBytes(movie, 0, 205000000, "big.mp4"));
  const testutil::CommandResult probe =
      testutil::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", movie});
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_NE(probe.output.find("2.0"), std::string::npos) << probe.output;
}
