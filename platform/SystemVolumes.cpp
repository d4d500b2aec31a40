#include "platform/SystemVolumes.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::string ReadWholeFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `path` lies in the folder `dir` or is it.
bool IsUnder(const std::string& path, const std::string& dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

}  // namespace

const std::vector<std::string>& SystemMountPoints() {
  static const std::vector<std::string> points = {"/", "/boot", "/boot/efi", "/usr", "/home"};
  return points;
}

std::string SystemUse::Text() const {
  switch (kind) {
    case Kind::kFolder:
      return "it holds " + name;
    case Kind::kSwapArea:
      return "it holds the active swap area " + name;
    case Kind::kSwapFile:
      return "it holds the active swap file " + name;
    default:
      return std::string();
  }
}

SystemUse SystemUseDetailOf(const std::vector<MountEntry>& volumeMounts, const std::set<dev_t>& nodes,
                            const std::string& swapsText) {
  const auto found = [](SystemUse::Kind kind, const std::string& name) {
    SystemUse use;
    use.kind = kind;
    use.name = name;
    return use;
  };
  for (const auto& m : volumeMounts)
    for (const auto& point : SystemMountPoints())
      if (m.mountPoint == point) return found(SystemUse::Kind::kFolder, point);
  // A system folder on the volume through a mount the table does not tie
  // to it (a kernel mount of another node of the same bytes).
  for (const auto& point : SystemMountPoints()) {
    struct stat st;
    if (stat(point.c_str(), &st) == 0 && nodes.count(st.st_dev)) return found(SystemUse::Kind::kFolder, point);
  }
  std::istringstream lines(swapsText);
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (header) {  // "Filename Type Size Used Priority"
      header = false;
      if (line.compare(0, 8, "Filename") == 0) continue;
    }
    std::istringstream fields(line);
    std::string name, type;
    if (!(fields >> name >> type)) continue;
    name = DecodeMountField(name);
    struct stat st;
    const bool known = stat(name.c_str(), &st) == 0;
    if (type == "partition") {
      if (known && nodes.count(st.st_rdev)) return found(SystemUse::Kind::kSwapArea, name);
      continue;
    }
    if (known && nodes.count(st.st_dev)) return found(SystemUse::Kind::kSwapFile, name);
    for (const auto& m : volumeMounts)
      if (IsUnder(name, m.mountPoint)) return found(SystemUse::Kind::kSwapFile, name);
  }
  return SystemUse();
}

std::string SystemUseOf(const std::vector<MountEntry>& volumeMounts, const std::set<dev_t>& nodes,
                        const std::string& swapsText) {
  return SystemUseDetailOf(volumeMounts, nodes, swapsText).Text();
}

SystemUse SystemUseDetail(const VolumeLocation& where) {
  return SystemUseDetailOf(MountsOfVolume(where), VolumeNodes(where), ReadWholeFile("/proc/swaps"));
}

std::string SystemUseOfVolume(const VolumeLocation& where) {
  return SystemUseDetail(where).Text();
}

}  // namespace platform
