#include "cleanup/LeftoverPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>

namespace leftover {

Fd::~Fd() {
  if (m_fd >= 0) close(m_fd);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) close(m_fd);
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

bool ReadNames(int dirFd, std::vector<std::string>* names) {
  names->clear();
  const int copy = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return false;
  }
  rewinddir(dir);
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  const bool ok = errno == 0;
  closedir(dir);
  std::sort(names->begin(), names->end());
  return ok;
}

QString JoinPath(const QString& folder, const QString& name) {
  return folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
}

QString ParentPath(const QString& path) {
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool ComponentsBelow(const QString& root, const QString& path, QStringList* components) {
  components->clear();
  if (!root.startsWith(QLatin1Char('/')) || !path.startsWith(QLatin1Char('/'))) return false;
  if (QDir::cleanPath(root) != root || QDir::cleanPath(path) != path) return false;
  const QString prefix = root == QLatin1String("/") ? root : root + QLatin1Char('/');
  if (path.size() <= prefix.size() || !path.startsWith(prefix)) return false;
  *components = path.mid(prefix.size()).split(QLatin1Char('/'));
  for (const QString& part : *components)
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
  return true;
}

bool RoundTrips(const std::string& name) {
  const QByteArray bytes = QByteArray::fromStdString(name);
  return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

Fd OpenFolder(const QString& folder) {
  return Fd(open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Fd OpenChain(int base, const QStringList& components, dev_t device) {
  Fd current(fcntl(base, F_DUPFD_CLOEXEC, 0));
  for (const QString& part : components) {
    if (!current.valid()) return current;
    Fd next(
        openat(current.get(), QFile::encodeName(part).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return next;
    struct stat st {};
    if (fstat(next.get(), &st) != 0) return Fd();
    if (st.st_dev != device) {
      errno = EXDEV;
      return Fd();
    }
    current = std::move(next);
  }
  return current;
}

Fd OpenParentBelow(const QString& base, const QString& path, dev_t* device, QByteArray* name) {
  QStringList parts;
  if (!ComponentsBelow(base, path, &parts)) {
    errno = EINVAL;
    return Fd();
  }
  const Fd top = OpenFolder(base);
  struct stat st {};
  if (!top.valid() || fstat(top.get(), &st) != 0) return Fd();
  *device = st.st_dev;
  *name = QFile::encodeName(parts.takeLast());
  return OpenChain(top.get(), parts, st.st_dev);
}

}  // namespace leftover
