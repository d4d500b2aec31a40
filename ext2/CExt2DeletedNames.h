// The entries of deleted files found in the slack of directory entries: by
// inode number, the name and the directory whose block held it, for placing
// inodes no live entry reaches. One store per search, emptied when a search
// starts. Only inode numbers up to the bound (the file system's inode count
// + 256, set on first use) are taken.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CExt2DeletedNames {
 public:
  struct Entry {
    std::string name;
    uint32_t directory = 0;  // the inode of the directory that held it
  };

  void Clear() {
    m_names.clear();
    m_bound = 0;
  }
  // Sets the bound unless it is set already.
  void SetBoundOnce(uint64_t inodesCount) {
    if (m_bound == 0) m_bound = inodesCount + 256;
  }
  uint64_t GetBound() const { return m_bound; }
  // Keeps the first entry stored for an inode.
  void Add(uint32_t inode, std::string name, uint32_t directory) {
    m_names.emplace(inode, Entry{std::move(name), directory});
  }
  // Null when no entry is stored.
  const Entry* Find(uint32_t inode) const {
    auto it = m_names.find(inode);
    return it == m_names.end() ? nullptr : &it->second;
  }
  size_t Size() const { return m_names.size(); }

 private:
  std::map<uint32_t, Entry> m_names;
  uint64_t m_bound = 0;
};
