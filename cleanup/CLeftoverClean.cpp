#include "cleanup/CLeftoverClean.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "cleanup/CUninstallRun.h"
#include "platform/DesktopUser.h"
#include "cleanup/FlatpakApps.h"
#include "platform/InstalledFiles.h"
#include "cleanup/LeftoverPaths.h"
#include "platform/ProtectedFolders.h"
#include "libs/runlog/RunLog.h"

using leftover::ComponentsBelow;
using leftover::Fd;
using leftover::JoinPath;
using leftover::ParentPath;

namespace {

// A mimeapps.list is a small file; a larger one is not rewritten.
constexpr qint64 kMaxListBytes = 1 << 20;
// Store data folders deeper than this are left (and so is the folder).
constexpr int kMaxTreeDepth = 256;

LeftoverOutcome Outcome(LeftoverStatus status, const QString& reason = QString(), qint64 bytes = 0) {
  LeftoverOutcome outcome;
  outcome.status = status;
  outcome.reason = reason;
  outcome.bytes = bytes;
  return outcome;
}

QString ErrnoText(int error) {
  return QString::fromLocal8Bit(strerror(error));
}

// How an open or a walk that failed with `error` ends for an item.
LeftoverOutcome FromOpenError(int error, const QString& what) {
  if (error == ENOENT) return Outcome(LeftoverStatus::Gone);
  if (error == ELOOP || error == ENOTDIR)
    return Outcome(LeftoverStatus::Refused, QStringLiteral("a symbolic link on the way to it (%1)").arg(what));
  if (error == EXDEV)
    return Outcome(LeftoverStatus::Refused, QStringLiteral("another file system on the way to it (%1)").arg(what));
  return Outcome(LeftoverStatus::Failed, QStringLiteral("%1: %2").arg(what, ErrnoText(error)));
}

int Depth(const QString& path) {
  return path.count(QLatin1Char('/'));
}

bool IsComponentName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool WriteAll(int fd, const QByteArray& bytes) {
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Removes the folder `name` of `parentFd` with everything in it, through
// descriptors, never through a link and never into another file system.
bool RemoveTree(int parentFd, const std::string& name, dev_t device, int depth, qint64* bytes, QString* error) {
  if (depth > kMaxTreeDepth) {
    *error = QStringLiteral("deeper than %1 levels").arg(kMaxTreeDepth);
    return false;
  }
  Fd dir(openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) {
    *error = ErrnoText(errno);
    return false;
  }
  struct stat self {};
  if (fstat(dir.get(), &self) != 0 || self.st_dev != device) {
    *error = QStringLiteral("another file system inside");
    return false;
  }
  std::vector<std::string> names;
  if (!leftover::ReadNames(dir.get(), &names)) {
    *error = QStringLiteral("a folder that cannot be read");
    return false;
  }
  bool ok = true;
  for (const std::string& entry : names) {
    struct stat st {};
    if (fstatat(dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device) {
        *error = QStringLiteral("another file system inside");
        ok = false;
        continue;
      }
      ok = RemoveTree(dir.get(), entry, device, depth + 1, bytes, error) && ok;
    } else if (unlinkat(dir.get(), entry.c_str(), 0) == 0) {
      if (S_ISREG(st.st_mode)) *bytes += st.st_size;
    } else {
      *error = ErrnoText(errno);
      ok = false;
    }
  }
  if (ok && unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) {
    *error = ErrnoText(errno);
    ok = false;
  }
  return ok;
}

}  // namespace

const char* LeftoverStatusText(LeftoverStatus status) {
  switch (status) {
    case LeftoverStatus::Deleted:
      return "deleted";
    case LeftoverStatus::Gone:
      return "gone";
    case LeftoverStatus::Refused:
      return "refused";
    case LeftoverStatus::Failed:
      break;
  }
  return "failed";
}

CLeftoverClean::CLeftoverClean() = default;

CLeftoverClean::CLeftoverClean(const DpkgDatabase& database) : m_dpkg(database) {}

std::vector<LeftoverOutcome> CLeftoverClean::Delete(const std::vector<LeftoverItem>& items,
                                                    const std::set<QString>& keep) {
  m_emptied.clear();
  std::vector<LeftoverOutcome> outcomes(items.size());
  const QString root = m_dpkg.Root().isEmpty() ? QString() : QDir::cleanPath(m_dpkg.Root());
  const ProtectedFolders deny = ProtectedFolders::Now(root);

  // Read just before acting: what installed packages name now.
  InstalledFiles owned;
  const bool ownersKnown = owned.Load(m_dpkg);

  // Files and folders, deepest first.
  std::vector<size_t> paths;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].kind == 0 || items[i].kind == 1) paths.push_back(i);
  std::stable_sort(paths.begin(), paths.end(),
                   [&items](size_t a, size_t b) { return Depth(items[a].path) > Depth(items[b].path); });
  std::set<QString> listed;
  for (size_t i : paths) listed.insert(QDir::cleanPath(items[i].path));
  for (size_t i : paths) {
    outcomes[i] = ownersKnown
                      ? DeletePath(items[i], deny, owned)
                      : Outcome(LeftoverStatus::Refused, QStringLiteral("the package database could not be asked"));
  }
  for (size_t i : paths)
    if (outcomes[i].status == LeftoverStatus::Deleted) RemoveEmptiedParents(items[i], deny, owned, listed, keep);

  // Configuration files before their package, then the associations, then
  // the packages.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != 2 || items[i].valueName.isEmpty()) continue;
    outcomes[i] = ownersKnown
                      ? DeleteConffile(items[i], deny, owned)
                      : Outcome(LeftoverStatus::Refused, QStringLiteral("the package database could not be asked"));
  }
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].kind == 3) outcomes[i] = DeleteAssociation(items[i]);
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].kind == 2 && items[i].valueName.isEmpty()) outcomes[i] = PurgePackage(items[i]);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind < 0 || items[i].kind > 3)
      outcomes[i] = Outcome(LeftoverStatus::Refused, QStringLiteral("unknown kind"));
    LogInfo("Deep clean: %s %s%s%s", LeftoverStatusText(outcomes[i].status), items[i].text.toUtf8().constData(),
            outcomes[i].reason.isEmpty() ? "" : ": ", outcomes[i].reason.toUtf8().constData());
  }
  return outcomes;
}

