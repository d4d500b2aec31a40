// Files cut short, and the whole files behind them
// (tests/fixtures/make-carving-followers.sh), laid out raw at test time:
// a file whose own structure shows it whole is carved, listed in the tree
// and written wherever it lies, also inside the span of a file cut before
// it; the cut file is bounded and marked damaged, in its `carved` line, in
// the tree and in what `--extract-carved` writes alike.
//  - a JPEG picture cut inside its Exif segment, its thumbnail or its
//    tables, zeros or other bytes behind it, then eight files: pictures
//    (one with restart markers, two with thumbnails), MP3 files without a
//    tag, a ZIP archive;
//  - ZIP archives whose sizes are in their local headers (Python's
//    zipfile, zip), cut inside their first or a later entry, a whole
//    archive inside the span the cut entry declares;
//  - movies whose movie box comes first (an M4A of AAC, an MP4 of video
//    and sound) cut at 10 % to 99 %, zeros or other bytes behind;
//  - an MP4 movie whose media data box comes first and whose movie box is
//    lost, cut inside its data or not, files behind the cut: its media data
//    as far as its data reach, past the maximum carved size, marked;
//    and one past the default maximum through vtctl.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "include/ByteOrder.h"
#include "scan/IFileProperties.h"
#include "tests/carving/AnalyserHarness.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

constexpr uint64_t kBlock = 4096;

uint64_t RoundUp(uint64_t n) {
  return (n + kBlock - 1) / kBlock * kBlock;
}

class FollowerCarving : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool :
         {"convert", "exiftool", "cjpeg", "djpeg", "sox", "lame", "zip", "unzip", "ffmpeg", "ffprobe"})
      if (!testutil::HaveTool(tool)) return;
    if (access("/usr/bin/python3", X_OK) != 0) return;
    s_folder = carvingtest::FixtureFolder("make-carving-followers.sh");
  }
  void SetUp() override {
    if (s_folder.empty())
      GTEST_SKIP() << "needs ImageMagick, exiftool, cjpeg, sox, lame, zip, ffmpeg and python3 (scripts/install-deps)";
  }
  static std::string File(const std::string& name) {
    const std::string bytes = testutil::ReadFile(s_folder + "/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
  }
  static uint64_t Number(const std::string& name) { return std::stoull(File(name)); }
  static std::string s_folder;
};
std::string FollowerCarving::s_folder;

// A file laid out in an image: what it is and its bytes.
struct Placed {
  std::string what;
  std::string bytes;
};

// One `carved` line, and the file `--extract-carved` wrote for it.
struct CarvedLine {
  uint64_t size = 0;
  int type = 0;
  std::string marks;
  std::string written;  // its path
  std::string Bytes() const { return testutil::ReadFile(written); }
};

// What `vtctl recover 0 --raw-only --extract-carved` lists and writes for
// an image: its `carved` lines by offset with the files written, and the
// (size, marks) of each file node of the tree.
struct Recovered {
  testutil::RecoverOutcome outcome;
  std::map<uint64_t, CarvedLine> carved;
  std::vector<std::pair<uint64_t, std::string>> nodes;
  std::map<uint64_t, std::string> nodePaths;  // a path of a node by its size
};

Recovered Recover(const testutil::TempDir& dir, const std::string& image) {
  Recovered r;
  const std::string out = dir.file("carved");
  testutil::Run({"rm", "-rf", out});
  testutil::Run({"mkdir", out});
  r.outcome = testutil::RunVtctlRecover(dir, image, {"0", "--raw-only", "--extract-carved", out});
  for (const auto& f : r.outcome.Records()) {
    if (f.size() >= 6 && f[0] == "carved") {
      CarvedLine c;
      c.size = std::stoull(f[2]);
      c.type = std::stoi(f[3]);
      c.marks = f.size() > 6 ? f[6] : std::string();
      c.written = out + "/" + f[1] + "." + f[4];
      r.carved[std::stoull(f[1])] = c;
    } else if (f.size() >= 7 && f[0] == "node" && f[2] == "f") {
      r.nodes.emplace_back(std::stoull(f[4]), f.size() > 7 ? f[7] : std::string());
      r.nodePaths[std::stoull(f[4])] = f[6];
    }
  }
  return r;
}

