// A process that takes hold of something for a test (a mount in a mount
// namespace of its own, an exclusive open, the swap area) and lets go when
// the test releases it or ends.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"

namespace testutil {

// A process that takes hold of something (its shell script touches $READY
// once it holds it) and lets go when the test releases it or ends.
class HoldingProcess {
 public:
  HoldingProcess(const TempDir& dir, const std::string& name, std::vector<std::string> argv)
      : m_ready(dir.file(name + ".ready")), m_release(dir.file(name + ".release")) {
    m_pid = fork();
    if (m_pid == 0) {
      setenv("READY", m_ready.c_str(), 1);
      setenv("RELEASE", m_release.c_str(), 1);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    for (int i = 0; i < 300 && m_pid > 0 && access(m_ready.c_str(), F_OK) != 0; ++i) usleep(100 * 1000);
  }
  ~HoldingProcess() { Release(); }
  bool Holding() const { return m_pid > 0 && access(m_ready.c_str(), F_OK) == 0; }
  pid_t Pid() const { return m_pid; }
  void Release() {
    if (m_pid <= 0) return;
    WriteFile(m_release, "");
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  std::string m_ready, m_release;
  pid_t m_pid = -1;
};

// The first lines of a script run in a mount namespace of its own: it lets
// go first of the loop and FUSE mounts it copied, since a copy would keep
// another test's volume busy for as long as it lives.
const char kLeaveCopiedMounts[] =
    "findmnt -rn -o TARGET,SOURCE,FSTYPE | awk '$2 ~ /^\\/dev\\/loop/ || $3 ~ /^fuse/ { print $1 }' | sort -r |"
    " while read -r t; do umount -l \"$(printf '%b' \"$t\")\" 2>/dev/null; done;";

// A shell script's wait for $RELEASE.
const char kWaitForRelease[] = "while [ ! -e \"$RELEASE\" ]; do sleep 0.1; done";

}  // namespace testutil
