#include "recovery/RecoveryListing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstring>

#include "scan/CFileNode.h"
#include "scan/CFileSystemNode.h"
#include "scan/CSearchedPartitionInfo.h"
#include "scan/CharConversion.h"
#include "scan/IFileProperties.h"

namespace {

// Deeper trees than this are not walked further (a damaged tree may loop).
constexpr int kMaxDepth = 4096;
// Node lines are written in pieces of about this many bytes.
constexpr size_t kWriteBytes = 1 << 16;

void AppendEscape(std::string& out, unsigned char byte) {
  char hex[5];
  snprintf(hex, sizeof hex, "\\x%02X", byte);
  out += hex;
}

std::string NameOf(const CFileNode* node) {
  const IFileProperties* props = node->GetProperties();
  const char* name = props ? props->GetName() : nullptr;
  return name ? EscapeListedName(name, strlen(name)) : std::string();
}

}  // namespace

std::string EscapeListedName(const char* name, size_t length) {
  std::string out;
  if (!name) return out;
  const auto* data = reinterpret_cast<const unsigned char*>(name);
  // Most names are plain printable ASCII without a slash: they stand as they are.
  size_t plain = 0;
  while (plain < length && data[plain] >= 0x20 && data[plain] < 0x7F && data[plain] != '/' && data[plain] != '\\')
    ++plain;
  if (plain == length) return std::string(name, length);
  // The rest is decoded from a copy: its terminating zero ends a character
  // that the given length cuts short.
  const std::string text(name, length);
  data = reinterpret_cast<const unsigned char*>(text.c_str());
  out.reserve(length);
  out.append(name, plain);
  for (size_t i = plain; i < length;) {
    const unsigned char c = data[i];
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') {
      AppendEscape(out, c);
      ++i;
      continue;
    }
    int codePoint = 0;
    const int n = c < 0x80 ? 1 : DecodeUtf8Char(data + i, codePoint);
    if (n <= 0 || i + static_cast<size_t>(n) > length) {
      AppendEscape(out, c);
      ++i;
      continue;
    }
    out.append(text, i, static_cast<size_t>(n));
    i += static_cast<size_t>(n);
  }
  return out;
}

std::string RecoveryMarkWords(uint32_t marks, uint64_t unreadBytes) {
  static const struct {
    uint32_t mark;
    const char* word;
  } kWords[] = {{kRecoveryMarkOverwritten, "overwritten"},
                {kRecoveryMarkSizeDamaged, "size-damaged"},
                {kRecoveryMarkClustersUnknown, "clusters-unknown"},
                {kRecoveryMarkDamaged, "damaged"},
                {kRecoveryMarkUndecoded, "undecoded"},
                {kRecoveryMarkEncrypted, "encrypted"},
                {kRecoveryMarkOlderRecord, "older-record"},
                {kRecoveryMarkUnread, "unread="}};
  std::string words;
  for (const auto& w : kWords) {
    if (!(marks & w.mark)) continue;
    if (!words.empty()) words += ',';
    words += w.word;
    if (w.mark == kRecoveryMarkUnread) words += std::to_string(unreadBytes);
  }
  return words;
}

void RecoveryListing::AddPartitions(const std::vector<CSearchedPartitionInfo*>& all,
                                    const std::vector<CSearchedPartitionInfo*>& chosen) {
  for (CSearchedPartitionInfo* p : all) {
    if (!p) continue;
    ListedPartition listed;
    listed.partition = p;
    const auto at = std::find(chosen.begin(), chosen.end(), p);
    if (at != chosen.end()) listed.number = static_cast<int>(at - chosen.begin()) + 1;
    m_partitions.push_back(listed);
  }
}

void RecoveryListing::AddTree(int number, CFileNode* root) {
  if (!root) return;
  ++m_trees;
  // The builder names a chosen partition's root after its type; a root
  // without that name keeps the one of its file system.
  std::string label = NameOf(root);
  if (label.empty() && root->IsFileSystemNode()) {
    const char* name = static_cast<CFileSystemNode*>(root)->GetName();
    if (name) label = EscapeListedName(name, strlen(name));
  }
  for (ListedPartition& p : m_partitions)
    if (p.number == number) p.label = label;
  AddChildren(number, root, std::string(), 0);
}

void RecoveryListing::AddChildren(int tree, CFileNode* folder, const std::string& prefix, int depth) {
  if (depth >= kMaxDepth) return;
  std::vector<std::pair<std::string, CFileNode*>> children;
  for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) children.emplace_back(NameOf(c), c);
  std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->GetId() < b.second->GetId();
  });
  for (auto& [name, child] : children) {
    std::string path = prefix.empty() ? std::move(name) : prefix + "/" + name;
    // A node without children hands its path over.
    if (!child->GetFirstChild()) {
      m_nodes.push_back({tree, child, std::move(path)});
      continue;
    }
    m_nodes.push_back({tree, child, path});
    AddChildren(tree, child, path, depth + 1);
  }
}

void RecoveryListing::AddCap(const std::string& name, uint64_t dropped) {
  m_caps.emplace_back(name, dropped);
}

