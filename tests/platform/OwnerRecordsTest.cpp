// Owner records: the text of a record, damaged records, and whether the
// recorded owner is gone (a pid reused by a later process is not the owner).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/MountTable.h"
#include "platform/OwnerRecords.h"
#include "platform/ProcessControl.h"
#include "platform/VolumeMount.h"
#include "tests/platform/PrivateOwnerRecords.h"
#include "tests/support/TestUtil.h"

namespace {

using testutil::ExpectWithPrivateRecords;
using testutil::RecordInEndedChild;

TEST(OwnerRecords, TextRoundTripsAndDamagedRecordsAreRefused) {
  platform::OwnerRecord r;
  r.kind = "mount";
  r.pid = 4321;
  r.startTime = 987654;
  r.fields = {{"mountpoint", "/run/vantorel/D"}, {"image", "/tmp/a b=c.img"}, {"offset", "1048576"}};
  std::string text;
  ASSERT_TRUE(platform::FormatOwnerRecord(r, &text));
  platform::OwnerRecord back;
  ASSERT_TRUE(platform::ParseOwnerRecord(text, &back)) << text;
  EXPECT_EQ(back.kind, "mount");
  EXPECT_EQ(back.pid, 4321);
  EXPECT_EQ(back.startTime, 987654u);
  EXPECT_EQ(back.Field("image"), "/tmp/a b=c.img");
  EXPECT_EQ(back.Number("offset"), 1048576u);

  // Half a record (a writer killed mid-way), no owner, a value that would
  // add a line: never taken for a record.
  for (const std::string& bad : {text.substr(0, text.size() / 2), std::string("kind=loop\npath=/dev/loop1\nend=1\n"),
                                 std::string("kind=loop\npid=1\nstart=5\nend=1\nextra=1\n"), std::string()}) {
    platform::OwnerRecord r2;
    EXPECT_FALSE(platform::ParseOwnerRecord(bad, &r2)) << bad;
  }
  r.fields["path"] = "/tmp/x\nkind=folder";
  EXPECT_FALSE(platform::FormatOwnerRecord(r, &text));
}

TEST(OwnerRecords, OwnerGoneByPidAndStartTime) {
  const pid_t self = getpid();
  const unsigned long long start = platform::ProcessStartTime(self);
  ASSERT_NE(start, 0u);
  // A child that has exited and been reaped: its pid names no process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  const unsigned long long childStart = platform::ProcessStartTime(child);
  int status = 0;
  waitpid(child, &status, 0);
  struct Case {
    pid_t pid;
    unsigned long long start;
    bool gone;
  } cases[] = {
      {self, start, false},     // this process
      {self, start + 1, true},  // the pid now belongs to another process
      {child, childStart == 0 ? 1 : childStart, true},
      {self, 0, false},  // no start time: nothing can be judged, nothing is released
      {0, start, false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::OwnerGone(c.pid, c.start), c.gone) << c.pid << " " << c.start;
}

// A release removes the record it read, and only it: a later owner of the
// same loop device (its number taken again once the first let it go) keeps
// its record, or that owner's device would outlive a crash of its own.
TEST(OwnerRecords, RemovingARecordReadEarlierLeavesALaterOwnersRecordOfTheSameDevice) {
  ExpectWithPrivateRecords([]() -> std::string {
    platform::LoopInfo loop;
    loop.path = "/dev/vt-owner-records-test-" + std::to_string(getpid());  // no device: no release acts on it
    auto recordsOf = [&](pid_t pid) {
      std::vector<platform::OwnerRecord> out;
      for (const platform::OwnerRecord& r : platform::ReadOwnerRecords())
        if (r.kind == "loop" && r.Field("path") == loop.path && r.pid == pid) out.push_back(r);
      return out;
    };
    // The first owner: a child that records the device and ends.
    const pid_t child = RecordInEndedChild([&] { platform::RecordOwnLoop(loop); });
    if (child <= 0) return "no child";
    const std::vector<platform::OwnerRecord> first = recordsOf(child);
    waitpid(child, nullptr, 0);
    if (first.size() != 1) return "the ended child left " + std::to_string(first.size()) + " records, not 1";

    platform::RecordOwnLoop(loop);
    platform::RemoveOwnerRecord(first[0]);
    std::string wrong;
    if (!recordsOf(child).empty()) wrong += "the earlier owner's record stays; ";
    if (recordsOf(getpid()).size() != 1) wrong += "the later owner's record went with the earlier one's; ";
    platform::ForgetOwnLoop(loop.path);
    if (!recordsOf(getpid()).empty()) wrong += "the later owner's record stays after it forgot it; ";
    return wrong;
  });
}

// A release decides what a gone owner left from the records it reads once
// it holds the lock: a record another release removed meanwhile, of a
// folder a live owner has taken since, is no leftover.
TEST(OwnerRecords, AReleaseActsOnTheRecordsItReadsUnderTheLock) {
  ExpectWithPrivateRecords([]() -> std::string {
    namespace fs = std::filesystem;
    const std::string folder = fs::temp_directory_path() / ("vt-owner-records-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // A gone owner's record of the folder: a child that records it and ends.
    const pid_t child = RecordInEndedChild([&] { platform::RecordOwnFolder(folder); });
    if (child <= 0) return "no child";
    const std::vector<platform::OwnerRecord> before = platform::ReadOwnerRecords();
    if (std::none_of(before.begin(), before.end(), [&](const platform::OwnerRecord& r) { return r.pid == child; }))
      return "the child could not write its record in " + platform::OwnerRecordFolder();

    // This test holds the lock of the releases (the file beside the records'
    // folder) while a release starts, finds the record and waits for it.
    const std::string lockFile = fs::path(platform::OwnerRecordFolder()).parent_path() / ".lock";
    const int lock = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) return "cannot lock " + lockFile;
    waitpid(child, nullptr, 0);
    std::vector<std::string> handed;
    platform::LeftoverHandlers handlers;
    handlers.leftFolder = [&](const std::string& f, std::vector<std::string>*) { handed.push_back(f); };
    // The release's thread is seen blocked in flock(2), or it returned
    // (having found nothing to release, a failure below).
    std::atomic<pid_t> thread{0};
    std::atomic<bool> returned{false};
    std::thread release([&] {
      thread = static_cast<pid_t>(syscall(SYS_gettid));
      platform::ReleaseLeftovers(handlers);
      returned = true;
    });
    bool waiting = false;
    while (!waiting && !returned) {
      if (thread != 0) {
        const std::string now = testutil::ReadFile("/proc/self/task/" + std::to_string(thread.load()) + "/syscall");
        waiting = now.rfind(std::to_string(SYS_flock) + " ", 0) == 0;
      }
      if (!waiting) std::this_thread::yield();
    }
    std::string wrong;
    if (!waiting) wrong += "the release found nothing to wait for; ";
    // Meanwhile another release took the gone owner's record away, and this
    // process took the folder.
    for (const platform::OwnerRecord& r : platform::ReadOwnerRecords())
      if (r.pid == child) platform::RemoveOwnerRecord(r);
    platform::RecordOwnFolder(folder);
    close(lock);
    release.join();

    for (const std::string& f : handed) wrong += "a folder was released: " + f + "; ";
    if (!platform::FolderOfLiveProcess(folder)) wrong += "the live owner's folder is not its own; ";
    platform::ForgetOwnFolder(folder);
    fs::remove_all(folder);
    return wrong;
  });
}

}  // namespace
