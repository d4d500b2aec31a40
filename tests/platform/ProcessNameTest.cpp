// The name a process is shown by: whole, though the kernel keeps only the
// first 15 characters of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/ProcessControl.h"
#include "tests/support/TestUtil.h"

namespace {

// Starts argv in a process group of its own and waits until the kernel
// names it `comm` (its exec done); ends the group when it goes, so that no
// child of a script outlives the test holding its output open.
class Started {
 public:
  Started(std::vector<std::string> argv, const std::string& comm) {
    m_pid = fork();
    if (m_pid == 0) {
      setpgid(0, 0);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    setpgid(m_pid, m_pid);  // whichever of the two comes first
    for (int i = 0; i < 200 && testutil::ReadFile("/proc/" + std::to_string(m_pid) + "/comm") != comm + "\n"; ++i)
      usleep(10 * 1000);
  }
  ~Started() {
    kill(-m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

TEST(ProcessName, IsTheWholeNameWhereTheKernelCutsIt) {
  testutil::TempDir dir("procname");
  const std::string sleeper = testutil::Run({"sh", "-c", "command -v sleep"}).output;
  const std::string sleep = sleeper.substr(0, sleeper.find('\n'));
  const std::string program = dir.file("holder-process-of-the-test");
  testutil::WriteFile(program, testutil::ReadFile(sleep));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const std::string script = dir.file("a-script-with-a-long-name");
  testutil::WriteFile(script, "#!/bin/sh\nsleep 30\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  const struct {
    std::vector<std::string> argv;
    const char* comm;  // the kernel's name
    const char* name;  // the name shown
  } cases[] = {
      {{sleep, "30"}, "sleep", "sleep"},
      {{program, "30"}, "holder-process-", "holder-process-of-the-test"},
      // A script: its own name, not its interpreter's.
      {{script}, "a-script-with-a", "a-script-with-a-long-name"},
      // A command line rewritten into other words: the kernel's name.
      {{"/bin/bash", "-c", "exec -a 'worker: busy/now' " + sleep + " 30"}, "sleep", "sleep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started process(c.argv, c.comm);
    EXPECT_EQ(platform::ProcessName(process.Pid()), c.name);
  }
  EXPECT_EQ(platform::ProcessName(getpid()), "platform_tests");
}

}  // namespace