LeftoverOutcome CLeftoverClean::DeletePath(const LeftoverItem& item, const ProtectedFolders& deny,
                                           const InstalledFiles& owned) {
  const QString path = QDir::cleanPath(item.path);
  const QString root = QDir::cleanPath(item.root);
  const QString anchor = QDir::cleanPath(item.anchor);
  QStringList parts, anchorParts;
  if (!ComponentsBelow(root, path, &parts) || !ComponentsBelow(root, anchor, &anchorParts))
    return Outcome(LeftoverStatus::Refused, QStringLiteral("not below the folder the scan walked"));
  if (path != anchor && !path.startsWith(anchor + QLatin1Char('/')))
    return Outcome(LeftoverStatus::Refused, QStringLiteral("not inside the folder named after the program"));
  if (deny.Protects(path) || deny.Protects(anchor))
    return Outcome(LeftoverStatus::Refused,
                   QStringLiteral("a folder the system or the desktop shares, a mount point, or above one"));
  if (owned.Owns(path))
    return Outcome(LeftoverStatus::Refused, QStringLiteral("an installed package names it or something in it"));

  dev_t device = 0;
  QByteArray native;
  const Fd parent = leftover::OpenParentBelow(root, path, &device, &native);
  if (!parent.valid()) return FromOpenError(errno, ParentPath(path));
  if (static_cast<quint64>(device) != item.device)
    return Outcome(LeftoverStatus::Refused, QStringLiteral("not on the file system the scan found it on"));
  struct stat st {};
  if (fstatat(parent.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FromOpenError(errno, path);
  if (static_cast<quint64>(st.st_dev) != item.device || static_cast<quint64>(st.st_ino) != item.inode ||
      static_cast<quint32>(st.st_mode & S_IFMT) != item.type)
    return Outcome(LeftoverStatus::Refused, QStringLiteral("not what the scan found there (replaced since)"));
  const bool isDir = S_ISDIR(st.st_mode);
  if (isDir != (item.kind == 1))
    return Outcome(LeftoverStatus::Refused, QStringLiteral("no longer of the kind the scan found"));
  if (unlinkat(parent.get(), native.constData(), isDir ? AT_REMOVEDIR : 0) != 0) {
    const int error = errno;
    if (error == ENOENT) return Outcome(LeftoverStatus::Gone);
    if (error == ENOTEMPTY || error == EEXIST)
      return Outcome(LeftoverStatus::Failed, QStringLiteral("the folder holds what was not deleted"));
    return Outcome(LeftoverStatus::Failed, ErrnoText(error));
  }
  return Outcome(LeftoverStatus::Deleted, QString(), S_ISREG(st.st_mode) ? static_cast<qint64>(st.st_size) : 0);
}

void CLeftoverClean::RemoveEmptiedParents(const LeftoverItem& item, const ProtectedFolders& deny,
                                          const InstalledFiles& owned, const std::set<QString>& listed,
                                          const std::set<QString>& keep) {
  const QString root = QDir::cleanPath(item.root);
  const QString anchor = QDir::cleanPath(item.anchor);
  QString folder = ParentPath(QDir::cleanPath(item.path));
  QStringList parts;
  // Up to the anchor, never above it, never the folder walked.
  while ((folder == anchor || folder.startsWith(anchor + QLatin1Char('/'))) && ComponentsBelow(root, folder, &parts)) {
    // A listed folder is an item of its own; a kept one stays.
    if (listed.count(folder) || keep.count(folder)) return;
    if (deny.Protects(folder) || owned.Owns(folder)) return;
    dev_t device = 0;
    QByteArray native;
    const Fd parent = leftover::OpenParentBelow(root, folder, &device, &native);
    if (!parent.valid()) return;
    struct stat st {};
    if (fstatat(parent.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_dev != device)
      return;
    if (unlinkat(parent.get(), native.constData(), AT_REMOVEDIR) != 0) return;
    LogInfo("Deep clean: removed the emptied folder %s", folder.toUtf8().constData());
    m_emptied << folder;
    folder = ParentPath(folder);
  }
}

LeftoverOutcome CLeftoverClean::DeleteConffile(const LeftoverItem& item, const ProtectedFolders& deny,
                                               const InstalledFiles& owned) {
  if (geteuid() != 0) return Outcome(LeftoverStatus::Refused, QStringLiteral("Permission denied: needs root rights"));
  const QString package = item.path;
  const QString file = item.valueName;
  if (!IsPackageName(package) || !file.startsWith(QLatin1Char('/')) || QDir::cleanPath(file) != file)
    return Outcome(LeftoverStatus::Refused, QStringLiteral("not a configuration file of a package"));
  const std::vector<DpkgPackage> found = m_dpkg.Packages({package});
  if (found.empty() || found.front().name != package || found.front().state != QLatin1String("config-files"))
    return Outcome(LeftoverStatus::Refused, QStringLiteral("%1 is not in state config-files").arg(package));
  bool listed = false;
  for (const DpkgConffile& conffile : m_dpkg.Conffiles(package)) listed |= conffile.path == file;
  if (!listed) return Outcome(LeftoverStatus::Refused, QStringLiteral("dpkg no longer lists it for %1").arg(package));

  const QString host = QDir::cleanPath(m_dpkg.HostPath(file));
  if (deny.Protects(host))
    return Outcome(LeftoverStatus::Refused, QStringLiteral("a folder the system shares, or above one"));
  if (owned.Owns(host)) return Outcome(LeftoverStatus::Refused, QStringLiteral("an installed package names it"));
  const QString base = m_dpkg.Root().isEmpty() ? QStringLiteral("/") : QDir::cleanPath(m_dpkg.Root());
  QStringList parts;
  if (!ComponentsBelow(base, host, &parts))
    return Outcome(LeftoverStatus::Refused, QStringLiteral("not below the package root"));
  dev_t device = 0;
  QByteArray native;
  const Fd parent = leftover::OpenParentBelow(base, host, &device, &native);
  if (!parent.valid()) return FromOpenError(errno, ParentPath(host));
  struct stat st {};
  if (fstatat(parent.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FromOpenError(errno, host);
  if (S_ISDIR(st.st_mode)) return Outcome(LeftoverStatus::Refused, QStringLiteral("a folder, not a file"));
  if (unlinkat(parent.get(), native.constData(), 0) != 0) return FromOpenError(errno, host);
  return Outcome(LeftoverStatus::Deleted, QString(), S_ISREG(st.st_mode) ? static_cast<qint64>(st.st_size) : 0);
}

bool CLeftoverClean::RemoveAssociation(const QByteArray& text, const QString& valueName, QByteArray* out) {
  // "[Group] type=id"
  const int close = valueName.indexOf(QLatin1String("] "));
  const int eq = valueName.indexOf(QLatin1Char('='), close + 2);
  if (!valueName.startsWith(QLatin1Char('[')) || close < 1 || eq < 0) return false;
  const QString group = valueName.mid(1, close - 1);
  const QString type = valueName.mid(close + 2, eq - close - 2);
  const QString id = valueName.mid(eq + 1);
  if (type.isEmpty() || id.isEmpty()) return false;

  out->clear();
  bool removed = false;
  bool inGroup = false;
  const QList<QByteArray> lines = text.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    QByteArray line = lines[i];
    const bool last = i + 1 == lines.size();
    const QString trimmed = QString::fromUtf8(line).trimmed();
    // Bytes that are no text read as the same replacement character
    // whatever they were: such a line names nothing and stays as it is.
    const bool isText = QString::fromUtf8(line).toUtf8() == line;
    bool drop = false;
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
      inGroup = isText && trimmed.mid(1, trimmed.size() - 2) == group;
    } else if (inGroup && isText && !trimmed.startsWith(QLatin1Char('#'))) {
      const int at = line.indexOf('=');
      if (at > 0 && QString::fromUtf8(line.left(at)).trimmed() == type) {
        QByteArray value = line.mid(at + 1);
        const bool cr = value.endsWith('\r');
        if (cr) value.chop(1);
        QList<QByteArray> ids = value.split(';');
        const int before = ids.size();
        for (int k = ids.size() - 1; k >= 0; --k)
          if (QString::fromUtf8(ids[k]).trimmed() == id) ids.removeAt(k);
        if (ids.size() != before) {
          removed = true;
          bool anyLeft = false;
          for (const QByteArray& left : ids) anyLeft |= !left.trimmed().isEmpty();
          if (!anyLeft) {
            drop = true;
          } else {
            line = line.left(at + 1) + ids.join(';') + (cr ? QByteArray("\r") : QByteArray());
          }
        }
      }
    }
    if (drop) continue;
    *out += line;
    if (!last) *out += '\n';
  }
  return removed;
}

LeftoverOutcome CLeftoverClean::DeleteAssociation(const LeftoverItem& item) {
  const QString file = QDir::cleanPath(item.path);
  const QString folder = ParentPath(file);
  const QString name = file.mid(folder == QLatin1String("/") ? 1 : folder.size() + 1);
  const DesktopUser user = DesktopUser::Find();
  const bool configList = folder == user.ConfigHome() && name.endsWith(QLatin1String("mimeapps.list"));
  const bool applicationsList = (folder == QDir::cleanPath(user.DataHome() + QStringLiteral("/applications")) ||
                                 folder == QDir::cleanPath(user.home + QStringLiteral("/.local/share/applications"))) &&
                                name == QLatin1String("mimeapps.list");
  if (!item.path.startsWith(QLatin1Char('/')) || !IsComponentName(name) || (!configList && !applicationsList))
    return Outcome(LeftoverStatus::Refused, QStringLiteral("not a mimeapps.list of the desktop user"));

  const Fd dir = leftover::OpenFolder(folder);
  if (!dir.valid()) return FromOpenError(errno, folder);
  const QByteArray native = QFile::encodeName(name);
  const Fd in(openat(dir.get(), native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) {
    if (errno == ELOOP) return Outcome(LeftoverStatus::Refused, QStringLiteral("a symbolic link"));
    return FromOpenError(errno, file);
  }
  struct stat st {};
  if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxListBytes)
    return Outcome(LeftoverStatus::Refused, QStringLiteral("not a small regular file"));
  QByteArray text;
  text.resize(static_cast<int>(st.st_size));
  qint64 got = 0;
  while (got < text.size()) {
    const ssize_t n = read(in.get(), text.data() + got, static_cast<size_t>(text.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  if (got != text.size()) return Outcome(LeftoverStatus::Failed, QStringLiteral("the file could not be read"));
  QByteArray rewritten;
  if (!RemoveAssociation(text, item.valueName, &rewritten)) return Outcome(LeftoverStatus::Gone);

  // Beside the file, owned as the file is, then renamed over it.
  static std::atomic<int> serial{0};
  const QByteArray temp =
      "." + native + ".vantorel-" + QByteArray::number(getpid()) + "-" + QByteArray::number(serial.fetch_add(1));
  const Fd out(openat(dir.get(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid())
    return Outcome(LeftoverStatus::Failed, QStringLiteral("cannot write beside it: ") + ErrnoText(errno));
  auto fail = [&](const QString& why) {
    unlinkat(dir.get(), temp.constData(), 0);
    return Outcome(LeftoverStatus::Failed, why);
  };
  if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(out.get(), st.st_uid, st.st_gid) != 0)
    return fail(QStringLiteral("cannot give the new file its owner: ") + ErrnoText(errno));
  if (fchmod(out.get(), st.st_mode & 07777) != 0)
    return fail(QStringLiteral("cannot set its mode: ") + ErrnoText(errno));
  if (!WriteAll(out.get(), rewritten) || fsync(out.get()) != 0)
    return fail(QStringLiteral("cannot write: ") + ErrnoText(errno));
  struct stat now {};
  if (fstatat(dir.get(), native.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != st.st_ino ||
      now.st_dev != st.st_dev)
    return fail(QStringLiteral("the file changed while it was rewritten"));
  if (renameat(dir.get(), temp.constData(), dir.get(), native.constData()) != 0)
    return fail(QStringLiteral("cannot replace it: ") + ErrnoText(errno));
  fsync(dir.get());
  return Outcome(LeftoverStatus::Deleted);
}

QString CLeftoverClean::PurgeBlock(const QString& package) const {
  if (!IsPackageName(package)) return QStringLiteral("not a package name");
  const QString base = m_dpkg.Root().isEmpty() ? QStringLiteral("/") : QDir::cleanPath(m_dpkg.Root());
  // dpkg --purge deletes each configuration file (following a link in its
  // path, or the file itself, wherever it leads) with the backups beside
  // it, and the folders that empty. So each must be gone already, its
  // folder reached without a link on the way: the deep clean deleted it as
  // one of its items, or there was none. A file still there was kept by
  // the user or refused, and dpkg would delete it all the same.
  for (const DpkgConffile& conffile : m_dpkg.Conffiles(package)) {
    const QString host = QDir::cleanPath(m_dpkg.HostPath(conffile.path));
    QStringList parts;
    if (!conffile.path.startsWith(QLatin1Char('/')) || !ComponentsBelow(base, host, &parts))
      return QStringLiteral("its configuration file %1 lies outside the package root").arg(conffile.path);
    dev_t device = 0;
    QByteArray native;
    const Fd parent = leftover::OpenParentBelow(base, host, &device, &native);
    if (!parent.valid()) {
      if (errno == ENOENT) continue;  // its folder is gone: nothing of it is left
      const LeftoverOutcome why = FromOpenError(errno, ParentPath(host));
      return QStringLiteral("its configuration file %1: %2").arg(conffile.path, why.reason);
    }
    struct stat st {};
    if (fstatat(parent.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return QStringLiteral("its configuration file %1 is still there (kept, refused or not deleted)")
          .arg(conffile.path);
    if (errno != ENOENT)
      return QStringLiteral("its configuration file %1 cannot be checked: %2").arg(conffile.path, ErrnoText(errno));
  }
  return QString();
}

LeftoverOutcome CLeftoverClean::PurgePackage(const LeftoverItem& item) {
  // A package in another state is refused by the purge itself, for that.
  const std::vector<DpkgPackage> found =
      IsPackageName(item.path) ? m_dpkg.Packages({item.path}) : std::vector<DpkgPackage>();
  const bool removed =
      !found.empty() && found.front().name == item.path && found.front().state == QLatin1String("config-files");
  const QString block = removed ? PurgeBlock(item.path) : QString();
  if (!block.isEmpty())
    return Outcome(LeftoverStatus::Refused,
                   QStringLiteral("not purged, %1; the package stays in state config-files").arg(block));
  const UninstallOutcome purge = CUninstallRun(m_dpkg).Purge(item.path);
  switch (purge.status) {
    case UninstallStatus::Removed:
      return Outcome(LeftoverStatus::Deleted);
    case UninstallStatus::Refused:
      return Outcome(LeftoverStatus::Refused, purge.reason);
    default:
      return Outcome(LeftoverStatus::Failed, purge.reason);
  }
}

LeftoverOutcome CLeftoverClean::DeleteStoreFolder(const StoreLeftover& folder) {
  const QString path = QDir::cleanPath(folder.keyPath);
  const DesktopUser user = DesktopUser::Find();
  const QString home = QDir::cleanPath(user.home);
  const QString apps = home + QStringLiteral("/.var/app");
  const QString id = path.mid(apps.size() + 1);
  if (!folder.keyPath.startsWith(QLatin1Char('/')) || ParentPath(path) != apps || !IsComponentName(id) ||
      id.startsWith(QLatin1Char('.')))
    return Outcome(LeftoverStatus::Refused, QStringLiteral("not a store app's data folder"));
  for (const FlatpakInstallation& installation : FlatpakInstallations())
    if (!FlatpakDeployment(installation, id).isEmpty())
      return Outcome(LeftoverStatus::Refused, QStringLiteral("%1 is still installed").arg(id));
  if (ProtectedFolders::Now(QString()).Protects(path))
    return Outcome(LeftoverStatus::Refused, QStringLiteral("a folder the desktop shares, or above one"));
  dev_t device = 0;
  QByteArray native;
  const Fd parent = leftover::OpenParentBelow(home, path, &device, &native);
  if (!parent.valid()) return FromOpenError(errno, apps);
  struct stat st {};
  if (fstatat(parent.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FromOpenError(errno, path);
  if (!S_ISDIR(st.st_mode)) return Outcome(LeftoverStatus::Refused, QStringLiteral("a symbolic link or no folder"));
  qint64 bytes = 0;
  QString error;
  const bool ok = RemoveTree(parent.get(), native.toStdString(), device, 0, &bytes, &error);
  LogInfo("Deep clean: %s %s%s%s", ok ? "deleted" : "failed", path.toUtf8().constData(), ok ? "" : ": ",
          error.toUtf8().constData());
  return ok ? Outcome(LeftoverStatus::Deleted, QString(), bytes) : Outcome(LeftoverStatus::Failed, error, bytes);
}
