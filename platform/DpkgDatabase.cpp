#include "platform/DpkgDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <cstdlib>
#include <cstring>

#include "libs/runlog/RunLog.h"

namespace {

// dpkg-query reads patterns with these as wildcards; such paths are left out
// rather than matched loosely.
bool IsLiteralPath(const QString& path) {
  return path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1Char('*')) && !path.contains(QLatin1Char('?')) &&
         !path.contains(QLatin1Char('[')) && !path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char('\n'));
}

}  // namespace

PackageRootSetting CheckPackageRoot(const QString& root) {
  PackageRootSetting setting;
  if (root.isEmpty()) return setting;
  setting.set = true;
  const QFileInfo info(root);
  // Links and dots resolved: "/.", "//" and a link to "/" are all "/".
  setting.path = info.canonicalFilePath();
  if (setting.path.isEmpty() || !info.isDir())
    setting.problem = QStringLiteral("the package root %1 is no folder").arg(root);
  else if (setting.path == QLatin1String("/"))
    setting.problem = QStringLiteral("the package root %1 is the machine's own root").arg(root);
  return setting;
}

PackageRootSetting PackageRootFromEnvironment() {
  const char* root = getenv("VANTOREL_DPKG_ROOT");
  if (!root || !*root) return PackageRootSetting();
  return CheckPackageRoot(QFile::decodeName(root));
}

namespace {

// Takes a checked root: its folder, or nothing with the problem kept.
void TakeRoot(const PackageRootSetting& setting, QString* root, QString* problem) {
  *problem = setting.problem;
  *root = setting.problem.isEmpty() ? setting.path : QString();
  if (!problem->isEmpty()) LogError("Package database: %s", problem->toUtf8().constData());
}

}  // namespace

DpkgDatabase::DpkgDatabase() {
  TakeRoot(PackageRootFromEnvironment(), &m_root, &m_problem);
}

DpkgDatabase::DpkgDatabase(const QString& root) {
  TakeRoot(CheckPackageRoot(root), &m_root, &m_problem);
}

QString DpkgDatabase::LogFile() const {
  return m_root.isEmpty() ? QString() : m_root + QStringLiteral("/var/log/dpkg.log");
}

bool IsOnMachineState(const QString& state) {
  return !state.isEmpty() && state != QLatin1String("config-files") && state != QLatin1String("not-installed");
}

QByteArray DpkgDatabase::Query(const QStringList& args, int* exitCode) const {
  if (exitCode) *exitCode = -1;
  if (!Usable()) return QByteArray();
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.setStandardErrorFile(QProcess::nullDevice());
  process.setStandardInputFile(QProcess::nullDevice());
  QStringList all;
  if (!m_root.isEmpty()) all << QStringLiteral("--root=") + m_root;
  all << args;
  process.start(QStringLiteral("dpkg-query"), all);
  if (!process.waitForStarted(-1)) {
    LogError("cannot start dpkg-query: %s", process.errorString().toUtf8().constData());
    return QByteArray();
  }
  QByteArray out;
  while (process.waitForReadyRead(-1)) out += process.readAllStandardOutput();
  process.waitForFinished(-1);
  out += process.readAllStandardOutput();
  if (exitCode && process.exitStatus() == QProcess::NormalExit) *exitCode = process.exitCode();
  return out;
}

std::vector<DpkgPackage> DpkgDatabase::Packages(const QStringList& names) const {
  static const QString format = QStringLiteral(
      "${binary:Package}\t${Version}\t${Installed-Size}\t${Essential}\t${Priority}\t${Protected}\t"
      "${db:Status-Status}\t${db:Status-Want}\t${Maintainer}\n");
  std::vector<DpkgPackage> packages;
  const QByteArray out = Query(QStringList{QStringLiteral("-W"), QStringLiteral("-f=") + format} + names);
  for (const QByteArray& line : out.split('\n')) {
    const QList<QByteArray> f = line.split('\t');
    if (f.size() < 9 || f[0].isEmpty()) continue;
    DpkgPackage p;
    p.name = QString::fromUtf8(f[0]);
    p.version = QString::fromUtf8(f[1]);
    p.installedSizeKb = f[2].trimmed().toLongLong();
    p.essential = f[3].trimmed() == "yes";
    p.priority = QString::fromUtf8(f[4].trimmed());
    p.protectedPackage = f[5].trimmed() == "yes";
    p.state = QString::fromUtf8(f[6].trimmed());
    p.want = QString::fromUtf8(f[7].trimmed());
    QByteArray maintainer = f[8];
    for (int i = 9; i < f.size(); ++i) maintainer += '\t' + f[i];
    p.maintainer = QString::fromUtf8(maintainer);
    packages.push_back(p);
  }
  return packages;
}