CFileNode* RecoveryListing::Find(int tree, const std::string& path) const {
  // The listing writes the hex digits of its escapes in upper case; every
  // backslash it writes begins an escape.
  std::string asListed = path;
  const auto hex = [](char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; i + 4 <= asListed.size(); ++i) {
    if (asListed[i] != '\\' || asListed[i + 1] != 'x' || !hex(asListed[i + 2]) || !hex(asListed[i + 3])) continue;
    for (size_t k = i + 2; k < i + 4; ++k)
      asListed[k] = static_cast<char>(toupper(static_cast<unsigned char>(asListed[k])));
    i += 3;
  }
  for (const ListedNode& n : m_nodes)
    if ((tree == 0 || n.tree == tree) && n.path == asListed) return n.node;
  return nullptr;
}

std::vector<const ListedNode*> RecoveryListing::FindFilesById(int tree, int64_t id) const {
  std::vector<const ListedNode*> found;
  for (const ListedNode& n : m_nodes) {
    if ((tree != 0 && n.tree != tree) || n.node->GetId() != id) continue;
    const IFileProperties* props = n.node->GetProperties();
    if (props && (props->GetAttributes() & kFileAttributeDirectory)) continue;
    found.push_back(&n);
  }
  return found;
}

bool RecoveryListing::PlacesInViewSectors() const {
  const uint64_t n = m_perDiskSector;
  return n > 1 && std::any_of(m_partitions.begin(), m_partitions.end(),
                              [n](const ListedPartition& l) { return l.partition->GetStartSector() % n != 0; });
}

bool RecoveryListing::ClustersInViewSectors() const {
  const uint64_t n = m_perDiskSector;
  return n > 1 && std::any_of(m_partitions.begin(), m_partitions.end(), [n](const ListedPartition& l) {
           return l.partition->GetSectorsPerCluster() % n != 0 || l.partition->GetClusterStartSector() % n != 0;
         });
}

uint64_t RecoveryListing::ShownSector(uint64_t sector) const {
  return PlacesInViewSectors() ? sector : sector / m_perDiskSector;
}

void RecoveryListing::Write(FILE* out) const {
  const uint64_t place = PlacesInViewSectors() ? 1 : m_perDiskSector;
  const uint64_t cluster = ClustersInViewSectors() ? 1 : m_perDiskSector;
  for (const ListedPartition& l : m_partitions) {
    const CSearchedPartitionInfo* p = l.partition;
    const unsigned flags =
        (p->GetChosen() ? 1u : 0u) | (p->GetProximityMark() ? 2u : 0u) | (p->IsListed() && p->GetChosen() ? 4u : 0u);
    fprintf(out,
            "partition\t%d\t%s\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t0x%x\t%" PRIu64 "\t%" PRIu64
            "\t%" PRIu64 "\t%.6f\t%s\n",
            l.number, p->GetTypeName(), p->GetStartSector() / place, p->GetSectorCount() / place,
            uint64_t{p->GetSectorsPerCluster()} / cluster, p->GetClusterStartSector() / cluster, flags, p->GetPoints(),
            p->GetRecordMatchCount(), p->GetRawMatchCount(), p->GetScore(), l.label.c_str());
  }
  // A listing holds a line a node, hundreds of thousands of them: they are
  // put together by hand and written a large piece at a time.
  std::string lines;
  lines.reserve(kWriteBytes + 4096);
  auto number = [&lines](int64_t v) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    lines.append(digits, static_cast<size_t>(end - digits));
  };
  for (const ListedNode& n : m_nodes) {
    const IFileProperties* props = n.node->GetProperties();
    const bool folder = props && (props->GetAttributes() & kFileAttributeDirectory);
    const bool deleted = props && (props->IsDeleted() & 1);
    const int64_t size = props ? props->GetFileSize() : 0;
    lines += "node\t";
    number(n.tree);
    lines += folder ? "\td\t" : "\tf\t";
    lines += deleted ? "deleted\t" : "live\t";
    number(size);
    lines += '\t';
    number(n.node->GetId());
    lines += '\t';
    lines += n.path;
    if (const uint32_t marks = props ? props->GetRecoveryMarks() : 0) {
      lines += '\t';
      lines += RecoveryMarkWords(marks, props->GetUnreadBytes());
    }
    lines += '\n';
    if (lines.size() >= kWriteBytes) {
      fwrite(lines.data(), 1, lines.size(), out);
      lines.clear();
    }
  }
  fwrite(lines.data(), 1, lines.size(), out);
  for (const auto& [name, dropped] : m_caps)
    fprintf(out, "cap\t%s\t%" PRIu64 "\n", EscapeListedName(name.c_str(), name.size()).c_str(), dropped);
}

void RecoveryCollector::OnRoot(CFileNode* root, int) {
  if (root && std::find(m_roots.begin(), m_roots.end(), root) == m_roots.end()) m_roots.push_back(root);
}

void RecoveryCollector::OnRemove(CFileNode* root) {
  m_roots.erase(std::remove(m_roots.begin(), m_roots.end(), root), m_roots.end());
}
