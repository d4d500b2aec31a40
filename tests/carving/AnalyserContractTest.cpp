// Every analyser against the contract its callers rely on: offered any
// sector (a cluster's first sector from the FAT engine, a sector the
// signature map did not pick), it answers FALSE unless the sector starts a
// file of its format. Each analyser is offered zero, 0xFF and random
// sectors and the first 4096 bytes of every fixture format, in a buffer of
// exactly 4096 readable bytes followed by an inaccessible page, so a read
// past the contract's 4096 bytes ends the test. Any answer but FALSE must
// be the format's own analyser or a listed legitimate overlap; the format's
// own analyser, once it exists, must claim its fixture.
//
// Each analyser adds its fixtures' first sectors and its overlap rows here.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "carving/CRawAnalyserRegistry.h"
#include "scan/CRawFileInfo.h"
#include "scan/IRawFileAnalyser.h"
#include "tests/carving/CameraRawFixtures.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"

namespace {

using C = ERawAnalyserClass;
constexpr size_t kOffered = 4096;

// 4096 readable bytes directly followed by a page that faults when read.
class GuardedSector {
 public:
  GuardedSector() {
    m_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    m_span = (kOffered + m_page - 1) / m_page * m_page + m_page;
    m_base = static_cast<uint8_t*>(mmap(nullptr, m_span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (m_base == MAP_FAILED) throw std::bad_alloc();
    mprotect(m_base + m_span - m_page, m_page, PROT_NONE);
  }
  ~GuardedSector() { munmap(m_base, m_span); }
  GuardedSector(const GuardedSector&) = delete;
  GuardedSector& operator=(const GuardedSector&) = delete;
  // The bytes, zero-padded to 4096.
  const uint8_t* Offer(const std::string& bytes) {
    uint8_t* data = m_base + m_span - m_page - kOffered;
    memset(data, 0, kOffered);
    memcpy(data, bytes.data(), std::min(bytes.size(), kOffered));
    return data;
  }

 private:
  size_t m_page = 0;
  size_t m_span = 0;
  uint8_t* m_base = nullptr;
};

// The first 4096 bytes of a TIFF ImageMagick makes (`options` before the
// output name); "" without ImageMagick.
std::string ConvertedTiff(const std::vector<std::string>& options) {
  testutil::TempDir dir("contract-tiff");
  std::vector<std::string> argv = {"convert", "-size", "48x32", "gradient:red-blue", "-depth", "8"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(dir.file("t.tif"));
  if (testutil::Run(argv).exitCode != 0) return std::string();
  return testutil::ReadFile(dir.file("t.tif")).substr(0, kOffered);
}

// The first 4096 bytes of the file NAME that tests/fixtures/SCRIPT makes;
// "" when the script fails.
std::function<std::string()> MadeFileFirstBytes(const std::string& script, const std::string& name) {
  return [script, name] {
    std::string error;
    const std::string folder = testutil::SharedFixture(script, {}, "", error);
    return folder.empty() ? std::string() : testutil::ReadFile(folder + "/" + name).substr(0, kOffered);
  };
}

struct Sample {
  std::string name;
  std::function<std::string()> firstBytes;  // "" when the fixture is missing
  std::vector<C> owners;                    // the format's own analysers
};

std::vector<Sample> Samples() {
  std::vector<Sample> samples = {
      {"zero", [] { return std::string(kOffered, '\0'); }, {}},
      {"0xFF", [] { return std::string(kOffered, '\xFF'); }, {}},
      {"docx (python3-docx default.docx)",
       [] { return carvingtest::FirstBytesOf("python3-docx", "/templates/default.docx"); },
       {C::FileZIP}},
      {"jpeg, Exif first (qtbase5-dev Qt-header-bg.jpg)",
       [] { return carvingtest::FirstBytesOf("qtbase5-dev", "/Qt-header-bg.jpg"); },
       {C::FileJPG}},
      {"jpeg, Exif first (qtbase5-dev Qt-footer-bg.jpg)",
       [] { return carvingtest::FirstBytesOf("qtbase5-dev", "/Qt-footer-bg.jpg"); },
       {C::FileJPG}},
      {"html (libffi-dev manual)",
       [] { return carvingtest::FirstBytesOf("libffi-dev", "/html/index.html"); },
       {C::FileHTM}},
      {"pdf (the PDF manual shared-mime-info ships)",
       [] { return carvingtest::FirstBytesOf("shared-mime-info", "/shared-mime-info-spec.pdf"); },
       {C::FilePDF}},
      {"eps (libtk8.6 logo.eps)",
       [] { return carvingtest::FirstBytesOf("libtk8.6", "/images/logo.eps"); },
       {C::FileEPS}},
      {"svg (adwaita-icon-theme system-run-symbolic.svg)",
       [] { return carvingtest::FirstBytesOf("adwaita-icon-theme", "/actions/system-run-symbolic.svg"); },
       {C::SVG}},
      {"ttf (fonts-dejavu-core DejaVuSans.ttf)",
       [] { return carvingtest::FirstBytesOf("fonts-dejavu-core", "/DejaVuSans.ttf"); },
       {C::FileTTF}},
      {"tiff, big-endian (ImageMagick)",
       [] {
         return ConvertedTiff({"-define", "tiff:endian=msb"});
       },
       {C::FileTIF}},
      {"tiff, little-endian (ImageMagick)",
       [] {
         return ConvertedTiff({"-define", "tiff:endian=lsb"});
       },
       {C::FileTIF}},
      {"panasonic raw (ImageMagick TIFF, first word IIU)",
       [] {
         std::string t = ConvertedTiff({"-define", "tiff:endian=lsb"});
         if (t.size() > 3) t.replace(2, 2, std::string("U\0", 2));
         return t;
       },
       {C::FileTIF}},
      {"fujifilm raf",
       [] {
         const carvingtest::Tiff exif = carvingtest::CameraExif(true, "FUJIFILM", "X-T2", "2023:01:02 03:04:05");
         return carvingtest::MakeRaf(0x94, carvingtest::ExifJpeg(exif, 100), 100, 0).bytes.substr(0, kOffered);
       },
       {C::FileTIF}},
      {"sigma x3f", [] { return carvingtest::MakeX3f(5000).substr(0, kOffered); }, {C::X3F}},
      {"minolta mrw",
       [] { return carvingtest::MrwHeader(0x10000, 100, 10, 12) + carvingtest::Filler(4000, 2); },
       {C::MRW}},
      {"canon crw", [] { return carvingtest::MakeCrw(5000).substr(0, kOffered); }, {C::FileCRW}},
      {"png (adwaita-icon-theme folder-pictures.png)",
       [] { return carvingtest::FirstBytesOf("adwaita-icon-theme", "/512x512/places/folder-pictures.png"); },
       {C::FilePNG}},
      {"gif89a (libtk8.6 logo100.gif)",
       [] { return carvingtest::FirstBytesOf("libtk8.6", "/images/logo100.gif"); },
       {C::FileGIF}},
      {"gif87a (libtk8.6 logoMed.gif)",
       [] { return carvingtest::FirstBytesOf("libtk8.6", "/images/logoMed.gif"); },
       {C::FileGIF}},
      {"animated gif (qtbase5-dev spinner.gif)",
       [] { return carvingtest::FirstBytesOf("qtbase5-dev", "/images/spinner.gif"); },
       {C::FileGIF}},
  };
  // The committed media files (tests/fixtures/make-media-files.sh).
  const std::vector<std::pair<const char*, C>> media = {
      {"isom.mp4", C::FileMP4},       {"ipod.m4a", C::FileMP4},        {"qt.mov", C::FileMOV},
      {"h263.3gp", C::File3GP},       {"h263.3g2", C::File3GP},        {"v23-utf16.mp3", C::FileMP3},
      {"v24-latin1.mp3", C::FileMP3}, {"v23-trailer.mp3", C::FileMP3}, {"untagged.mp3", C::FileMP3}};
  for (const auto& m : media) {
    const std::string path = testutil::SourceDir() + "/tests/fixtures/media/" + m.first;
    const std::vector<C> owners = {m.second};
    samples.push_back(
        {std::string("media ") + m.first, [path] { return testutil::ReadFile(path).substr(0, kOffered); }, owners});
  }
  // Streams and containers (make-media-files.sh): made by ffmpeg, the
  // Monkey's Audio files built from the format's layout. A Sun audio file
  // written to a pipe and an LZMA-compressed movie are known limits: their
  // own analysers decline them too.
  const std::vector<std::pair<const char*, std::vector<C>>> streams = {
      {"program.mpg", {C::MPG}},   {"dvd.vob", {C::MPG}},       {"real.rm", {C::RM_RMVB}},
      {"video.wmv", {C::FileASF}}, {"audio.wma", {C::FileASF}}, {"movie.mkv", {C::MKV}},
      {"piped.mkv", {C::MKV}},     {"sound.au", {C::FileAU}},   {"piped.au", {}},
      {"video.flv", {C::FLV}},     {"movie.swf", {C::FileSWF}}, {"deflated.swf", {C::FileSWF}},
      {"lzma.swf", {C::FileSWF}},  {"old.ape", {C::APE}},       {"old-riff.ape", {C::APE}},
      {"new.ape", {C::APE}},       {"new-tag.ape", {C::APE}}};
  for (const auto& [name, owners] : streams) {
    const std::string path = testutil::SourceDir() + "/tests/fixtures/media/" + name;
    samples.push_back(
        {std::string("media ") + name, [path] { return testutil::ReadFile(path).substr(0, kOffered); }, owners});
  }
  samples.push_back({"midi (planetblupi-music-midi music000.mid)",
                     [] { return carvingtest::FirstBytesOf("planetblupi-music-midi", "/music000.mid"); },
                     {C::FileMID}});
  samples.push_back({"ogg (sound-theme-freedesktop bell.oga)",
                     [] { return carvingtest::FirstBytesOf("sound-theme-freedesktop", "/stereo/bell.oga"); },
                     {C::Ogg}});
  // Documents made by real tools and files built from their formats'
  // layouts (tests/fixtures), and committed metafiles.
  const std::vector<std::tuple<const char*, const char*, C>> madeOrBuilt = {
      {"make-carving-documents.sh", "ghostscript.pdf", C::FilePDF},
      {"make-carving-documents.sh", "enscript.rtf", C::FileRTF},
      {"make-carving-documents.sh", "index-utf16.html", C::FileUnicodeHTM},
      {"make-carving-documents.sh", "bmp3.bmp", C::FileBMP},
      {"make-carving-documents.sh", "default.bmp", C::FileBMP},
      {"make-carving-built-files.sh", "drawing.dxf", C::FileDXF},
      {"make-carving-built-files.sh", "drawing.fh11", C::FileFH11},
      {"make-carving-built-files.sh", "letter.wpd", C::FileWPD},
      {"make-carving-built-files.sh", "picture.wpg", C::FileWPD},
      {"make-carving-built-files.sh", "slides.shw", C::FileWPD},
      {"make-carving-built-files.sh", "mesh.3ds", C::File3DS},
      {"make-carving-built-files.sh", "database.mdb", C::FileMDB},
      {"make-carving-built-files.sh", "database.accdb", C::FileMDB},
      {"make-carving-built-files.sh", "money.mny", C::FileMNY},
      {"make-carving-documents.sh", "braces.rtf", C::FileRTF},
      {"make-carving-built-files.sh", "database.jet3.mdb", C::FileMDB},
      {"make-carving-pictures.sh", "icon.ico", C::FileICO},
      {"make-carving-pictures.sh", "pointer.cur", C::FileICO},
      {"make-carving-pictures.sh", "rle.psd", C::FilePSD},
      {"make-carving-pictures.sh", "raw.psd", C::FilePSD},
      {"make-carving-built-files.sh", "picture.psp", C::FilePSP},
      {"make-carving-built-files.sh", "picture.cpt", C::FileCPT},
      {"make-carving-stores.sh", "help.chm", C::FileCHM},
      {"make-carving-built-files.sh", "help.hlp", C::FileHLP},
      {"make-carving-built-files.sh", "notes.one", C::FileONE},
      {"make-carving-built-files.sh", "ansi.pst", C::FilePST},
      {"make-carving-built-files.sh", "unicode.pst", C::FilePST},
      {"make-carving-built-files.sh", "folder.dbx", C::FileDBX},
      {"make-carving-stores.sh", "page-512.sqlite", C::FCPEVENT},
      {"make-carving-stores.sh", "page-65536.sqlite", C::FCPEVENT},
      {"make-carving-stores.sh", "wal.sqlite", C::FCPEVENT},
      {"make-carving-stores.sh", "event.fcpevent", C::FCPEVENT},
      {"make-carving-built-files.sh", "r14.dwg", C::FileDWG},
      {"make-carving-built-files.sh", "r15.dwg", C::FileDWG},
      {"make-carving-built-files.sh", "r18.dwg", C::FileDWG},
  };
  for (const auto& [script, name, owner] : madeOrBuilt)
    samples.push_back({std::string(name) + " (" + script + ")", MadeFileFirstBytes(script, name), {owner}});
  for (const auto& [name, owner] :
       std::vector<std::pair<const char*, C>>{{"drawing.emf", C::FileEMF}, {"drawing.wmf", C::FileWMF}})
    samples.push_back(
        {std::string(name) + " (Inkscape)",
         [name = std::string(name)] {
           return testutil::ReadFile(testutil::SourceDir() + "/tests/fixtures/carving/" + name).substr(0, 4096);
         },
         {owner}});
  // A bitmap of a 108-byte header and a DXF file of LF line ends.
  for (const auto& [script, name, owner] : std::vector<std::tuple<const char*, const char*, C>>{
           {"make-carving-documents.sh", "gray.bmp", C::FileBMP},
           {"make-carving-built-files.sh", "drawing.lf.dxf", C::FileDXF}})
    samples.push_back({std::string(name) + " (" + script + ")", MadeFileFirstBytes(script, name), {owner}});
  // Compound files, RIFF and IFF containers and ZIP archives: made by real
  // tools at test time (tests/fixtures/make-container-files.sh), converted
  // once by LibreOffice (tests/fixtures/office), shipped by alsa-utils, and
  // an early Word header built here.
  const std::vector<std::pair<const char*, std::vector<C>>> containers = {
      {"tone-4100.wav", {C::FileRIFF}}, {"clip.avi", {C::FileRIFF}},    {"tone.aiff", {C::AIF}},
      {"tone.aifc", {C::AIF}},          {"sample.msi", {C::FileOLE}},   {"excel3.xls", {C::FileOLE}},
      {"comment.zip", {C::FileZIP}},    {"streamed.zip", {C::FileZIP}}, {"openpyxl.xlsx", {C::FileZIP}},
  };
  for (const auto& [name, owners] : containers)
    samples.push_back({std::string(name) + " (make-container-files.sh)",
                       MadeFileFirstBytes("make-container-files.sh", name), owners});
  for (const auto& [name, owner] : std::vector<std::pair<const char*, C>>{{"letter.doc", C::FileOLE},
                                                                          {"sheet.xls", C::FileOLE},
                                                                          {"slides.ppt", C::FileOLE},
                                                                          {"sheet.xlsx", C::FileZIP},
                                                                          {"slides.pptx", C::FileZIP},
                                                                          {"letter.odt", C::FileZIP}})
    samples.push_back(
        {std::string(name) + " (LibreOffice)",
         [name = std::string(name)] {
           return testutil::ReadFile(testutil::SourceDir() + "/tests/fixtures/office/" + name).substr(0, kOffered);
         },
         {owner}});
  samples.push_back({"wav (alsa-utils Noise.wav)",
                     [] { return carvingtest::FirstBytesOf("alsa-utils", "/Noise.wav"); },
                     {C::FileRIFF}});
  samples.push_back({"early word header",
                     [] {
                       std::string h(kOffered, '\0');
                       h.replace(0, 4, "\xDB\xA5\x2D\x00", 4);
                       h[0x124] = static_cast<char>(0xE8);  // 1000
                       h[0x125] = 0x03;
                       h[0x128] = 30;
                       return h;
                     },
                     {C::FileLowDoc}});
  // Archives made by real tools or built from their layouts; the RAR 5
  // archive is no analyser's format.
  const std::vector<std::pair<const char*, std::vector<C>>> archives = {
      {"plain.tar", {C::FileTAR}},  {"tree.tar", {C::FileTAR}},   {"best.gz", {C::FileGZ}},
      {"fast.gz", {C::FileGZ}},     {"default.gz", {C::FileGZ}},  {"level0.lzh", {C::FileLZH}},
      {"level1.lzh", {C::FileLZH}}, {"level2.lzh", {C::FileLZH}}, {"stored.cab", {C::FileCAB}},
      {"mszip.cab", {C::FileCAB}},  {"rar4.rar", {C::FileRAR}},   {"rar5.rar", {}},
      {"sit5.sit", {C::SIT}},       {"sitx.sitx", {C::SIT}},
  };
  for (const auto& [name, owners] : archives)
    samples.push_back({std::string(name) + " (make-carving-archives.sh)",
                       MadeFileFirstBytes("make-carving-archives.sh", name), owners});
  std::mt19937 random(20261211);
  for (int i = 0; i < 16; ++i) {
    std::string bytes(kOffered, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    samples.push_back({"random " + std::to_string(i), [bytes] { return bytes; }, {}});
  }
  return samples;
}

// Legitimate overlaps: the analyser may claim the sample too.
struct Overlap {
  C analyser;
  const char* sample;
};
const std::vector<Overlap> kOverlaps = {};

bool MayMatch(C analyser, const Sample& sample) {
  if (std::find(sample.owners.begin(), sample.owners.end(), analyser) != sample.owners.end()) return true;
  return std::any_of(kOverlaps.begin(), kOverlaps.end(),
                     [&](const Overlap& o) { return o.analyser == analyser && sample.name == o.sample; });
}

int Offer(IRawFileAnalyser* analyser, const uint8_t* sector, CRawFileInfo* info) {
  try {
    return analyser->MatchHeader(sector, info);
  } catch (...) {
    return 0;  // a throwing analyser counts as one that did not match
  }
}

}  // namespace

TEST(AnalyserContract, EveryAnalyserDeclinesWhatIsNotItsFormat) {
  // The program's analysers, one of each class that exists (the script
  // analyser without scripts), exactly as the registry makes them.
  const CRawAnalyserRegistry::Factories factories = CRawAnalyserRegistry::DefaultFactories(nullptr);
  std::vector<std::pair<C, std::unique_ptr<IRawFileAnalyser>>> analysers;
  for (size_t i = 0; i < kRawAnalyserClassCount; ++i)
    if (factories[i]) analysers.emplace_back(static_cast<C>(i), std::unique_ptr<IRawFileAnalyser>(factories[i]()));
  ASSERT_FALSE(analysers.empty());

  GuardedSector guarded;
  int offered = 0;
  for (const Sample& sample : Samples()) {
    const std::string bytes = sample.firstBytes();
    if (bytes.empty()) {
      ADD_FAILURE() << "fixture missing: " << sample.name << " (scripts/install-deps)";
      continue;
    }
    for (auto& [cls, analyser] : analysers) {
      SCOPED_TRACE(std::string(RawAnalyserClass(cls).name) + " offered " + sample.name);
      CRawFileInfo info;
      const int answer = Offer(analyser.get(), guarded.Offer(bytes), &info);
      ++offered;
      if (answer) {
        EXPECT_TRUE(MayMatch(cls, sample)) << "claims a sector that is not its format";
      }
      const bool owner = std::find(sample.owners.begin(), sample.owners.end(), cls) != sample.owners.end();
      if (owner) {
        EXPECT_NE(answer, 0) << "does not claim its own fixture";
        EXPECT_NE(info.GetFileType(), 0) << "claims without a file type";
      }
    }
  }
  EXPECT_GT(offered, 0);
}

TEST(AnalyserContract, GuardPageStopsAReadPastTheOfferedBytes) {
  // The harness itself: the byte after the offered 4096 faults.
  GuardedSector guarded;
  const uint8_t* sector = guarded.Offer("x");
  EXPECT_EQ(sector[0], 'x');
  EXPECT_EQ(sector[kOffered - 1], 0);
  EXPECT_DEATH(
      {
        volatile uint8_t past = sector[kOffered];
        (void)past;
      },
      "");
}