// "pkg1, pkg2: /path" lines of dpkg-query -S into `owners`.
static void ReadOwnerLines(const QByteArray& out, std::map<QString, QStringList>* owners) {
  for (const QByteArray& raw : out.split('\n')) {
    // "pkg1, pkg2: /path"; diversion notes are not owners.
    const QString line = QString::fromUtf8(raw);
    if (line.startsWith(QLatin1String("diversion ")) || line.startsWith(QLatin1String("local diversion"))) continue;
    const int colon = line.indexOf(QLatin1String(": /"));
    if (colon <= 0) continue;
    const QString path = line.mid(colon + 2);
    QStringList& list = (*owners)[path];
    for (const QString& name : line.left(colon).split(QLatin1Char(','), Qt::SkipEmptyParts))
      if (!name.trimmed().isEmpty() && !list.contains(name.trimmed())) list << name.trimmed();
  }
}

std::map<QString, QStringList> DpkgDatabase::Owners(const QStringList& paths) const {
  std::map<QString, QStringList> owners;
  QStringList literal;
  for (const QString& path : paths)
    if (IsLiteralPath(path)) literal << path;
  if (literal.isEmpty()) return owners;
  ReadOwnerLines(Query(QStringList{QStringLiteral("-S")} + literal), &owners);
  return owners;
}

std::vector<QStringList> DpkgDatabase::FileLists(const QStringList& packages) const {
  std::vector<QStringList> lists;
  if (packages.isEmpty()) return lists;
  auto paths = [](const QByteArray& out, std::vector<QStringList>* into) {
    into->emplace_back();
    for (const QByteArray& raw : out.split('\n')) {
      if (raw.isEmpty() && !into->back().isEmpty()) into->emplace_back();
      if (raw.startsWith('/')) into->back() << QString::fromUtf8(raw);
    }
    if (into->size() > 1 && into->back().isEmpty()) into->pop_back();
  };
  // The lists come in the order asked, one blank line between two.
  paths(Query(QStringList{QStringLiteral("-L")} + packages), &lists);
  if (lists.size() == static_cast<size_t>(packages.size())) return lists;
  // A package that names no file has no list at all: ask one at a time.
  lists.clear();
  for (const QString& package : packages) {
    std::vector<QStringList> one;
    paths(Query({QStringLiteral("-L"), package}), &one);
    lists.push_back(one.front());
  }
  return lists;
}

bool DpkgDatabase::NamedPaths(std::vector<std::string>* paths) const {
  paths->clear();
  int exitCode = -1;
  const QByteArray out = Query(
      {QStringLiteral("-W"), QStringLiteral("-f=${binary:Package}\t${db:Status-Status}\n${db-fsys:Files}")}, &exitCode);
  if (exitCode != 0) return false;
  // A package's line, then one line per path it names, each with a
  // leading space. Read in place: a desktop system's lists hold a few
  // hundred thousand paths.
  bool holds = false;
  const char* const end = out.constData() + out.size();
  for (const char* line = out.constData(); line < end;) {
    const char* stop = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    if (!stop) stop = end;
    const size_t length = static_cast<size_t>(stop - line);
    if (length > 0 && line[0] == ' ') {
      if (holds && length == 3 && line[1] == '/' && line[2] == '.')
        paths->push_back("/");
      else if (holds && length > 1 && line[1] == '/')
        paths->emplace_back(line + 1, length - 1);
    } else if (length > 0) {
      const QByteArray text = QByteArray::fromRawData(line, static_cast<int>(length));
      const int tab = text.indexOf('\t');
      holds = tab > 0 && IsOnMachineState(QString::fromUtf8(text.mid(tab + 1).trimmed()));
    }
    line = stop + 1;
  }
  // Diversions: three lines each (the path diverted, where it went, the
  // package that diverts it); both paths are named.
  QFile diversions(AdminFolder() + QStringLiteral("/diversions"));
  if (diversions.open(QIODevice::ReadOnly)) {
    const QList<QByteArray> lines = diversions.readAll().split('\n');
    for (int i = 0; i + 1 < lines.size(); i += 3)
      for (const QByteArray& path : {lines[i], lines[i + 1]})
        if (path.startsWith('/')) paths->push_back(path.toStdString());
  } else if (diversions.exists()) {
    LogError("Package database: cannot read %s", diversions.fileName().toUtf8().constData());
    return false;
  }
  return true;
}

// The configuration files of dpkg-query's ${Conffiles}: " PATH MD5" a line,
// with an optional trailing "obsolete" or "remove-on-upgrade".
static std::vector<DpkgConffile> ConffileLines(const QByteArray& out) {
  std::vector<DpkgConffile> files;
  for (const QByteArray& raw : out.split('\n')) {
    QList<QByteArray> fields = raw.trimmed().split(' ');
    while (fields.size() > 2 && (fields.back() == "obsolete" || fields.back() == "remove-on-upgrade"))
      fields.removeLast();
    if (fields.size() < 2) continue;
    const QByteArray md5 = fields.takeLast();
    files.push_back({QString::fromUtf8(fields.join(' ')), QString::fromUtf8(md5)});
  }
  return files;
}

