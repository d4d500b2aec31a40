// Descriptor work shared by the leftover scan and the deep clean: folders
// are opened one component at a time without following a symbolic link,
// and names are read from the open folder.
#pragma once

#include <sys/stat.h>

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace leftover {

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }

 private:
  int m_fd;
};

// The names in an open folder other than "." and "..", sorted by their
// bytes; false when the folder cannot be read.
bool ReadNames(int dirFd, std::vector<std::string>* names);

// `folder` + "/" + `name`.
QString JoinPath(const QString& folder, const QString& name);
// The folder part of a clean absolute path ("/" for "/x").
QString ParentPath(const QString& path);
// The components of `path` below `root` (both clean and absolute); false
// when `path` is not strictly below `root`.
bool ComponentsBelow(const QString& root, const QString& path, QStringList* components);
// A name that reads back as the same bytes (the walks skip the others: a
// path made of it would name another file).
bool RoundTrips(const std::string& name);

// Opens `folder` itself without following a link at its last component
// (the folders above it are taken as they are). errno tells why not.
Fd OpenFolder(const QString& folder);
// Opens the folders `components` one after the other below `base`, none of
// them through a link and each on `device`; errno tells why not (ELOOP or
// ENOTDIR for a link on the way, EXDEV for another file system).
Fd OpenChain(int base, const QStringList& components, dev_t device);

// Opens the folder that holds `path` (which lies strictly below `base`):
// `base` itself without following a link at its last component, then each
// folder below it with OpenChain on base's file system. `device` receives
// base's device and `name` the last component's bytes; errno tells why not
// (EINVAL for a path not below `base`).
Fd OpenParentBelow(const QString& base, const QString& path, dev_t* device, QByteArray* name);

}  // namespace leftover
