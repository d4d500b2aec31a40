// Runs `vtctl recover` the way the recovery tests do: it sees only the disks
// in `disks` (VANTOREL_DISKS), its program folder is the test's folder, and
// standard error is kept apart from the listing. Header-only: the vtctl
// folder comes from the test program's VANTOREL_BIN_DIR.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"

namespace testutil {

struct RecoverOutcome {
  int exitCode = -1;
  std::string out;  // standard output: the listing
  std::string err;  // standard error
  // The listing's lines split at their tabs.
  std::vector<std::vector<std::string>> Records() const {
    std::vector<std::vector<std::string>> records;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) records.push_back(Fields(line));
    return records;
  }
  // The `carved` lines: size by start offset.
  std::map<uint64_t, uint64_t> CarvedSizes() const {
    std::map<uint64_t, uint64_t> carved;
    for (const auto& f : Records())
      if (f.size() >= 3 && f[0] == "carved") carved[std::stoull(f[1])] = std::stoull(f[2]);
    return carved;
  }
};

inline RecoverOutcome RunVtctlRecover(const TempDir& dir, const std::string& disks,
                                      const std::vector<std::string>& args) {
  std::string line = "VANTOREL_DISKS='" + disks + "' VANTOREL_PROGRAM_DIR='" + dir.path() + "' '" + VANTOREL_BIN_DIR +
                     "/vtctl' recover";
  for (const std::string& a : args) line += " '" + a + "'";
  const std::string err = dir.file("stderr");
  const CommandResult r = Shell(line + " 2>'" + err + "'");
  RecoverOutcome o;
  o.exitCode = r.exitCode;
  o.out = r.output;
  o.err = ReadFile(err);
  return o;
}

// The letter `vtctl letters` gives the volume on `node` when it sees the
// disks `disks`; 0 without one.
inline char VtctlLetterOf(const TempDir& dir, const std::string& disks, const std::string& node) {
  const std::string out = Shell("VANTOREL_DISKS='" + disks + "' VANTOREL_PROGRAM_DIR='" + dir.path() + "' '" +
                                VANTOREL_BIN_DIR + "/vtctl' letters 2>/dev/null")
                              .output;
  const size_t at = out.find(node);
  if (at == std::string::npos) return 0;
  const size_t lineStart = out.rfind('\n', at);
  return out[lineStart == std::string::npos ? 0 : lineStart + 1];
}

// What `vtctl disks` lists when it sees the disks `disks`: each disk's path,
// sector size and sector count as the program takes them.
inline std::string VtctlDisks(const TempDir& dir, const std::string& disks) {
  return Shell("VANTOREL_DISKS='" + disks + "' VANTOREL_PROGRAM_DIR='" + dir.path() + "' '" + VANTOREL_BIN_DIR +
               "/vtctl' disks 2>&1")
      .output;
}

// A listing's partition and node lines, read back.
struct ListedPartition {
  int number = 0;  // 0: found, not chosen
  std::string type;
  uint64_t start = 0, sectors = 0;
};
struct ListedNode {
  int tree = 0;
  bool directory = false, deleted = false;
  uint64_t size = 0;
  int64_t id = 0;
  std::string path;
  std::string marks;  // the eighth field: "size-damaged", "overwritten,clusters-unknown"...
};
struct RecoverListing {
  int exitCode = -1;
  std::string err;
  std::vector<ListedPartition> partitions;
  std::vector<ListedNode> nodes;

  explicit RecoverListing(const RecoverOutcome& r) : exitCode(r.exitCode), err(r.err) {
    for (const std::vector<std::string>& f : r.Records()) {
      if (f.size() >= 5 && f[0] == "partition") {
        partitions.push_back({std::stoi(f[1]), f[2], std::stoull(f[3]), std::stoull(f[4])});
      } else if (f.size() >= 7 && f[0] == "node") {
        nodes.push_back({std::stoi(f[1]), f[2] == "d", f[3] == "deleted", std::stoull(f[4]), std::stoll(f[5]), f[6],
                         f.size() > 7 ? f[7] : std::string()});
      }
    }
  }
  // The partition starting at `start`, or null.
  const ListedPartition* At(uint64_t start) const {
    for (const ListedPartition& p : partitions)
      if (p.start == start) return &p;
    return nullptr;
  }
  // The live entries of a tree as "d path" / "f path".
  std::set<std::string> Live(int tree) const {
    std::set<std::string> out;
    for (const ListedNode& n : nodes)
      if (n.tree == tree && !n.deleted) out.insert((n.directory ? "d " : "f ") + n.path);
    return out;
  }
  // The entry of the tree at `path`, or null.
  const ListedNode* At(int tree, const std::string& path) const {
    for (const ListedNode& n : nodes)
      if (n.tree == tree && n.path == path) return &n;
    return nullptr;
  }
  // A deleted entry of the tree whose path ends with `name`, or null.
  const ListedNode* Deleted(int tree, const std::string& name) const {
    for (const ListedNode& n : nodes)
      if (n.tree == tree && n.deleted && n.path.size() >= name.size() &&
          n.path.compare(n.path.size() - name.size(), name.size(), name) == 0)
        return &n;
    return nullptr;
  }
};

}  // namespace testutil
