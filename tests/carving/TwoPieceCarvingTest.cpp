// Files in two pieces, carved end to end through `vtctl recover --raw-only`:
// a PNG picture, a ZIP archive and a JPEG picture whose first part is
// followed by another file's bytes (the rest of each lies elsewhere), beside
// whole copies of the same files. The carver does not put the pieces back
// together; it carves the first piece, and the listing marks it `damaged`
// because it fails its format's own check (PNG chunk CRC-32s, the ZIP
// CRC-32s and central directory, the JPEG scan structure). The whole files
// carry no mark. Then the mixes whose pieces a cheaper look at their
// structure tells apart (files made at test time by gs, ffmpeg, lame,
// sqlite3 and zip): a PDF whose "startxref" misses its cross-reference, MP4
// movies whose movie box is gone or whose chunk offsets leave the file, a
// wave file whose chunk after its data is gone, an MP3 stream shorter than
// its Info header tells and an SQLite database whose later pages are other
// bytes, Matroska and WebM movies whose elements break off inside their
// segment, an Ogg Opus stream whose pages stop before its end, an MPEG
// program stream that runs into other bytes, MP4 movies whose media data
// other bytes replace in part (MPEG-4 visual, AVC, Motion JPEG and MPEG-2
// video: the last two, like the first, in "mp4v" tracks); a one-entry ZIP
// archive the image's end cuts gives its prefix, marked damaged; and a
// movie's file type box alone gives no carved line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/carving/AnalyserHarness.h"
#include "tests/carving/CarvedListing.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

constexpr size_t kSlot = 256 << 10;  // each file at its own 256 KiB

// The listed file nodes under the carved-file folders: name (the path's
// last part) to its marks field ("" for none), and the carved sizes.
std::map<std::string, std::string> MarksByName(const testutil::RecoverOutcome& o) {
  std::map<std::string, std::string> marks;
  for (const auto& f : o.Records()) {
    if (f.size() < 7 || f[0] != "node" || f[2] != "f") continue;
    const std::string name = f[6].substr(f[6].rfind('/') + 1);
    marks[name] = f.size() > 7 ? f[7] : "";
  }
  return marks;
}

}  // namespace