// The listing and the files written agree: every carved file is written
// at its listed size, and every file node of the tree is a carved file
// of its size and marks (the tree leaves thumbnails out, nothing else).
void ExpectListingAndFilesAgree(const Recovered& r) {
  std::multiset<std::pair<uint64_t, std::string>> carved;
  for (const auto& [offset, c] : r.carved) {
    SCOPED_TRACE("carved at " + std::to_string(offset));
    struct stat st {};
    EXPECT_EQ(stat(c.written.c_str(), &st), 0) << "not written";
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.size);
    carved.insert({c.size, c.marks});
  }
  for (const auto& node : r.nodes) {
    const auto found = carved.find(node);
    EXPECT_NE(found, carved.end()) << "a node of " << node.first << " bytes, marks '" << node.second
                                   << "', that no carved line lists";
    if (found != carved.end()) carved.erase(found);
  }
}

// `p`, placed at `offset`, is carved whole: its `carved` line is of its
// size and type, unmarked; the file written holds its bytes; a node of the
// tree is of its size, unmarked.
void ExpectWhole(const Recovered& r, uint64_t offset, const Placed& p, int type) {
  SCOPED_TRACE(p.what + " at " + std::to_string(offset));
  const auto c = r.carved.find(offset);
  ASSERT_NE(c, r.carved.end()) << "not carved";
  EXPECT_EQ(c->second.size, p.bytes.size());
  EXPECT_EQ(c->second.type, type);
  EXPECT_EQ(c->second.marks, "");
  EXPECT_TRUE(c->second.Bytes() == p.bytes) << "the file written is not the one laid in the image";
  EXPECT_NE(std::find(r.nodes.begin(), r.nodes.end(), std::make_pair(uint64_t{p.bytes.size()}, std::string())),
            r.nodes.end())
      << "not listed in the tree";
}

// The file carved at `offset`, when there is one, is marked damaged on its
// `carved` line and on its node, and written as listed, no larger than
// `most` bytes and holding the laid file's bytes as far as `own` reaches.
void ExpectBoundedAndMarked(const Recovered& r, uint64_t offset, const std::string& original, uint64_t most,
                            uint64_t own) {
  SCOPED_TRACE("the cut file at " + std::to_string(offset));
  const auto c = r.carved.find(offset);
  if (c == r.carved.end()) return;
  EXPECT_EQ(c->second.marks, "damaged");
  EXPECT_LE(c->second.size, most);
  const size_t same = static_cast<size_t>(std::min<uint64_t>({c->second.size, own, original.size()}));
  EXPECT_EQ(c->second.Bytes().compare(0, same, original, 0, same), 0);
  EXPECT_NE(std::find(r.nodes.begin(), r.nodes.end(), std::make_pair(c->second.size, std::string("damaged"))),
            r.nodes.end())
      << "not listed marked";
}

}  // namespace

