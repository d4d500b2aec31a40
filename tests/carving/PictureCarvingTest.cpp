// The picture analysers (PNG, GIF, icons and cursors, Photoshop, Paint
// Shop Pro, Corel Photo-Paint) over devices of 512- and 4096-byte sectors:
// real files that Debian packages install or that icotool and ImageMagick
// write (tests/fixtures/make-carving-pictures.sh) are carved whole and read
// back by identify (and pngcheck); the files that script builds from their
// formats' layouts are carved whole, their damaged twins as their rules
// say.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/carving/CarvingFixtures.h"
#include "carving/formats/pictures/FilePictureAnalysers.h"
#include "tests/support/TestUtil.h"

using namespace carvingtest;

namespace {

// Whether `tool` (with `options`) reads the carved `bytes` without error;
// its output when it does not.
std::string Complaint(const std::vector<std::string>& tool, const std::string& bytes, const std::string& extension) {
  testutil::TempDir dir("picture-carving");
  const std::string path = dir.file("carved." + extension);
  testutil::WriteFile(path, bytes);
  std::vector<std::string> argv = tool;
  argv.push_back(path);
  const testutil::CommandResult r = testutil::Run(argv);
  return r.exitCode == 0 ? std::string() : "exit " + std::to_string(r.exitCode) + ": " + r.output;
}

struct RealFile {
  std::string name;
  std::string bytes;
  std::function<IRawFileAnalyser*()> make;
  int type;
  std::string extension;
};

}  // namespace

TEST(PictureCarving, RealFilesAreCarvedWholeAndReadBack) {
  VT_REQUIRE_TOOL("identify");
  VT_REQUIRE_TOOL("pngcheck");
  const std::string folder = FixtureFolder("make-carving-pictures.sh");
  ASSERT_FALSE(folder.empty());
  std::vector<RealFile> files;
  for (const char* px : {"512x512", "16x16", "22x22", "32x32", "48x48"})
    files.push_back({std::string("folder-pictures ") + px,
                     InstalledPackageFile("adwaita-icon-theme", std::string("/") + px + "/places/folder-pictures.png"),
                     AnalyserOf<FilePNGAnalyser>(), 51, "png"});
  files.push_back({"Qt-logo.png", InstalledPackageFile("qtbase5-dev", "/images/Qt-logo.png"),
                   AnalyserOf<FilePNGAnalyser>(), 51, "png"});
  for (const char* gif : {"logo100.gif", "logo64.gif", "logoLarge.gif", "logoMed.gif", "pwrdLogo100.gif",
                          "pwrdLogo150.gif", "pwrdLogo175.gif", "pwrdLogo200.gif", "pwrdLogo75.gif", "tai-ku.gif"})
    files.push_back({gif, InstalledPackageFile("libtk8.6", std::string("/images/") + gif),
                     AnalyserOf<FileGIFAnalyser>(), 30, "gif"});
  files.push_back({"spinner.gif", InstalledPackageFile("qtbase5-dev", "/images/spinner.gif"),
                   AnalyserOf<FileGIFAnalyser>(), 30, "gif"});
  for (const auto& [name, type, extension] : std::vector<std::tuple<std::string, int, std::string>>{
           {"gif87a.gif", 30, "gif"}, {"icon.ico", 34, "ico"}, {"pointer.cur", 20, "cur"}})
    files.push_back({name, testutil::ReadFile(folder + "/" + name),
                     type == 30 ? AnalyserOf<FileGIFAnalyser>() : AnalyserOf<FileICOAnalyser>(), type, extension});
  for (const char* psd : {"rle.psd", "raw.psd"})
    files.push_back({psd, testutil::ReadFile(folder + "/" + psd), AnalyserOf<FilePSDAnalyser>(), 54, "psd"});

  for (const RealFile& f : files) {
    SCOPED_TRACE(f.name);
    ASSERT_FALSE(f.bytes.empty()) << "fixture missing (scripts/install-deps)";
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(ss);
      std::unique_ptr<IRawFileAnalyser> a(f.make());
      const Carved c = CarveFile(*a, f.bytes, ss);
      EXPECT_EQ(c.matched, 1);
      EXPECT_EQ(c.fileType, f.type);
      EXPECT_EQ(c.size, f.bytes.size());
      EXPECT_TRUE(c.bytes == f.bytes);
      if (ss == 512) {
        EXPECT_EQ(Complaint({"identify"}, c.bytes, f.extension), "");
        if (f.type == 51) {
          EXPECT_EQ(Complaint({"pngcheck", "-q"}, c.bytes, f.extension), "");
        }
      }
    }
  }
  EXPECT_EQ(files[0].bytes.size(), 20781u);  // the 512-pixel folder-pictures.png
}

TEST(PictureCarving, BuiltFilesAndTheirDamagedTwins) {
  const std::string folder = FixtureFolder("make-carving-built-files.sh");
  ASSERT_FALSE(folder.empty());
  struct Row {
    const char* name;
    std::function<IRawFileAnalyser*()> make;
    uint64_t size;
  };
  const Row rows[] = {
      {"picture.psp", AnalyserOf<FilePSPAnalyser>(), 4122},
      // Fewer than 512 bytes of blocks: no size.
      {"picture.small.psp", AnalyserOf<FilePSPAnalyser>(), 0},
      // The third block claims 0xFFFFFFF6 bytes: the walk ends at once,
      // before it (the signature and two blocks of 46 and 1200 bytes).
      {"picture.runaway.psp", AnalyserOf<FilePSPAnalyser>(), 36 + 56 + 1210},
      {"picture.cpt", AnalyserOf<FileCPTAnalyser>(), 6000},
      {"picture.direct.cpt", AnalyserOf<FileCPTAnalyser>(), 6500},
      // A pointer of 0: the last block's offset.
      {"picture.zero.cpt", AnalyserOf<FileCPTAnalyser>(), 3000},
      // A pointer of 4: the offset and length would lie before the file.
      {"picture.before.cpt", AnalyserOf<FileCPTAnalyser>(), 0},
  };
  for (const Row& row : rows) {
    const std::string file = testutil::ReadFile(folder + "/" + row.name);
    ASSERT_FALSE(file.empty()) << row.name;
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(row.name) + " on " + std::to_string(ss));
      std::unique_ptr<IRawFileAnalyser> a(row.make());
      const Carved c = CarveFile(*a, file, ss);
      EXPECT_EQ(c.matched, 1);
      EXPECT_EQ(c.size, row.size);
    }
  }
}
