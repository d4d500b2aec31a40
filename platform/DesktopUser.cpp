#include "platform/DesktopUser.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <vector>

namespace {

bool FillFrom(const passwd* pw, DesktopUser* user) {
  if (!pw) return false;
  user->uid = pw->pw_uid;
  user->gid = pw->pw_gid;
  user->name = QString::fromLocal8Bit(pw->pw_name);
  user->home = QString::fromLocal8Bit(pw->pw_dir);
  return true;
}

bool LookUpName(const char* name, DesktopUser* user) {
  if (!name || !*name) return false;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwnam_r(name, &pw, buf.data(), buf.size(), &found) != 0) return false;
  return FillFrom(found, user);
}

bool LookUpUid(uid_t uid, DesktopUser* user) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0) return false;
  return FillFrom(found, user);
}

}  // namespace

DesktopUser DesktopUser::Find() {
  DesktopUser user;
  const uid_t self = geteuid();
  if (self == 0) {
    DesktopUser other;
    bool found = LookUpName(getenv("SUDO_USER"), &other);
    if (!found) {
      if (const char* pk = getenv("PKEXEC_UID"); pk && *pk) {
        char* end = nullptr;
        unsigned long uid = strtoul(pk, &end, 10);
        if (end && *end == '\0') found = LookUpUid(static_cast<uid_t>(uid), &other);
      }
    }
    if (found && other.uid != 0) {
      other.isOther = true;
      return other;
    }
  }
  if (!LookUpUid(self, &user)) {
    user.uid = self;
    user.gid = getegid();
    const char* home = getenv("HOME");
    user.home = home ? QString::fromLocal8Bit(home) : QDir::homePath();
  }
  if (const char* home = getenv("HOME"); home && *home) user.home = QString::fromLocal8Bit(home);
  return user;
}

namespace {

QString& LastFileDialogFolder() {
  static QString folder;
  return folder;
}

}  // namespace

QString FileDialogFolder() {
  const QString last = LastFileDialogFolder();
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  const QString home = DesktopUser::Find().home;
  return QFileInfo(home).isDir() ? home : QDir::rootPath();
}

void RememberFileDialogFolder(const QString& folder) {
  if (!folder.isEmpty()) LastFileDialogFolder() = QDir::cleanPath(folder);
}

namespace {

// An XDG base folder of the user: the variable's absolute path for the
// current user (another user's environment is not ours to read), else the
// default below the home.
QString BaseFolder(const DesktopUser& user, const char* variable, const char* fallback) {
  if (!user.isOther) {
    const char* xdg = getenv(variable);
    if (xdg && xdg[0] == '/') return QDir::cleanPath(QString::fromLocal8Bit(xdg));
  }
  return QDir::cleanPath(user.home + QLatin1Char('/') + QLatin1String(fallback));
}

}  // namespace

QString DesktopUser::ConfigHome() const {
  return BaseFolder(*this, "XDG_CONFIG_HOME", ".config");
}

QString DesktopUser::DataHome() const {
  return BaseFolder(*this, "XDG_DATA_HOME", ".local/share");
}

QString DesktopUser::CacheHome() const {
  return BaseFolder(*this, "XDG_CACHE_HOME", ".cache");
}

QString DesktopUser::StateHome() const {
  return BaseFolder(*this, "XDG_STATE_HOME", ".local/state");
}

QString DesktopUser::DesktopFolder() const {
  const QString fallback = QDir::cleanPath(home + QStringLiteral("/Desktop"));
  QFile dirs(ConfigHome() + QStringLiteral("/user-dirs.dirs"));
  if (!dirs.open(QIODevice::ReadOnly) || dirs.size() > 65536) return fallback;
  QString found;
  for (const QByteArray& raw : dirs.readAll().split('\n')) {
    // XDG_DESKTOP_DIR="$HOME/Desktop" (the last line that sets it counts).
    const QString line = QString::fromUtf8(raw).trimmed();
    if (!line.startsWith(QLatin1String("XDG_DESKTOP_DIR="))) continue;
    QString value = line.mid(16).trimmed();
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"'))) continue;
    value = value.mid(1, value.size() - 2);
    if (value.startsWith(QLatin1String("$HOME/")))
      found = home + value.mid(5);
    else if (value.startsWith(QLatin1Char('/')))
      found = value;
  }
  // "$HOME/" alone means the home itself, which is no desktop folder.
  if (found.isEmpty() || QDir::cleanPath(found) == QDir::cleanPath(home)) return fallback;
  return QDir::cleanPath(found);
}

void DesktopUser::Own(const QString& path) const {
  if (!isOther) return;
  const QByteArray native = QFile::encodeName(path);
  if (lchown(native.constData(), uid, gid) != 0) {
    // Left to root: the person can still read it.
  }
}
