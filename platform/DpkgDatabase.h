// The Debian package database, read through dpkg-query. With a package root
// (VANTOREL_DPKG_ROOT=DIR) every query runs with --root=DIR and the files
// the packages name are looked up below DIR.
//
// A package root is a test's sandbox: it must resolve to an existing folder
// other than "/". A root that does not (unset counts as the system's own)
// leaves the database unusable: nothing is asked, every query answers
// nothing, and whoever would act on it refuses with Problem().
#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <string>
#include <vector>

struct DpkgPackage {
  QString name;  // as dpkg names it (with ":arch" where it must)
  QString version;
  QString maintainer;  // "Name <address>"
  qint64 installedSizeKb = 0;
  bool essential = false;
  bool protectedPackage = false;
  QString priority;
  QString state;  // "installed", "config-files", ...
  QString want;   // the selection: "install", "deinstall", "purge", "hold"
};

// True for a state in which a package's files are on the machine as its
// own (any state but config-files and not-installed).
bool IsOnMachineState(const QString& state);
// Why a package must never be removed (Essential, Protected or of Priority
// required); empty for any other package.
QString RemovalBlock(const DpkgPackage& package);
// A name dpkg takes as a package name (with an optional ":arch"); never one
// that could pass for an option.
bool IsPackageName(const QString& name);

// Why dpkg must not act on `path`, a path a package's file list, its
// configuration files or a diversion names, under the package root `root`
// ("" for the system's own): it is not absolute and clean (not "/", an
// empty, "." or ".." component), or a link among its folders leads out of
// the root. dpkg would delete what it names wherever that is. Empty when
// dpkg may take it; "/." (the root itself, as every list names it) is one.
QString ListedPathProblem(const QString& root, const QString& path);

struct DpkgConffile {
  QString path;  // as the package names it
  QString md5;
};

// The package root VANTOREL_DPKG_ROOT names: `set` when the variable is set
// (not empty), `path` the folder it resolves to (links and dots resolved),
// `problem` why it is no package root (empty when it is one).
struct PackageRootSetting {
  bool set = false;
  QString path;
  QString problem;
};
PackageRootSetting PackageRootFromEnvironment();
// The same check for a root given by the caller: "" is the system's own.
PackageRootSetting CheckPackageRoot(const QString& root);

class DpkgDatabase {
 public:
  // The package root of VANTOREL_DPKG_ROOT; the system's own when unset.
  DpkgDatabase();
  // The package root `root` ("" for the system's own).
  explicit DpkgDatabase(const QString& root);

  // The package root, resolved; "" for the system's own.
  const QString& Root() const { return m_root; }
  // False when the package root is no folder, or resolves to "/".
  bool Usable() const { return m_problem.isEmpty(); }
  // Why it is not usable ("" when it is).
  const QString& Problem() const { return m_problem; }
  // Where a path that a package names lies here.
  QString HostPath(const QString& packagePath) const { return m_root + packagePath; }
  // The database folder (dpkg's admindir) on this machine.
  QString AdminFolder() const { return m_root + QStringLiteral("/var/lib/dpkg"); }
  // The log dpkg writes under a package root (inside it); "" for the
  // system's own, whose dpkg keeps its usual log.
  QString LogFile() const;

  // Every package the database knows, in its order; `names` limits it.
  std::vector<DpkgPackage> Packages(const QStringList& names = QStringList()) const;
  // The packages that name each path (paths nobody names are absent).
  std::map<QString, QStringList> Owners(const QStringList& paths) const;
  // The file list of each package, in the order given.
  std::vector<QStringList> FileLists(const QStringList& packages) const;
  std::vector<DpkgConffile> Conffiles(const QString& package) const;
  // Why dpkg must not remove or purge `package`: the first path its file
  // list, its configuration files or a diversion of one of its files names
  // that ListedPathProblem refuses, named with the reason; also when they
  // cannot be read. Empty when dpkg may act on every one.
  QString UnsafeListedPath(const QString& package) const;
  // Every path named by a package that holds its files (any state but
  // config-files and not-installed), as the packages name it (with "/."
  // as "/"), and both paths of every diversion; false when the database
  // could not be read.
  bool NamedPaths(std::vector<std::string>* paths) const;

  // The name part of a Maintainer field ("Jane Doe <jd@example.org>" ->
  // "Jane Doe").
  static QString MaintainerName(const QString& maintainer);

 private:
  // Standard output of dpkg-query with these arguments (after --root);
  // standard error is dropped. `exitCode`, when given, receives its exit
  // code (-1 when it did not run to its end).
  QByteArray Query(const QStringList& args, int* exitCode = nullptr) const;

  QString m_root;
  QString m_problem;
};
