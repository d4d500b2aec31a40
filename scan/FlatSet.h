// Sets for the walks over whole trees (destroying one, attaching one,
// linking a partition's nodes, the records a tree build has read): open
// addressing in one array, so that a walk over a hundred thousand members
// makes no allocation per member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CFileNode;

// Keys are pointers or unsigned integers. The key equal to Key() marks an
// empty slot; it is kept apart, so it can be a member as well.
template <class Key>
class FlatSet {
 public:
  FlatSet() = default;
  // Room for `expected` members before the first growth.
  explicit FlatSet(size_t expected) { Reserve(expected); }

  // True when `key` was not a member yet.
  bool Insert(Key key) {
    if (key == Key()) {
      if (m_hasEmptyKey) return false;
      m_hasEmptyKey = true;
      return true;
    }
    if ((m_size + 1) * 2 > m_slots.size()) Grow((m_size + 1) * 2);
    size_t i = Slot(key);
    while (m_slots[i] != Key()) {
      if (m_slots[i] == key) return false;
      i = (i + 1) & (m_slots.size() - 1);
    }
    m_slots[i] = key;
    ++m_size;
    return true;
  }

  bool Contains(Key key) const {
    if (key == Key()) return m_hasEmptyKey;
    if (m_slots.empty()) return false;
    for (size_t i = Slot(key); m_slots[i] != Key(); i = (i + 1) & (m_slots.size() - 1))
      if (m_slots[i] == key) return true;
    return false;
  }

  size_t Size() const { return m_size + (m_hasEmptyKey ? 1 : 0); }

  void Reserve(size_t expected) {
    if (expected * 2 > m_slots.size()) Grow(expected * 2);
  }

 private:
  static uint64_t Bits(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }
  static uint64_t Bits(uint64_t v) { return v; }

  size_t Slot(Key key) const {
    // Heap blocks and sector numbers say little in their low bits: a
    // multiplication spreads them over the table.
    const uint64_t h = Bits(key) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & (m_slots.size() - 1);
  }

  // A table of at least `slots` entries (a power of two), members moved in.
  void Grow(size_t slots) {
    size_t size = 16;
    while (size < slots) size *= 2;
    std::vector<Key> old(size, Key());
    old.swap(m_slots);
    m_size = 0;
    for (Key k : old)
      if (k != Key()) Insert(k);
  }

  std::vector<Key> m_slots;
  size_t m_size = 0;
  bool m_hasEmptyKey = false;
};

using NodeSet = FlatSet<const CFileNode*>;