TEST(TwoPieceCarving, AFirstPieceFollowedByOtherBytesIsListedDamaged) {
  const std::string png =
      carvingtest::InstalledPackageFile("adwaita-icon-theme", "/512x512/places/folder-pictures.png");
  const std::string jpeg = carvingtest::InstalledPackageFile("qtbase5-dev", "/Qt-header-bg.jpg");
  const std::string other = carvingtest::InstalledPackageFile("qtbase5-dev", "/Qt-footer-bg.jpg");
  ASSERT_GT(png.size(), 15000u) << "adwaita-icon-theme (scripts/install-deps)";
  ASSERT_EQ(jpeg.size(), 11264u) << "qtbase5-dev (scripts/install-deps)";
  VT_REQUIRE_TOOL("zip");

  testutil::TempDir dir("two-piece");
  // An archive of stored entries, so that its CRC-32s are checked.
  ASSERT_EQ(
      testutil::Shell("cd " + dir.path() + " && head -c 20000 /dev/urandom > a && head -c 20000 /dev/urandom > b " +
                      "&& zip -q -0 -X whole.zip a b")
          .exitCode,
      0);
  const std::string zip = testutil::ReadFile(dir.file("whole.zip"));
  ASSERT_GT(zip.size(), 40000u);

  // Each first piece: the file's first part, then bytes of another file
  // where its rest would be (PNG: inside its image data; ZIP: inside the
  // first entry; JPEG: inside its scan).
  const std::vector<std::pair<std::string, std::string>> files = {
      {"png", png},
      {"png-two-pieces", png.substr(0, 10000) + png.substr(png.size() - 9000)},
      {"zip", zip},
      {"zip-two-pieces", zip.substr(0, 10000) + std::string(other.data(), other.size()) + zip.substr(21000)},
      {"jpeg", jpeg},
      {"jpeg-two-pieces", jpeg.substr(0, 6000) + other},
  };
  std::string image(kSlot * (files.size() + 1), '\0');
  for (size_t i = 0; i < files.size(); ++i) image.replace(kSlot * (i + 1), files[i].second.size(), files[i].second);
  testutil::WriteFile(dir.file("disk.img"), image);

  const testutil::RecoverOutcome o = testutil::RunVtctlRecover(dir, dir.file("disk.img"), {"0", "--raw-only"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  // The carved lines, by start offset: every file was carved.
  std::map<uint64_t, uint64_t> carved = o.CarvedSizes();
  for (size_t i = 0; i < files.size(); ++i) EXPECT_GT(carved[kSlot * (i + 1)], 0u) << files[i].first;
  EXPECT_EQ(carved[kSlot * 1], png.size());
  EXPECT_EQ(carved[kSlot * 3], zip.size());
  EXPECT_EQ(carved[kSlot * 5], jpeg.size());

  // The first piece of each ends where its own structure ends.
  EXPECT_LT(carved[kSlot * 2], kSlot);
  EXPECT_LT(carved[kSlot * 4], kSlot);
  EXPECT_LT(carved[kSlot * 6], kSlot);

  // Nodes are named in start order within their type's folder (an
  // archive after its first entry's name): number 000 is the whole file,
  // number 001 its first piece.
  const std::map<std::string, std::string> marks = MarksByName(o);
  const std::map<std::string, std::string> expected = {
      {"FILE000.PNG", ""},     {"FILE001.PNG", "damaged"}, {"a000.ZIP", ""},
      {"a001.ZIP", "damaged"}, {"FILE000.JPG", ""},        {"FILE001.JPG", "damaged"},
  };
  for (const auto& [name, mark] : expected) {
    ASSERT_TRUE(marks.count(name)) << name << " is not listed:\n" << o.out;
    EXPECT_EQ(marks.at(name), mark) << name;
  }
}

namespace {

// Where the top-level box `type` of an ISO media file ends (0: none).
size_t BoxEnd(const std::string& file, const char* type) {
  for (size_t p = 0; p + 8 <= file.size();) {
    const size_t size = static_cast<uint8_t>(file[p]) << 24 | static_cast<uint8_t>(file[p + 1]) << 16 |
                        static_cast<uint8_t>(file[p + 2]) << 8 | static_cast<uint8_t>(file[p + 3]);
    if (size < 8) return 0;
    if (file.compare(p + 4, 4, type) == 0) return p + size;
    p += size;
  }
  return 0;
}

}  // namespace

TEST(TwoPieceCarving, MixesACheapStructureCheckShowsAreListedDamaged) {
  for (const char* tool : {"gs", "ffmpeg", "lame", "sqlite3", "zip"}) VT_REQUIRE_TOOL(tool);
  const std::string clip =
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
      "sine=frequency=330:sample_rate=48000:duration=2 ";
  testutil::TempDir dir("mixes");
  const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
  const std::string movie =
      "-f lavfi -i testsrc=size=160x120:rate=10:duration=2 -f lavfi -i "
      "sine=frequency=440:sample_rate=8000:duration=2 -c:v mpeg4 -c:a aac -b:a 16k ";
  const std::string pdf = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -o ";
  const std::string page = " -c '/Helvetica findfont 20 scalefont setfont 72 720 moveto (";
  const testutil::CommandResult made = testutil::Shell(
      "cd " + dir.path() + " && " + pdf + "a.pdf" + page + "one) show showpage 72 720 moveto (two) show showpage' && " +
      pdf + "b.pdf" + page + "another file) show showpage' && " + ff + movie + "end.mp4 && " + ff + movie +
      "-movflags +faststart first.mp4 && " + ff +
      "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=3 -write_peak on peak.wav && " + ff +
      "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 tone.wav && lame --quiet -b 128 tone.wav tone.mp3 " +
      "&& sqlite3 db.sqlite 'create table t(a, b); with recursive c(x) as (select 1 union all select x + 1 from c " +
      "where x < 1500) insert into t select x, randomblob(100) from c;' && head -c 100000 /dev/urandom > blob && " +
      "zip -q -0 -X one.zip blob && " + ff + clip + "-c:v mpeg4 -c:a aac -b:a 24k movie.mkv && " + ff + clip +
      "-c:v libvpx -b:v 200k -c:a libopus -b:a 24k movie.webm && " + ff +
      "-f lavfi -i sine=frequency=330:sample_rate=48000:duration=8 -c:a libopus -b:a 48k sound.opus && " + ff + clip +
      "-c:v mpeg1video -c:a mp2 -b:a 64k -packetsize 1000 -f mpeg program.mpg && " + ff + clip +
      "-c:v libx264 -preset veryfast -c:a aac -b:a 24k -movflags +faststart avc.mp4 && " + ff + clip +
      "-c:v mjpeg -q:v 12 -an -movflags +faststart mjpeg.mp4 && " + ff + clip +
      "-c:v mpeg2video -an -movflags +faststart mpeg2.mp4");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const auto read = [&dir](const char* name) { return testutil::ReadFile(dir.file(name)); };
  const std::string a = read("a.pdf"), b = read("b.pdf"), end = read("end.mp4"), first = read("first.mp4"),
                    peak = read("peak.wav"), mp3 = read("tone.mp3"), db = read("db.sqlite"), zip = read("one.zip"),
                    mkv = read("movie.mkv"), webm = read("movie.webm"), opus = read("sound.opus"),
                    mpg = read("program.mpg"), avc = read("avc.mp4"), mjpeg = read("mjpeg.mp4"),
                    mpeg2 = read("mpeg2.mp4");
  const size_t movieEnd = BoxEnd(first, "moov");
  ASSERT_GT(movieEnd, 0u);
  ASSERT_GT(BoxEnd(end, "moov"), BoxEnd(end, "mdat"));
  ASSERT_GT(db.size(), 100000u);
  // Each mix: the first piece of a file, then other bytes where its rest
  // would be.
  const auto mix = [](const std::string& file, size_t keep) {
    return file.substr(0, keep) + carvingtest::Noise(file.size() - keep);
  };
  const std::vector<std::tuple<std::string, std::string, std::string>> files = {
      // name, bytes, marks
      {"FILE000.PDF", a, ""},
      {"FILE001.PDF", a.substr(0, a.size() / 2) + b.substr(b.size() / 2), "damaged"},
      {"FILE000.MP4", end, ""},
      {"FILE001.MP4", mix(end, end.size() / 2), "damaged"},
      {"FILE002.MP4", first, ""},
      {"FILE003.MP4", mix(first, movieEnd), "damaged"},
      // Movies whose media data another file's bytes replace after its
      // first tenth: their chunks there do not begin as their samples do
      // (MPEG-4 visual, AVC).
      {"FILE004.MP4", mix(first, movieEnd + (first.size() - movieEnd) / 10), "damaged"},
      {"FILE005.MP4", avc, ""},
      {"FILE006.MP4", mix(avc, BoxEnd(avc, "moov") + (avc.size() - BoxEnd(avc, "moov")) / 10), "damaged"},
      // "mp4v" tracks of other codecs, as their stream descriptors tell:
      // Motion JPEG, whose pictures are no MPEG-4 visual (whole, it is no
      // mix), and MPEG-2 video.
      {"FILE007.MP4", mjpeg, ""},
      {"FILE008.MP4", mix(mjpeg, BoxEnd(mjpeg, "moov") + (mjpeg.size() - BoxEnd(mjpeg, "moov")) / 10), "damaged"},
      {"FILE009.MP4", mpeg2, ""},
      {"FILE010.MP4", mix(mpeg2, BoxEnd(mpeg2, "moov") + (mpeg2.size() - BoxEnd(mpeg2, "moov")) / 10), "damaged"},
      {"FILE000.WAV", peak, ""},
      {"FILE001.WAV", mix(peak, peak.size() / 2), "damaged"},
      {"_000.MP3", mp3, ""},
      {"_001.MP3", mix(mp3, mp3.size() / 2), "damaged"},
      {"FILE000.SQLITE", db, ""},
      {"FILE001.SQLITE", mix(db, db.size() / 2), "damaged"},
      // Matroska segments whose elements break off inside them, an Ogg
      // stream whose pages stop before its last, an MPEG program stream
      // (of packs that are no multiple of a sector) whose pack runs into
      // other bytes.
      {"FILE000.MKV", mkv, ""},
      {"FILE001.MKV", mix(mkv, mkv.size() / 2), "damaged"},
      {"FILE002.MKV", webm, ""},
      {"FILE003.MKV", mix(webm, webm.size() / 2), "damaged"},
      {"FILE000.OGG", opus, ""},
      {"FILE001.OGG", mix(opus, opus.size() / 2), "damaged"},
      {"FILE000.MPG", mpg, ""},
      {"FILE001.MPG", mix(mpg, mpg.size() / 2), "damaged"},
      {"", end.substr(0, BoxEnd(end, "ftyp")), ""},
  };
  // The archive last, the image's end inside its entry.
  const size_t zipAt = kSlot * (files.size() + 1), zipKept = 60 * 1024;
  std::string image(zipAt + zipKept, '\0');
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& bytes = std::get<1>(files[i]);
    ASSERT_LT(bytes.size(), kSlot);
    image.replace(kSlot * (i + 1), bytes.size(), bytes);
  }
  image.replace(zipAt, zipKept, zip.substr(0, zipKept));
  testutil::WriteFile(dir.file("disk.img"), image);

  const testutil::RecoverOutcome o = testutil::RunVtctlRecover(dir, dir.file("disk.img"), {"0", "--raw-only"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  std::map<uint64_t, uint64_t> carved = o.CarvedSizes();
  const std::map<std::string, std::string> marks = MarksByName(o);
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [name, bytes, mark] = files[i];
    SCOPED_TRACE(name.empty() ? "file type box alone" : name);
    if (name.empty()) {
      EXPECT_EQ(carved.count(kSlot * (i + 1)), 0u) << "a carved line without a size";
      continue;
    }
    EXPECT_GT(carved[kSlot * (i + 1)], 0u);
    ASSERT_TRUE(marks.count(name)) << o.out;
    EXPECT_EQ(marks.at(name), mark);
  }
  for (const auto& [offset, size] : carved) EXPECT_GT(size, 0u) << offset;
  EXPECT_EQ(carved[zipAt], zipKept);
  ASSERT_TRUE(marks.count("blob000.ZIP")) << o.out;
  EXPECT_EQ(marks.at("blob000.ZIP"), "damaged");
}

namespace {

using carvingtest::CarvedByOffset;
using carvingtest::CarvedListing;

// Checks a streamed ZIP archive's prefix as a reader that knows nothing of
// the carver would: from its first local header on, each entry's deflate
// data inflates to its end, the data descriptor behind it holds its CRC-32
// and sizes, and the last descriptor ends the file. Prints the entries.
constexpr const char* kZipPrefixCheck = R"(
import struct, sys, zlib
d = open(sys.argv[1], "rb").read()
p = entries = 0
while p < len(d):
    assert d[p:p + 4] == b"PK\3\4", "no local header at %d" % p
    flags, method = struct.unpack("<HH", d[p + 6:p + 10])
    n, e = struct.unpack("<HH", d[p + 26:p + 30])
    assert flags & 8 and method == 8
    z = zlib.decompressobj(-15)
    out = z.decompress(d[p + 30 + n + e:])
    assert z.eof, "entry %d breaks off" % entries
    q = len(d) - len(z.unused_data)
    sig, crc, size, length = struct.unpack("<IIII", d[q:q + 16])
    assert sig == 0x08074B50 and crc == zlib.crc32(out) and length == len(out)
    p = q + 16
    entries += 1
assert entries > 0
print(entries)
)";

}  // namespace

// Streamed ZIP archives (Python's zipfile writing to a pipe) and PDF
// documents ghostscript wrote (pdfimage24: one deflated picture; pdfwrite:
// pages of text), each cut at several points, behind which lie zeros (210
// MiB of them behind the last), random bytes, or zeros and a whole file of
// the same kind (tests/fixtures/make-carving-cuts.sh). Through `vtctl
// recover --raw-only --extract-carved`: each cut file is carved, bounded
// (up to its cut, never into the next file), marked damaged on its carved
// line and its node alike, at the same size in both; the file written is
// the listed size of the image's bytes; an archive's prefix is its whole
// entries, as an independent reader reads them; a document's, when zeros
// follow the cut, its first bytes up to its last whole object or as far as
// its deflated stream went. The whole files behind are exact and unmarked.
TEST(TwoPieceCarving, FilesWhoseEndIsLostAreBoundedAndMarkedAlikeInListingAndExtraction) {
  for (const char* tool : {"gs", "python3", "cmp", "unzip"}) VT_REQUIRE_TOOL(tool);
  const std::string folder = carvingtest::FixtureFolder("make-carving-cuts.sh");
  ASSERT_FALSE(folder.empty());
  std::map<std::string, std::string> originals;
  for (const char* name : {"streamed.zip", "image.pdf", "pages.pdf", "whole.zip", "whole.pdf"})
    originals[name] = testutil::ReadFile(folder + "/" + name);

  testutil::TempDir dir("cut-files");
  for (const char* mode : {"zeros", "random", "whole"}) {
    SCOPED_TRACE(mode);
    const std::string image = folder + "/" + mode + ".img";
    struct Placed {
      uint64_t offset, size;
      std::string name;
    };
    std::vector<Placed> placed;
    std::istringstream lines(testutil::ReadFile(folder + "/" + mode + ".layout"));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream f(line);
      Placed p;
      if (f >> p.offset >> p.size >> p.name) placed.push_back(p);
    }
    ASSERT_GE(placed.size(), 11u);
    const std::string out = dir.file(std::string("carved-") + mode);
    ASSERT_EQ(testutil::Shell("mkdir " + testutil::Quote(out)).exitCode, 0);
    const testutil::RecoverOutcome o =
        testutil::RunVtctlRecover(dir, image, {"0", "--raw-only", "--extract-carved", out});
    // The cut files are written, and the run says they are not whole.
    ASSERT_EQ(o.exitCode, 6) << o.err;
    EXPECT_NE(o.err.find("carved files written marked damaged"), std::string::npos) << o.err;
    const std::map<uint64_t, CarvedListing> listed = CarvedByOffset(o);
    // No carved file runs on, whatever lies behind the cut.
    for (const auto& [offset, l] : listed) EXPECT_LT(l.size, 2u << 20) << offset << "\n" << o.out;

    for (size_t i = 0; i < placed.size(); ++i) {
      const Placed& p = placed[i];
      SCOPED_TRACE(p.name);
      const auto found = listed.find(p.offset);
      ASSERT_NE(found, listed.end()) << "not carved:\n" << o.out;
      const CarvedListing& l = found->second;
      const bool cut = p.name.compare(0, 4, "cut-") == 0;
      const bool zip = p.name.find(".zip") != std::string::npos;
      EXPECT_EQ(l.extension, zip ? "zip" : "pdf");
      // The listing and the extraction name the same file at one size.
      ASSERT_TRUE(l.hasNode) << o.out;
      const std::string written = carvingtest::ExpectNodeAndFileAsListed(l, p.offset, image, out);
      if (!cut) {
        EXPECT_EQ(l.size, p.size);
        EXPECT_EQ(l.marks, "");
        if (zip) {
          const testutil::CommandResult t = testutil::Shell("unzip -tq " + testutil::Quote(written) + " 2>&1");
          EXPECT_EQ(t.exitCode, 0) << t.output;
        }
        continue;
      }
      EXPECT_EQ(l.marks, "damaged");
      // Never into the next file laid in the image.
      if (i + 1 < placed.size()) {
        EXPECT_LE(p.offset + l.size, placed[i + 1].offset);
      }
      const std::string original = originals[p.name.substr(4, p.name.rfind('-') - 4)];
      if (zip) {
        // The whole entries before the cut, and nothing of the broken one.
        EXPECT_LE(l.size, p.size);
        const testutil::CommandResult r =
            testutil::Shell("python3 - " + testutil::Quote(written) + " 2>&1 <<'EOF'\n" + kZipPrefixCheck + "EOF\n");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const testutil::CommandResult t = testutil::Shell("unzip -tq " + testutil::Quote(written) + " 2>&1");
        EXPECT_NE(t.exitCode, 0) << "a cut archive passes for whole";
      } else if (std::string(mode) != "random") {
        // Up to the cut, the kept bytes within a sector of it.
        EXPECT_LE(l.size, p.size);
        EXPECT_GT(l.size + 4096, p.size);
      }
      // Up to the cut, the original's own bytes.
      const size_t own = static_cast<size_t>(std::min(l.size, p.size));
      EXPECT_TRUE(testutil::ReadFile(written).compare(0, own, original, 0, own) == 0);
    }
    if (std::string(mode) != "zeros") continue;
    // One cut file extracted alone: written as listed, the exit status
    // saying that it is not whole.
    const std::string file = dir.file("one.pdf");
    const testutil::RecoverOutcome e = testutil::RunVtctlRecover(
        dir, image, {"0", "--raw-only", "--extract", "Adobe Portable Document/FILE000.PDF", file});
    EXPECT_EQ(e.exitCode, 6) << e.err;
    EXPECT_EQ(testutil::ReadFile(file).size(), listed.at(placed[0].offset).size);
  }
}
