#include "tests/support/OtherUserDir.h"

#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tests/support/TestUtil.h"

namespace testutil {

namespace {

constexpr int kNoIds = 254;   // the child could not take the user's ids
constexpr int kNoMode = 253;  // it passes through every folder, lacks `mode` on the path
constexpr int kMaxFolders = 200;

std::string ModeText(int mode) {
  std::string text;
  if (mode & R_OK) text += "read";
  if (mode & W_OK) text += std::string(text.empty() ? "" : ", ") + "write";
  if (mode & X_OK) text += std::string(text.empty() ? "" : ", ") + "search or run";
  return text.empty() ? "find" : text;
}

}  // namespace

std::string WhyUserCannotReach(uid_t user, gid_t group, const std::string& path, int mode) {
  namespace fs = std::filesystem;
  const std::string whole = fs::absolute(path).lexically_normal().string();
  // The folders a lookup of `whole` passes through, outermost first.
  std::vector<std::string> folders;
  for (fs::path p = fs::path(whole).parent_path(); !p.empty(); p = p.parent_path()) {
    folders.insert(folders.begin(), p.string());
    if (p == p.root_path()) break;
  }
  if (folders.size() > kMaxFolders) return "too deep a path: " + whole;
  const pid_t child = fork();
  if (child < 0) return std::string("fork failed: ") + strerror(errno);
  if (child == 0) {
    // Raw system calls: they change this thread alone, and the child has
    // no other.
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, group, group, group) != 0 ||
        syscall(SYS_setresuid, user, user, user) != 0)
      _exit(kNoIds);
    if (access(whole.c_str(), mode) == 0) _exit(0);
    for (size_t i = 0; i < folders.size(); ++i)
      if (access(folders[i].c_str(), X_OK) != 0) _exit(static_cast<int>(i) + 1);
    _exit(kNoMode);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return "the look as user " + std::to_string(user) + " ended abnormally";
  const int code = WEXITSTATUS(status);
  const std::string who = "user " + std::to_string(user);
  if (code == 0) return std::string();
  if (code == kNoIds) return "cannot take the ids of " + who + " (not root?)";
  if (code == kNoMode) return who + " cannot " + ModeText(mode) + " " + whole;
  return who + " cannot pass through " + folders[static_cast<size_t>(code - 1)];
}

OtherUserDir::OtherUserDir(uid_t user, gid_t group) : m_user(user), m_group(group) {
  std::string tmpl = std::string(P_tmpdir) + "/vt-user-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp under " + std::string(P_tmpdir) + " failed");
  m_path = buf.data();
  if (chmod(m_path.c_str(), 0755) != 0 || chown(m_path.c_str(), user, group) != 0)
    throw std::runtime_error("cannot hand " + m_path + " to user " + std::to_string(user));
}

OtherUserDir::~OtherUserDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string OtherUserDir::Copy(const std::string& source, const std::string& name, int mode) {
  const std::string target = file(name);
  const CommandResult copied = Run({"cp", "-a", "--", source, target});
  if (copied.exitCode != 0) {
    m_notes += "cannot copy " + source + " to " + target + ": " + copied.output + "\n";
    return std::string();
  }
  const CommandResult opened = Run({"chmod", "-R", "a+rX", "--", target});
  const std::string why = WhyUserCannotReach(m_user, m_group, target, mode);
  if (opened.exitCode != 0 || !why.empty()) {
    m_notes += "the copy " + target + " of " + source + " is out of reach: " + why + opened.output + "\n";
    return std::string();
  }
  return target;
}

std::string OtherUserDir::Reachable(const std::string& source, int mode) {
  const std::string why = WhyUserCannotReach(m_user, m_group, source, mode);
  if (why.empty()) return source;
  namespace fs = std::filesystem;
  fs::path from = fs::path(source).lexically_normal();
  if (from.filename().empty()) from = from.parent_path();
  // Under its own name, unless an earlier copy took it.
  std::string name = from.filename().string();
  for (int n = 2; fs::exists(fs::symlink_status(file(name))); ++n)
    name = from.filename().string() + "-" + std::to_string(n);
  const std::string copy = Copy(source, name, mode);
  if (!copy.empty()) m_notes += "uses a copy of " + source + " (" + why + "): " + copy + "\n";
  return copy;
}

}  // namespace testutil
