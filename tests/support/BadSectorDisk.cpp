#include "tests/support/BadSectorDisk.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace testutil {

namespace {

// The largest request the loop device over the served file sends: no more
// than one FUSE write takes (the kernel's smallest maximum).
constexpr int kLargestRequestKib = 128;

std::string ServerPath() { return BuildDir() + "/bin/badsectors"; }

// Writes `value` to the sysfs file `path`.
bool WriteSysValue(const std::string& path, const std::string& value) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  close(fd);
  return ok;
}

// Waits up to `ms` for `pid` to end; true once it has been reaped.
bool Reap(pid_t pid, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool IsMountPoint(const std::string& path) {
  struct stat self, parent;
  if (stat(path.c_str(), &self) != 0 || stat((path + "/..").c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev;
}

}  // namespace

std::string BadSectorDisk::Unavailable(int loopSectorSize) {
  if (!IsRoot()) return "root (mounts and loop devices)";
  if (!HaveFuse()) return "/dev/fuse";
  if (access(ServerPath().c_str(), X_OK) != 0) return ServerPath() + " (tools/badsectors, libfuse3-dev)";
  if (loopSectorSize != 0 && access("/dev/loop-control", R_OK | W_OK) != 0) return "/dev/loop-control";
  return std::string();
}

BadSectorDisk::BadSectorDisk(const std::string& image, const std::vector<ByteRange>& bad, int loopSectorSize,
                             bool partitions)
    : BadSectorDisk(image, bad, BadSectorOptions{loopSectorSize, partitions, false, {}}) {}

BadSectorDisk::BadSectorDisk(const std::string& image, const std::vector<ByteRange>& bad,
                             const BadSectorOptions& options)
    : m_loopSectorSize(options.loopSectorSize) {
  const int loopSectorSize = options.loopSectorSize;
  m_error = Unavailable(loopSectorSize);
  if (!m_error.empty()) {
    m_error = "needs " + m_error;
    return;
  }
  m_mount = m_dir.file("mnt");
  m_file = m_mount + "/disk";
  if (mkdir(m_mount.c_str(), 0700) != 0) {
    m_error = "cannot make " + m_mount + ": " + strerror(errno);
    return;
  }
  std::vector<std::string> args{ServerPath(), "--foreground"};
  if (options.writable) args.push_back("--writable");
  for (const ByteRange& r : bad) {
    args.push_back("--bad");
    args.push_back(std::to_string(r.start) + ":" + std::to_string(r.length));
  }
  for (const ByteRange& r : options.badWrites) {
    args.push_back("--bad-write");
    args.push_back(std::to_string(r.start) + ":" + std::to_string(r.length));
  }
  args.push_back(image);
  args.push_back(m_mount);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log = m_dir.file("server.log");
  const pid_t parent = getpid();
  m_server = fork();
  if (m_server < 0) {
    m_error = std::string("fork: ") + strerror(errno);
    return;
  }
  if (m_server == 0) {
    // The server goes with the test process, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The file is there once the mount is: the folder was empty before.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  struct stat st;
  while (stat(m_file.c_str(), &st) != 0) {
    int status = 0;
    if (waitpid(m_server, &status, WNOHANG) == m_server) {
      m_server = -1;
      m_error = "badsectors ended before its file came: " + ServerLog();
      return;
    }
    if (std::chrono::steady_clock::now() >= until) {
      m_error = "badsectors served no " + m_file + " within 10 s: " + ServerLog();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (loopSectorSize != 0) {
    LoopRequest request;
    request.image = m_file;
    request.sectorSize = loopSectorSize;
    request.readOnly = !options.writable;
    request.partitions = options.partitions;
    m_loop = std::make_unique<LoopDevice>(request);
    if (!m_loop->ok()) {
      m_error = "no loop device over " + m_file + ": " + m_loop->error();
      m_loop.reset();
      return;
    }
    // The loop device completes a write the file took only part of as if
    // it took it all (it asks again only for a short read), and one of its
    // requests reaches the server as several FUSE writes when it is larger
    // than one: a writable disk's device sends no request larger than one
    // FUSE write, so that a write meeting a bad range fails whole, as a
    // disk's does.
    // The device keeps the limit after it is detached: it gets its own
    // back first.
    if (!options.writable) return;
    const std::string name = m_loop->Path().substr(m_loop->Path().rfind('/') + 1);
    const std::string limit = "/sys/block/" + name + "/queue/max_sectors_kb";
    const std::string before = ReadFile(limit);
    if (before.empty() || !WriteSysValue(limit, std::to_string(kLargestRequestKib))) {
      m_error = "cannot limit the requests of " + m_loop->Path() + " (" + limit + "): " + strerror(errno);
      return;
    }
    m_requestLimit = limit;
    m_requestLimitBefore = before;
  }
}

BadSectorDisk::~BadSectorDisk() {
  if (!m_requestLimit.empty() && !WriteSysValue(m_requestLimit, m_requestLimitBefore))
    ADD_FAILURE() << "cannot set " << m_requestLimit << " back to " << m_requestLimitBefore;
  if (m_loop) m_loop.reset();  // detached first: it holds the file open
  if (!Stop()) ADD_FAILURE() << m_error;
}

bool BadSectorDisk::Stop() {
  bool ok = true;
  if (!m_mount.empty() && IsMountPoint(m_mount)) {
    // The server ends its loop once its mount is gone.
    if (umount2(m_mount.c_str(), 0) != 0 && umount2(m_mount.c_str(), MNT_DETACH) != 0) {
      m_error = "cannot unmount " + m_mount + ": " + strerror(errno);
      ok = false;
    }
  }
  if (m_server > 0) {
    if (!Reap(m_server, 5000)) {
      kill(m_server, SIGTERM);
      if (!Reap(m_server, 2000)) {
        kill(m_server, SIGKILL);
        Reap(m_server, 2000);
      }
    }
    m_server = -1;
  }
  return ok;
}

std::string BadSectorDisk::Path() const { return m_loop ? m_loop->Path() : m_file; }

std::string BadSectorDisk::Part(int n) const { return m_loop ? m_loop->Part(n) : std::string(); }

namespace {

int64_t ReadCount(const std::string& path) {
  const std::string text = ReadFile(path);
  char* end = nullptr;
  const unsigned long long n = strtoull(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end != '\n') return -1;
  return static_cast<int64_t>(n);
}

}  // namespace

int64_t BadSectorDisk::FailedReads() const { return ReadCount(m_mount + "/failed-reads"); }

int64_t BadSectorDisk::FailedWrites() const { return ReadCount(m_mount + "/failed-writes"); }

std::string BadSectorDisk::ServerLog() const { return ReadFile(m_dir.file("server.log")); }

}  // namespace testutil