TEST_F(FollowerCarving, FilesBehindAPictureCutInsideItsHeaderAreListedAndWritten) {
  const std::string cutSource = File("exif.jpg");
  const std::vector<std::tuple<std::string, std::string, int>> followers = {
      {"noise.jpg", File("noise.jpg"), 35},     {"info.mp3", File("info.mp3"), 43},
      {"restart.jpg", File("restart.jpg"), 35}, {"small.jpg", File("small.jpg"), 35},
      {"bare.mp3", File("bare.mp3"), 43},       {"thumbed.jpg", File("thumbed.jpg"), 35},
      {"small.zip", File("small.zip"), 72},     {"exif.jpg", cutSource, 35},
  };
  // Each cut picture starts a slot of 24 MiB (more than the 20 MB a JPEG
  // carve may run on for): 64 KiB of zeros or other bytes behind the cut,
  // then the eight files, 64 KiB apart, each at a 4 KiB boundary.
  struct Slot {
    std::string cut;
    bool noise;
    uint64_t at, kept;
    std::vector<uint64_t> followers;
  };
  std::vector<Slot> slots;
  testutil::TempDir dir("cut-picture");
  const std::string image = dir.file("disk.img");
  carvingtest::SparseImage layout(image);
  uint64_t at = 1 << 20;
  for (const char* cut : {"exif", "thumb", "tables"})
    for (const bool noise : {false, true}) {
      Slot s{cut, noise, at, Number(std::string("exif-") + cut + ".cut"), {}};
      layout.Put(at, cutSource.substr(0, s.kept));
      uint64_t next = RoundUp(at + s.kept + 65536);
      if (noise) layout.Put(at + s.kept, carvingtest::Noise(next - at - s.kept, static_cast<uint32_t>(at >> 20)));
      for (const auto& [name, bytes, type] : followers) {
        s.followers.push_back(next);
        layout.Put(next, bytes);
        next = RoundUp(next + bytes.size() + 65536);
      }
      slots.push_back(s);
      at += 24 << 20;
    }
  layout.Write(at);

  const Recovered r = Recover(dir, image);
  ExpectListingAndFilesAgree(r);
  for (const Slot& s : slots) {
    SCOPED_TRACE(s.cut + (s.noise ? " cut, other bytes behind" : " cut, zeros behind"));
    for (size_t i = 0; i < followers.size(); ++i)
      ExpectWhole(r, s.followers[i], {std::get<0>(followers[i]), std::get<1>(followers[i])}, std::get<2>(followers[i]));
    ExpectBoundedAndMarked(r, s.at, cutSource, 20000001, s.kept);
  }
  // No more pictures in the tree than the carved ones (no thumbnail).
  size_t pictures = 0;
  for (const auto& [offset, c] : r.carved) pictures += c.type == 35;
  size_t pictureNodes = 0;
  for (const auto& [size, path] : r.nodePaths) pictureNodes += path.rfind("JPEG Graphics file/", 0) == 0;
  EXPECT_LE(pictureNodes, pictures);

  // --extract of a follower by its path in the tree gives its bytes.
  const std::string noise = File("noise.jpg");
  ASSERT_TRUE(r.nodePaths.count(noise.size()));
  const std::string out = dir.file("noise.jpg");
  const testutil::RecoverOutcome e =
      testutil::RunVtctlRecover(dir, image, {"0", "--raw-only", "--extract", r.nodePaths.at(noise.size()), out});
  EXPECT_EQ(e.exitCode, 0) << e.err;
  EXPECT_TRUE(testutil::ReadFile(out) == noise);
}

