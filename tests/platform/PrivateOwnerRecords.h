// Owner records in a world of their own: a child process that records and
// ends (a gone owner), and scenarios run in a mount namespace with an empty
// /run/vantorel, so that no other process's release takes their records.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace testutil {

// Runs `record` in a child process that ends at once; its pid, or -1. Left
// unreaped for the caller; an ended child is a gone owner all the same.
inline pid_t RecordInEndedChild(const std::function<void()>& record) {
  const pid_t child = fork();
  if (child == 0) {
    record();
    _exit(0);
  }
  siginfo_t ended{};
  return child > 0 && waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) == 0 ? child : -1;
}

// Runs `scenario` in a child process with a mount namespace of its own and
// an empty /run/vantorel there: its records, lock and releases are its own.
// Every program start releases what gone owners left, so beside a parallel
// test run another process would take the ended children's records (and the
// scenario's release theirs). Gives what the scenario found wrong ("" when
// nothing), or says with "skip:" why no namespace could be made.
inline std::string InPrivateRecords(const std::function<std::string()>& scenario) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    close(out[0]);
    std::string said;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      said = "skip:no private mount namespace (" + std::string(strerror(errno)) + ")";
    } else {
      mkdir("/run/vantorel", 0755);
      said = mount("tmpfs", "/run/vantorel", "tmpfs", 0, "mode=0755") == 0
                 ? scenario()
                 : "skip:no tmpfs over /run/vantorel (" + std::string(strerror(errno)) + ")";
    }
    for (size_t at = 0; at < said.size();) {
      const ssize_t n = write(out[1], said.data() + at, said.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(out[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the scenario's process ended abnormally: " + said;
  return said;
}

// Expects `scenario` to find nothing wrong in a namespace of its own;
// skipped without root or where no namespace can be made.
inline void ExpectWithPrivateRecords(const std::function<std::string()>& scenario) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (the records live under /run/vantorel)";
  const std::string wrong = InPrivateRecords(scenario);
  if (wrong.rfind("skip:", 0) == 0) GTEST_SKIP() << wrong.substr(5);
  EXPECT_EQ(wrong, "");
}

}  // namespace testutil
