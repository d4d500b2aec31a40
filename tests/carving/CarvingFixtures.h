// Real files of other formats that Debian packages install (listed in
// scripts/install-deps), found through the package manager's file list.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace carvingtest {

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

// The carving corpus (tests/fixtures/make-carving-corpus.sh with its
// manifest), made once for the build tree: its folder, or "" when a tool it
// needs is missing (no `error`) or the script failed (its output in `error`).
inline std::string CorpusFolder(std::string& error) {
  error.clear();
  for (const char* tool : {"convert", "exiftool", "cjpeg", "djpeg", "mkfs.fat", "mcopy", "python3"})
    if (!testutil::HaveTool(tool)) return std::string();
  const std::string manifest = testutil::SourceDir() + "/tests/fixtures/carving-corpus.manifest";
  const std::string hash = testutil::Run({"sha256sum", manifest}).output.substr(0, 64);
  return testutil::SharedFixture("make-carving-corpus.sh", {manifest, hash}, "", error);
}

// One row of the corpus's samples.list.
struct CorpusSample {
  int row = 0, type = 0;
  std::string name, rule;
  bool IsLimitation() const { return rule.find("limit") != std::string::npos; }
};

inline std::vector<CorpusSample> CorpusSamples(const std::string& folder) {
  std::vector<CorpusSample> samples;
  std::istringstream lines(testutil::ReadFile(folder + "/samples.list"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    CorpusSample s;
    f >> s.row >> s.type >> s.name;
    std::getline(f, s.rule);
    samples.push_back(s);
  }
  return samples;
}

}  // namespace carvingtest
