// The carved files `vtctl recover` lists: each `carved` line with the node
// of the same file, matched by their numbers (the nodes of one type are
// numbered in start order within their type's folder, as the carved lines
// of that extension are listed).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace carvingtest {

// One file a fixture laid in an image: its byte offset, its size (the
// bytes kept of a cut one) and its name, a line "OFFSET SIZE NAME" each in
// the fixture's layout file.
struct PlacedFile {
  uint64_t offset = 0, size = 0;
  std::string name;
};

inline std::vector<PlacedFile> ReadPlacedFiles(const std::string& layout) {
  std::vector<PlacedFile> placed;
  std::istringstream lines(testutil::ReadFile(layout));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    PlacedFile p;
    if (f >> p.offset >> p.size >> p.name) placed.push_back(p);
  }
  return placed;
}

// One carved file as the listing gives it: its `carved` line's size,
// extension and marks, and its node's size and marks.
struct CarvedListing {
  uint64_t size = 0, nodeSize = 0;
  std::string extension, marks, nodeMarks;
  bool hasNode = false;
};

// The carved files of a listing by start offset. Nodes are numbered in
// start order within their type's folder (the number before the
// extension), as the carved lines of that extension are.
inline std::map<uint64_t, CarvedListing> CarvedByOffset(const testutil::RecoverOutcome& o) {
  std::map<uint64_t, CarvedListing> listed;
  std::map<std::string, std::vector<uint64_t>> offsets;  // by extension, in start order
  for (const auto& f : o.Records()) {
    if (f.size() < 6 || f[0] != "carved") continue;
    const uint64_t offset = std::stoull(f[1]);
    CarvedListing& l = listed[offset];
    l.size = std::stoull(f[2]);
    l.extension = f[4];
    l.marks = f.size() > 6 ? f[6] : "";
    offsets[f[4]].push_back(offset);
  }
  for (const auto& f : o.Records()) {
    if (f.size() < 7 || f[0] != "node" || f[2] != "f") continue;
    const std::string name = f[6].substr(f[6].rfind('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < 3) continue;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const size_t number = std::stoul(name.substr(dot - 3, 3));
    const auto of = offsets.find(extension);
    if (of == offsets.end() || number >= of->second.size()) continue;
    CarvedListing& l = listed[of->second[number]];
    l.hasNode = true;
    l.nodeSize = std::stoull(f[4]);
    l.nodeMarks = f.size() > 7 ? f[7] : "";
  }
  return listed;
}

// Checks that the listing's node of the carved file `l` at `offset` of
// `image` tells its carved line's size and marks, and that the file
// `--extract-carved` wrote to `folder` holds the image's bytes there, as
// many as listed. Answers the written file's path.
inline std::string ExpectNodeAndFileAsListed(const CarvedListing& l, uint64_t offset, const std::string& image,
                                             const std::string& folder) {
  EXPECT_TRUE(l.hasNode) << "no node";
  EXPECT_EQ(l.nodeSize, l.size);
  EXPECT_EQ(l.nodeMarks, l.marks);
  const std::string written = folder + "/" + std::to_string(offset) + "." + l.extension;
  EXPECT_EQ(testutil::ReadFile(written).size(), l.size) << written;
  EXPECT_EQ(testutil::Shell("cmp -s -n " + std::to_string(l.size) + " -i " + std::to_string(offset) + ":0 " +
                            testutil::Quote(image) + " " + testutil::Quote(written))
                .exitCode,
            0)
      << written;
  return written;
}

}  // namespace carvingtest