TEST_F(FollowerCarving, AWholeArchiveInsideTheSpanOfACutArchiveIsCarved) {
  // The offsets of an archive's local headers and where their data starts.
  const auto entries = [](const std::string& zip) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (size_t p = 0; zip.compare(p, 4, "PK\x03\x04") == 0;) {
      const uint8_t* h = reinterpret_cast<const uint8_t*>(zip.data() + p);
      const uint64_t data = p + 30 + ReadLE16(h + 26) + ReadLE16(h + 28);
      out.emplace_back(p, data);
      p = data + ReadLE32(h + 18);
    }
    return out;
  };
  const Placed follower{"small.zip", File("small.zip")};
  struct Case {
    std::string archive;
    size_t entry;  // the entry the cut falls in
    bool noise;    // other bytes behind the cut (else zeros)
    uint64_t at, kept, follower;
  };
  std::vector<Case> cases;
  testutil::TempDir dir("cut-archive");
  const std::string image = dir.file("disk.img");
  carvingtest::SparseImage layout(image);
  uint64_t at = 1 << 20;
  for (const char* archive : {"stored.zip", "deflated.zip", "cli.zip"}) {
    const std::string zip = File(archive);
    const auto e = entries(zip);
    ASSERT_EQ(e.size(), 3u) << archive << ": sizes in the local headers";
    for (const size_t entry : {size_t{0}, size_t{1}})
      for (const bool noise : {false, true}) {
        // Cut at 40 % of the entry's data; the whole archive 64 KiB on,
        // inside what the entry's header declares.
        const uint64_t dataEnd = entry + 1 < e.size() ? e[entry + 1].first : e.back().second;
        const uint64_t kept = e[entry].second + (dataEnd - e[entry].second) * 2 / 5;
        const uint64_t followerAt = RoundUp(at + kept + 65536);
        ASSERT_LT(followerAt + follower.bytes.size(), at + dataEnd) << archive;
        cases.push_back({archive, entry, noise, at, kept, followerAt});
        layout.Put(at, zip.substr(0, kept));
        if (noise) layout.Put(at + kept, carvingtest::Noise(followerAt - at - kept, static_cast<uint32_t>(kept)));
        layout.Put(followerAt, follower.bytes);
        if (noise)
          layout.Put(followerAt + follower.bytes.size(),
                     carvingtest::Noise(at + dataEnd + 65536 - followerAt - follower.bytes.size(), 7));
        at += 8 << 20;
      }
  }
  layout.Write(at);

  // The RAW search on sectors of 512 and 4096 bytes, and vtctl.
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const auto carved = carvingtest::RunRawSearchByOffset(image, ss);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.archive + " cut in entry " + std::to_string(c.entry) + (c.noise ? ", other bytes" : ", zeros"));
      ASSERT_TRUE(carved.count(c.follower)) << "the whole archive is not carved";
      EXPECT_EQ(carved.at(c.follower).size, follower.bytes.size());
      EXPECT_EQ(carved.at(c.follower).marks, 0u);
      ASSERT_TRUE(carved.count(c.at)) << "the cut archive is not carved";
      const carvingtest::SearchRecord& cut = carved.at(c.at);
      EXPECT_EQ(cut.marks, kRecoveryMarkDamaged);
      // Bounded where it breaks: before the entry the cut falls in, after
      // its last whole entry; a first entry where its deflated data stops
      // inflating whole (other bytes behind the cut may go on inflating a
      // little), its stored data up to the next file's header.
      const auto e = entries(File(c.archive));
      if (c.entry > 0) {
        EXPECT_EQ(cut.size, e[c.entry].first);
      } else if (c.archive == "stored.zip") {
        EXPECT_LE(cut.size, c.follower - c.at);
        EXPECT_GT(cut.size, e[0].second);
      } else {
        EXPECT_LE(cut.size, c.kept + (c.noise ? kBlock : 0));
        EXPECT_GT(cut.size, e[0].second);
      }
    }
  }
  const Recovered r = Recover(dir, image);
  ExpectListingAndFilesAgree(r);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive + " cut in entry " + std::to_string(c.entry) + (c.noise ? ", other bytes" : ", zeros"));
    ExpectWhole(r, c.follower, follower, 72);
    ASSERT_TRUE(r.carved.count(c.at));
    ExpectBoundedAndMarked(r, c.at, File(c.archive), c.follower - c.at, c.kept);
    const CarvedLine& whole = r.carved.at(c.follower);
    EXPECT_EQ(testutil::Run({"unzip", "-tq", whole.written}).exitCode, 0);
  }
  EXPECT_EQ(r.outcome.exitCode, 6) << "carved files marked damaged were written";
}

