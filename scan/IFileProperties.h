// What a result node knows about its file or folder. Each engine has its own
// member of the family with its own saved form. Properties are shared by a
// node and its clones, so they are reference-counted: a new object holds one
// reference and the last Release deletes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/FileSystemTypes.h"

class IDataRunList;
class IScanStream;
class CPackedDataRuns;

constexpr uint16_t kFileAttributeDirectory = 0x10;
constexpr uint16_t kFileAttributeCompressed = 0x800;
constexpr uint16_t kFileAttributeEncrypted = 0x4000;

// What a recovery learnt about a found file beyond its own record: marks a
// listing shows beside the node and an extraction reports.
enum : uint32_t {
  // Its clusters (or blocks) now belong to a live file: its bytes are gone.
  kRecoveryMarkOverwritten = 1u << 0,
  // Its recorded size is larger than its runs hold.
  kRecoveryMarkSizeDamaged = 1u << 1,
  // Where its clusters lie cannot be known (past a point or at all).
  kRecoveryMarkClustersUnknown = 1u << 2,
  // A carved file that fails its format's own check (a CRC, a structure).
  kRecoveryMarkDamaged = 1u << 3,
  // Its content is stored encoded (compressed) and cannot be decoded, in
  // part (a compressed unit that does not decode) or whole (an encoding
  // not supported here).
  kRecoveryMarkUndecoded = 1u << 4,
  // Its content is encrypted (NTFS EFS): its clusters hold ciphertext that
  // only its owner's key decrypts. Never given back as the file.
  kRecoveryMarkEncrypted = 1u << 5,
  // Some of its bytes lie in sectors that could not be read: zeros stand
  // in for them (IFileProperties::GetUnreadBytes tells how many).
  kRecoveryMarkUnread = 1u << 6,
  // A live file listed from an older copy of its record (a journal's),
  // its own could not be read: its size and places are those the copy
  // gives, which may have changed since.
  kRecoveryMarkOlderRecord = 1u << 7,
};

class IFileProperties {
 public:
  IFileProperties() = default;
  IFileProperties(const IFileProperties&) = delete;
  IFileProperties& operator=(const IFileProperties&) = delete;
  virtual ~IFileProperties() = default;

  void AddRef() { ++m_refCount; }
  // Drops one reference; deletes the object when it was the last.
  void Release();
  int64_t GetRefCount() const { return m_refCount; }

  virtual int GetNameLength() const = 0;
  virtual void SetName(const char* name) = 0;
  virtual const char* GetName() const = 0;
  virtual int64_t GetFileSize() const = 0;
  virtual uint16_t GetAttributes() const = 0;
  virtual std::string GetTimeText() const { return std::string(); }
  virtual uint64_t GetCreationTime() const = 0;
  virtual uint64_t GetModificationTime() const = 0;
  virtual uint64_t GetAccessTime() const = 0;
  virtual uint8_t IsDeleted() const = 0;
  virtual void SetDeleted(uint8_t deleted) = 0;
  // A new list (the caller deletes it) unpacked from the packed runs, or null.
  virtual IDataRunList* GetDataRunList() const = 0;
  // True when GetDataRunList would give a resident list, told without
  // unpacking it; false says nothing (the list must be looked at).
  virtual bool IsKnownResident() const { return false; }
  virtual int GetSupportedFields() const = 0;
  virtual uint8_t GetStatusFlag() const = 0;
  virtual int SetStatusFlag(uint8_t value) = 0;
  virtual bool Save(IScanStream* stream) const = 0;
  virtual EPartitionKind GetSearchKind() const = 0;
  // Replaces the kept values with the saved ones and clears the status flag;
  // false (values unchanged) on a short or damaged stream.
  virtual bool Load(IScanStream* stream) = 0;
  virtual void GetRawFileType(int& typeId, std::string& typeName) const {
    (void)typeId;
    (void)typeName;
  }
  virtual void GetRawExtent(uint64_t& first, uint64_t& second) const {
    (void)first;
    (void)second;
  }

  // Whether its runs hold an encoding of its content rather than the
  // content itself (read through its engine's content decoder, when one is
  // registered): the compressed attribute unless the engine knows better.
  virtual bool IsContentEncoded() const { return (GetAttributes() & kFileAttributeCompressed) != 0; }
  // Whether its runs hold its content encrypted: no reader gives them back
  // as the file. Only engines whose file systems encrypt files say so.
  virtual bool IsContentEncrypted() const { return false; }

  // The kRecoveryMark... bits set on this file (not saved with it).
  uint32_t GetRecoveryMarks() const { return m_recoveryMarks; }
  void AddRecoveryMarks(uint32_t marks) { m_recoveryMarks |= marks; }
  // How many of its bytes lie in sectors that could not be read (0: none
  // known); a count above 0 sets kRecoveryMarkUnread.
  uint64_t GetUnreadBytes() const { return m_unreadBytes; }
  void SetUnreadBytes(uint64_t bytes) {
    m_unreadBytes = bytes;
    m_recoveryMarks = bytes ? m_recoveryMarks | kRecoveryMarkUnread : m_recoveryMarks & ~kRecoveryMarkUnread;
  }
  // How many of its bytes lie where its map (an indirect block, an extent
  // node, an extension record, an extents record) could not be read: where
  // they lie is not known, its runs hold holes there and zeros stand in for
  // them. They count among its unread bytes; set before those are counted
  // (the engine sets them as it builds the runs). Not saved.
  uint64_t GetUnplacedBytes() const { return m_unplacedBytes; }
  void SetUnplacedBytes(uint64_t bytes) {
    m_unplacedBytes = bytes;
    if (bytes > m_unreadBytes) SetUnreadBytes(bytes);
  }

 private:
  // Not a byte: a properties object may be shared by any number of clones.
  int64_t m_refCount = 1;
  uint32_t m_recoveryMarks = 0;
  uint64_t m_unreadBytes = 0;
  uint64_t m_unplacedBytes = 0;
};

// Deletes the object whatever its count (null allowed).
void DeleteFileProperties(IFileProperties* properties);
