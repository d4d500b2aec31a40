#include "InstalledFiles.h"

#include <QDir>
#include <map>

namespace {

// States in which a package's files are on the machine as its own.
bool HoldsItsFiles(const QString& state) {
  return !state.isEmpty() && state != QLatin1String("config-files") && state != QLatin1String("not-installed");
}

}  // namespace

QString InstalledFiles::PackagePath(const QString& hostPath) const {
  const QString clean = QDir::cleanPath(hostPath);
  if (m_root.isEmpty()) return clean;
  if (clean == m_root) return QStringLiteral("/");
  if (clean.startsWith(m_root + QLatin1Char('/'))) return clean.mid(m_root.size());
  return QString();
}

bool InstalledFiles::Load(const DpkgDatabase& database, const QStringList& hostPaths) {
  m_root = database.Root().isEmpty() ? QString() : QDir::cleanPath(database.Root());
  m_owned.clear();
  m_loaded = false;
  QStringList paths;
  for (const QString& host : hostPaths) {
    const QString path = PackagePath(host);
    if (!path.isEmpty() && !paths.contains(path)) paths << path;
  }
  std::map<QString, QStringList> owners;
  if (!database.OwnersAtOrBelow(paths, &owners)) return false;
  QStringList names;
  for (const auto& [path, packages] : owners)
    for (const QString& package : packages)
      if (!names.contains(package)) names << package;
  std::set<QString> installed;
  if (!names.isEmpty()) {
    // dpkg-query names a package with its architecture where it must; the
    // state query answers by the same names. A name it does not answer
    // for is taken as installed.
    std::set<QString> answered;
    for (const DpkgPackage& package : database.Packages(names)) {
      answered.insert(package.name);
      if (HoldsItsFiles(package.state)) installed.insert(package.name);
    }
    for (const QString& name : names)
      if (!answered.count(name)) installed.insert(name);
  }
  for (const auto& [path, packages] : owners) {
    bool owned = false;
    for (const QString& package : packages) owned |= installed.count(package) > 0;
    if (!owned) continue;
    // The path and every folder above it.
    QString each = QDir::cleanPath(path);
    while (m_owned.insert(each).second && each != QLatin1String("/")) {
      const int slash = each.lastIndexOf(QLatin1Char('/'));
      each = slash <= 0 ? QStringLiteral("/") : each.left(slash);
    }
  }
  m_loaded = true;
  return true;
}

bool InstalledFiles::Owns(const QString& hostPath) const {
  if (!m_loaded) return true;
  const QString path = PackagePath(hostPath);
  return !path.isEmpty() && m_owned.count(path) > 0;
}