TEST_F(FollowerCarving, MoviesWithTheirMovieBoxFirstCutShortAreMarked) {
  struct Case {
    std::string what, movie;
    uint64_t at, kept;
  };
  std::vector<Case> cases;
  testutil::TempDir dir("cut-movies");
  const std::string image = dir.file("disk.img");
  carvingtest::SparseImage layout(image);
  uint64_t at = 1 << 20;
  for (const char* movie : {"faststart.m4a", "faststart.mp4"}) {
    const std::string bytes = File(movie);
    cases.push_back({std::string(movie) + " whole", movie, at, bytes.size()});
    layout.Put(at, bytes);
    at = RoundUp(at + bytes.size() + (1 << 20));
    for (const int permille : {100, 500, 900, 980, 990})
      for (const bool noise : {false, true}) {
        const uint64_t kept = bytes.size() * static_cast<uint64_t>(permille) / 1000;
        cases.push_back({std::string(movie) + " cut at " + std::to_string(permille / 10.0) +
                             (noise ? " %, other bytes behind" : " %, zeros behind"),
                         movie, at, kept});
        layout.Put(at, bytes.substr(0, kept));
        if (noise) layout.Put(at + kept, carvingtest::Noise(bytes.size(), permille));
        at = RoundUp(at + bytes.size() + (1 << 20));
      }
  }
  layout.Write(at);

  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const auto carved = carvingtest::RunRawSearchByOffset(image, ss);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(carved.count(c.at)) << "not carved";
      const uint64_t size = File(c.movie).size();
      const carvingtest::SearchRecord& r = carved.at(c.at);
      if (c.kept == size) {
        EXPECT_EQ(r.size, size);
        EXPECT_EQ(r.marks, 0u);
      } else {
        EXPECT_EQ(r.marks, kRecoveryMarkDamaged);
        EXPECT_LE(r.size, size);
      }
    }
  }
  const Recovered r = Recover(dir, image);
  ExpectListingAndFilesAgree(r);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string movie = File(c.movie);
    if (c.kept == movie.size())
      ExpectWhole(r, c.at, {c.what, movie}, c.movie == "faststart.m4a" ? 45 : 44);
    else
      ExpectBoundedAndMarked(r, c.at, movie, movie.size(), c.kept);
  }
  EXPECT_EQ(r.outcome.exitCode, 6);
}

namespace {

// An MP4 movie of `mdat-first.mp4`'s boxes whose media data box holds its
// data repeated to `dataBytes` bytes (the box's size told in 64 bits), its
// movie box left out: what a camera leaves when it stops before writing
// its index. Answers the file type box and the media data box.
std::string MovieWithoutIndex(const std::string& movie, uint64_t dataBytes) {
  size_t p = 0;
  std::string ftyp, data;
  while (p + 8 <= movie.size()) {
    const uint64_t size = ReadBE32(reinterpret_cast<const uint8_t*>(movie.data() + p));
    const std::string type = movie.substr(p + 4, 4);
    if (type == "ftyp") ftyp = movie.substr(p, size);
    if (type == "mdat") data = movie.substr(p + 8, size - 8);
    if (size < 8) break;
    p += size;
  }
  EXPECT_FALSE(ftyp.empty() || data.empty());
  std::string out = ftyp + std::string("\0\0\0\1mdat", 8) + std::string(8, '\0');
  WriteBE64(reinterpret_cast<uint8_t*>(&out[ftyp.size() + 8]), 16 + dataBytes);
  out.reserve(out.size() + dataBytes);
  while (out.size() < ftyp.size() + 16 + dataBytes) out += data;
  out.resize(ftyp.size() + 16 + dataBytes);
  return out;
}

// The length of `bytes` up to its last byte that is not zero.
uint64_t WithoutTrailingZeros(const std::string& bytes, uint64_t n) {
  while (n > 0 && bytes[n - 1] == '\0') --n;
  return n;
}

}  // namespace

