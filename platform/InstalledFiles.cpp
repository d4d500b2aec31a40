#include "platform/InstalledFiles.h"

#include <sys/stat.h>

#include <QFile>
#include <mutex>
#include <vector>

#include "libs/runlog/RunLog.h"

namespace {

// What tells that the database changed: the status file (rewritten and
// renamed on every change), the folder of the file lists and the
// diversions, each by identity, size and change time.
struct DatabaseState {
  std::string root;
  std::vector<long long> stamps;
  bool operator==(const DatabaseState& other) const { return root == other.root && stamps == other.stamps; }
};

bool StateOf(const DpkgDatabase& database, DatabaseState* state) {
  state->root = database.Root().toStdString();
  state->stamps.clear();
  const QString admin = database.AdminFolder();
  for (const char* name : {"/status", "/info", "/diversions"}) {
    struct stat st {};
    if (lstat(QFile::encodeName(admin + QLatin1String(name)).constData(), &st) != 0) {
      // Only the diversions may be missing.
      if (std::string(name) != "/diversions") return false;
      state->stamps.insert(state->stamps.end(), 7, -1);
      continue;
    }
    state->stamps.insert(
        state->stamps.end(),
        {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size),
         static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec),
         static_cast<long long>(st.st_ctim.tv_sec), static_cast<long long>(st.st_ctim.tv_nsec)});
  }
  return true;
}

// The set of the last load, while its database stays as it was.
std::mutex& SharedLock() {
  static std::mutex lock;
  return lock;
}
DatabaseState& SharedState() {
  static DatabaseState state;
  return state;
}
std::shared_ptr<const std::unordered_set<std::string>>& SharedSet() {
  static std::shared_ptr<const std::unordered_set<std::string>> set;
  return set;
}

// `path` and every folder above it, until one is in already.
void AddWithFolders(std::string path, std::unordered_set<std::string>* set) {
  while (set->insert(path).second && path != "/") {
    const size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
}

}  // namespace

bool InstalledFiles::Load(const DpkgDatabase& database) {
  m_named.reset();
  m_folders.clear();
  DatabaseState before;
  const bool known = StateOf(database, &before);
  {
    std::lock_guard<std::mutex> hold(SharedLock());
    if (known && SharedSet() && SharedState() == before) {
      m_named = SharedSet();
      return true;
    }
  }
  std::vector<std::string> paths;
  if (!database.NamedPaths(&paths)) {
    LogError("Installed files: the package database could not be read%s%s", database.Problem().isEmpty() ? "" : ": ",
             database.Problem().toUtf8().constData());
    return false;
  }
  const std::string root = database.Root().toStdString();
  auto named = std::make_shared<std::unordered_set<std::string>>();
  named->reserve(paths.size() * 2);
  platform::FolderCache folders;
  for (const std::string& path : paths) {
    const std::string host = platform::CleanPath(root + path);
    AddWithFolders(host, named.get());
    AddWithFolders(platform::ResolveFolderPartCached(host, &folders), named.get());
  }
  LogInfo("Installed files: %zu paths named, %zu with their folders", paths.size(), named->size());
  m_named = named;
  // Kept only when the database did not change while it was read.
  DatabaseState after;
  if (known && StateOf(database, &after) && after == before) {
    std::lock_guard<std::mutex> hold(SharedLock());
    SharedState() = after;
    SharedSet() = m_named;
  }
  return true;
}

bool InstalledFiles::Owns(const std::string& hostPath) const {
  if (!m_named) return true;
  if (hostPath.empty() || hostPath[0] != '/') return true;
  const std::string clean = platform::CleanPath(hostPath);
  return m_named->count(clean) > 0 || m_named->count(platform::ResolveFolderPartCached(clean, &m_folders)) > 0;
}

bool InstalledFiles::Owns(const QString& hostPath) const {
  return Owns(QFile::encodeName(hostPath).toStdString());
}