std::vector<DpkgConffile> DpkgDatabase::Conffiles(const QString& package) const {
  std::vector<DpkgConffile> files;
  for (const DpkgConffile& file :
       ConffileLines(Query({QStringLiteral("-W"), QStringLiteral("-f=${Conffiles}\n"), package})))
    if (file.path.startsWith(QLatin1Char('/'))) files.push_back(file);
  return files;
}

QString ListedPathProblem(const QString& root, const QString& path) {
  if (path == QLatin1String("/.")) return QString();
  if (!path.startsWith(QLatin1Char('/'))) return QStringLiteral("it is no absolute path");
  const QStringList names = path.mid(1).split(QLatin1Char('/'));
  for (const QString& name : names) {
    if (name.isEmpty()) return QStringLiteral("it holds an empty component");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
      return QStringLiteral("it holds a '%1' component").arg(name);
  }
  if (root.isEmpty()) return QString();
  // The folders on the way as the kernel reaches them: the deepest one that
  // is there, its links resolved, must lie in the root (a link that leads
  // nowhere reaches nothing).
  const QString base = QDir::cleanPath(root);
  QString folder = base + QLatin1Char('/') + QStringList(names.mid(0, names.size() - 1)).join(QLatin1Char('/'));
  while (folder.size() > base.size()) {
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    if (!resolved.isEmpty()) {
      if (resolved == base || resolved.startsWith(base + QLatin1Char('/'))) return QString();
      return QStringLiteral("its folder %1 leads out of the package root to %2").arg(folder.mid(base.size()), resolved);
    }
    folder = QFileInfo(folder).path();
  }
  return QString();
}

QString DpkgDatabase::UnsafeListedPath(const QString& package) const {
  if (!Usable()) return m_problem;
  int exitCode = -1;
  const QByteArray files = Query({QStringLiteral("-W"), QStringLiteral("-f=${db-fsys:Files}"), package}, &exitCode);
  if (exitCode != 0) return QStringLiteral("its file list cannot be read");
  // One path a line, each with a leading space.
  QStringList listed;
  for (const QByteArray& line : files.split('\n'))
    if (line.startsWith(' ')) listed << QString::fromUtf8(line.mid(1));
  for (const QString& path : listed) {
    const QString why = ListedPathProblem(m_root, path);
    if (!why.isEmpty()) return QStringLiteral("its file list names %1: %2").arg(path, why);
  }
  const QByteArray conffiles = Query({QStringLiteral("-W"), QStringLiteral("-f=${Conffiles}\n"), package}, &exitCode);
  if (exitCode != 0) return QStringLiteral("its configuration files cannot be read");
  for (const DpkgConffile& file : ConffileLines(conffiles)) {
    const QString why = ListedPathProblem(m_root, file.path);
    if (!why.isEmpty()) return QStringLiteral("its configuration file %1: %2").arg(file.path, why);
  }
  // A file of the package that another diverts is removed where the
  // diversion leads. Three lines each: the path, where it went, who diverts.
  QFile diversions(AdminFolder() + QStringLiteral("/diversions"));
  if (!diversions.open(QIODevice::ReadOnly)) {
    if (diversions.exists()) return QStringLiteral("the diversions cannot be read");
    return QString();
  }
  const QList<QByteArray> lines = diversions.readAll().split('\n');
  for (int i = 0; i + 1 < lines.size(); i += 3) {
    const QString from = QString::fromUtf8(lines[i]), to = QString::fromUtf8(lines[i + 1]);
    if (!listed.contains(from)) continue;
    for (const QString& path : {from, to}) {
      const QString why = ListedPathProblem(m_root, path);
      if (!why.isEmpty()) return QStringLiteral("the diversion of %1 names %2: %3").arg(from, path, why);
    }
  }
  return QString();
}

QString RemovalBlock(const DpkgPackage& package) {
  if (package.essential) return QStringLiteral("an essential package of the system");
  if (package.protectedPackage) return QStringLiteral("a protected package of the system");
  if (package.priority == QLatin1String("required")) return QStringLiteral("a package the system requires");
  return QString();
}

bool IsPackageName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9+.-]+(:[a-z0-9][a-z0-9-]*)?$"));
  return name.size() <= 255 && pattern.match(name).hasMatch();
}

QString DpkgDatabase::MaintainerName(const QString& maintainer) {
  const int lt = maintainer.indexOf(QLatin1Char('<'));
  return (lt < 0 ? maintainer : maintainer.left(lt)).trimmed();
}