TEST_F(FollowerCarving, AMovieWhoseMovieBoxIsLostKeepsItsMediaDataPastTheMaximum) {
  // A maximum carved size the movies pass.
  carvingtest::MaxCarvedSize most(2 << 20);
  const std::string movie = MovieWithoutIndex(File("mdat-first.mp4"), 6 << 20);
  const Placed picture{"noise.jpg", File("noise.jpg")}, sound{"info.mp3", File("info.mp3")};
  struct Case {
    std::string what;
    uint64_t at, kept;
    bool followers;  // files behind the cut, inside the span the box declares
  };
  std::vector<Case> cases;
  testutil::TempDir dir("lost-index");
  const std::string image = dir.file("disk.img");
  carvingtest::SparseImage layout(image);
  uint64_t at = 1 << 20;
  const auto put = [&](const std::string& what, uint64_t kept, bool followers, bool noise) {
    cases.push_back({what, at, kept, followers});
    layout.Put(at, movie.substr(0, kept));
    uint64_t next = RoundUp(at + kept + 65536);
    if (noise) layout.Put(at + kept, carvingtest::Noise(next - at - kept, 3));
    if (followers) {
      layout.Put(next, picture.bytes);
      layout.Put(RoundUp(next + picture.bytes.size() + 65536), sound.bytes);
    }
    at = RoundUp(at + movie.size() + (2 << 20));
  };
  put("whole media data, its index lost, other bytes behind", movie.size(), false, true);
  put("whole media data, its index lost, zeros behind", movie.size(), false, false);
  put("cut at 80 %, zeros behind", movie.size() * 4 / 5, false, false);
  put("cut at 30 %, zeros behind, files behind", movie.size() * 3 / 10, true, false);
  layout.Write(at);

  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const auto carved = carvingtest::RunRawSearchByOffset(image, ss);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(carved.count(c.at)) << "not carved";
      const carvingtest::SearchRecord& r = carved.at(c.at);
      EXPECT_EQ(r.marks, kRecoveryMarkDamaged);
      EXPECT_TRUE(r.proven) << "cut at the maximum carved size";
      if (c.followers) {
        // Its span reaches over the files behind the cut, which are
        // carved whole all the same.
        EXPECT_GE(r.size, c.kept);
        EXPECT_LE(r.size, movie.size());
        const uint64_t pictureAt = RoundUp(c.at + c.kept + 65536);
        const uint64_t soundAt = RoundUp(pictureAt + picture.bytes.size() + 65536);
        ASSERT_TRUE(carved.count(pictureAt) && carved.count(soundAt));
        EXPECT_EQ(carved.at(pictureAt).size, picture.bytes.size());
        EXPECT_EQ(carved.at(pictureAt).marks, 0u);
        EXPECT_EQ(carved.at(soundAt).size, sound.bytes.size());
        EXPECT_EQ(carved.at(soundAt).marks, 0u);
      } else {
        EXPECT_EQ(r.size, c.kept == movie.size() ? c.kept : WithoutTrailingZeros(movie, c.kept));
      }
    }
  }
}

TEST_F(FollowerCarving, AMovieWhoseMovieBoxIsLostIsGivenPastTheDefaultMaximum) {
  // 260 MB of media data (its index lost), cut after 230 MB: holes (zeros)
  // from there. The image is written a piece of the movie at a time.
  const std::string piece = MovieWithoutIndex(File("mdat-first.mp4"), 4 << 20);
  const std::string head = piece.substr(0, piece.find("mdat") + 12);
  const std::string data = piece.substr(head.size());
  const uint64_t declared = 260000000, at = 1 << 20;
  std::string header = head;
  WriteBE64(reinterpret_cast<uint8_t*>(&header[header.size() - 8]), 16 + declared);
  uint64_t kept = header.size() + 230000000;
  while (data[(kept - 1 - header.size()) % data.size()] == '\0') --kept;
  testutil::TempDir dir("lost-index-large");
  const std::string image = dir.file("disk.img");
  {
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, header.data(), header.size(), at), static_cast<ssize_t>(header.size()));
    // The data repeated: whole repetitions of it, 8 MiB or so at a time.
    std::string run;
    while (run.size() < (8u << 20)) run += data;
    for (uint64_t done = 0, n = 0; done < kept - header.size(); done += n) {
      n = std::min<uint64_t>(run.size(), kept - header.size() - done);
      ASSERT_EQ(pwrite(fd, run.data(), n, static_cast<off_t>(at + header.size() + done)), static_cast<ssize_t>(n));
    }
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(at + header.size() + declared + (4 << 20))), 0);
    close(fd);
  }
  const Recovered r = Recover(dir, image);
  ExpectListingAndFilesAgree(r);
  ASSERT_TRUE(r.carved.count(at));
  const CarvedLine& c = r.carved.at(at);
  EXPECT_EQ(c.size, kept) << "the movie's data is not all given";
  EXPECT_EQ(c.marks, "damaged");
  EXPECT_EQ(testutil::Run({"cmp", "-s", "-n", std::to_string(kept), "-i", std::to_string(at) + ":0", image, c.written})
                .exitCode,
            0)
      << "the file written is not the movie's data";
  EXPECT_EQ(r.outcome.exitCode, 6);
}
