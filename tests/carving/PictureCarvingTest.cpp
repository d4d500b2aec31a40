// The picture analysers (PNG, GIF, icons and cursors, Photoshop, Paint
// Shop Pro, Corel Photo-Paint) over devices of 512- and 4096-byte sectors:
// real files that Debian packages install or that icotool and ImageMagick
// write (tests/fixtures/make-carving-pictures.sh) are carved whole and read
// back by identify (and pngcheck); the files that script builds from their
// formats' layouts are carved whole, their damaged twins as their rules
// say; program files give no icon or cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "carving/formats/pictures/FilePictureAnalysers.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/ImageFileDevice.h"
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
           {"gif87a.gif", 30, "gif"}, {"icon.ico", 34, "ico"}, {"vista.ico", 34, "ico"}, {"pointer.cur", 20, "cur"}})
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

TEST(PictureCarving, ProgramFilesGiveNoIconsOrCursors) {
  // The build's static libraries and the system's programs, one after
  // another from sector boundaries: their words often begin as an icon's
  // or a cursor's directory does, never with images behind it. Neither
  // this carver nor photorec finds an icon or a cursor there.
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  // Other tests make and remove their files (links in circles among them)
  // below the build's tmp and fixtures folders while this one walks.
  for (auto it = fs::recursive_directory_iterator(testutil::BuildDir()); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (it.depth() == 0 && (name == "tmp" || name == "fixtures")) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code ec;
    if (fs::is_regular_file(it->symlink_status(ec)) && it->path().extension() == ".a")
      files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> programs;
  for (const auto& e : fs::directory_iterator("/usr/bin"))
    if (e.is_regular_file() && !e.is_symlink()) programs.push_back(e.path().string());
  std::sort(programs.begin(), programs.end());
  uint64_t programBytes = 0;
  for (const std::string& p : programs) {
    if (programBytes > (64u << 20)) break;
    programBytes += fs::file_size(p);
    files.push_back(p);
  }
  testutil::TempDir dir("program-files");
  const std::string image = dir.file("programs.img");
  {
    std::ofstream out(image, std::ios::binary);
    for (const std::string& f : files) {
      const std::string bytes = testutil::ReadFile(f);
      out << bytes << std::string((512 - bytes.size() % 512) % 512, '\0');
    }
  }
  ASSERT_GT(fs::file_size(image), 32u << 20);
  ImageFileDevice dev(image, 512);
  size_t icons = 0;
  for (const SearchRecord& r : RunRawSearch(dev))
    icons += r.fileType == FileICOAnalyser::kTypeId || r.fileType == FileICOAnalyser::kCursorTypeId;
  EXPECT_EQ(icons, 0u) << "icons or cursors carved from " << files.size() << " program files";

  if (!testutil::HaveTool("photorec")) GTEST_SKIP() << "photorec (testdisk) is not installed";
  const testutil::CommandResult r =
      testutil::Shell("cd " + testutil::Quote(dir.path()) + " && photorec /log /d " + testutil::Quote(dir.file("r")) +
                      " /cmd " + testutil::Quote(image) + " partition_none,fileopt,everything,enable,search");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string report = testutil::ReadFile(dir.file("r.1/report.xml"));
  size_t theirs = 0;
  for (const char* extension : {".ico</filename>", ".cur</filename>"})
    for (size_t at = report.find(extension); at != std::string::npos; at = report.find(extension, at + 1)) ++theirs;
  printf("program files: %zu files, %llu bytes; icons and cursors: ours %zu, photorec %zu\n", files.size(),
         static_cast<unsigned long long>(fs::file_size(image)), icons, theirs);
}
