// The loop device tests attach: partition nodes and sector size as asked
// (on this kernel or one without the table's parser), nothing an earlier
// user of the device left, and detached when it goes (after the kernel let
// go, also when an assertion ends the test) without touching any other loop
// device; the vtloop tool of the bench scripts does the same.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"

namespace {

#define VT_REQUIRE_LOOP_TOOLS() \
  VT_REQUIRE_ROOT();            \
  for (const char* tool : {"losetup", "sfdisk", "blockdev", "partx"}) VT_REQUIRE_TOOL(tool)

// The partitions the kernel has on `device` ("loop3p1 loop3p2").
std::string KernelPartitions(const std::string& device) {
  const std::string name = device.substr(device.rfind('/') + 1);
  return testutil::Shell("ls /sys/block/" + name + " | grep '^" + name + "p' | tr '\\n' ' '").output;
}

// Writes an MBR with two partitions, the first of 4 MiB, to `target` (an
// image, or a loop device: sfdisk counts in its sectors).
void Partition(const std::string& target, int sectorSize) {
  testutil::TempDir dir("sfdisk");
  testutil::WriteFile(dir.file("table"), sectorSize == 512 ? "label: dos\nstart=2048, size=8192\nstart=10240\n"
                                                           : "label: dos\nstart=256, size=1024\nstart=1280\n");
  auto r = testutil::Shell("sfdisk -q '" + target + "' < '" + dir.file("table") + "'");
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// A 16 MiB image, partitioned with 512-byte sectors when `partitioned`.
std::string MakeDisk(const testutil::TempDir& dir, bool partitioned = true) {
  const std::string image = dir.file("disk.img");
  testutil::Run({"truncate", "-s", "16M", image});
  if (partitioned) Partition(image, 512);
  return image;
}

// The loop devices the kernel has over `image`.
std::string LoopsOver(const std::string& image) {
  return testutil::Run({"losetup", "-j", image}).output;
}

class LoopDeviceSectors : public ::testing::TestWithParam<int> {};

TEST_P(LoopDeviceSectors, PartitionsAndSectorSizeAsAskedAndGoneAfterwards) {
  VT_REQUIRE_LOOP_TOOLS();
  const int sectorSize = GetParam();
  testutil::TempDir dir("loopdev");
  const std::string image = MakeDisk(dir, false);
  std::string path;
  {
    testutil::LoopDevice loop(image, sectorSize);
    ASSERT_TRUE(loop.ok()) << loop.error();
    path = loop.Path();
    Partition(loop.Path(), sectorSize);
    EXPECT_NE(LoopsOver(image), "");
    ASSERT_TRUE(loop.WaitForPartition(2)) << loop.error();
    EXPECT_EQ(testutil::Run({"blockdev", "--getss", loop.Path()}).output, std::to_string(sectorSize) + "\n");
    // Partition 1 holds 4 MiB either way.
    EXPECT_EQ(testutil::Run({"blockdev", "--getsize64", loop.Part1()}).output, "4194304\n");
  }
  EXPECT_EQ(LoopsOver(image), "");
  EXPECT_NE(access((path + "p1").c_str(), F_OK), 0) << "partition node left behind";
}

INSTANTIATE_TEST_SUITE_P(Sectors, LoopDeviceSectors, ::testing::Values(512, 4096),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// Waits up to `ms` for the kernel to have no loop device over `image`.
bool GoneWithin(const std::string& image, int ms) {
  for (int waited = 0; waited < ms && LoopsOver(image) != ""; waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return LoopsOver(image) == "";
}

// Partitions of an MBR table with an extended one: the nodes of its logical
// partitions come too. A second wait keeps the nodes (a re-read of the
// table would take them all away where the kernel has no parser for it),
// also while one is open.
TEST(LoopDevice, LogicalPartitionsAndASecondWaitKeepTheNodes) {
  VT_REQUIRE_LOOP_TOOLS();
  testutil::TempDir dir("loopdev");
  const std::string image = dir.file("disk.img");
  testutil::Run({"truncate", "-s", "32M", image});
  testutil::WriteFile(dir.file("table"),
                      "label: dos\nstart=2048, size=8192\nstart=10240, type=5\nstart=12288, size=4096\n"
                      "start=18432, size=4096\n");
  ASSERT_EQ(testutil::Shell("sfdisk -q '" + image + "' < '" + dir.file("table") + "'").exitCode, 0);
  testutil::LoopDevice loop(image);
  ASSERT_TRUE(loop.ok()) << loop.error();
  const std::string name = loop.Path().substr(5);
  EXPECT_EQ(KernelPartitions(loop.Path()), name + "p1 " + name + "p2 " + name + "p5 " + name + "p6 ");
  struct stat before;
  ASSERT_EQ(stat(loop.Part(5).c_str(), &before), 0);
  const int fd = open(loop.Part(5).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(loop.WaitForPartition(6)) << loop.error();
  EXPECT_FALSE(loop.WaitForPartition(7));
  EXPECT_NE(loop.error().find("partition 7 asked"), std::string::npos) << loop.error();
  struct stat after;
  ASSERT_EQ(stat(loop.Part(5).c_str(), &after), 0);
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  EXPECT_EQ(testutil::Run({"blockdev", "--getsize64", loop.Part(5)}).output, "2097152\n");
  close(fd);
}

// Partitions added by hand (partx -a) to a device attached without a
// partition scan: the kernel keeps them after the device is detached, for
// whatever file the next user attaches to that number. The detach takes
// them away first.
TEST(LoopDevice, PartitionsAddedByHandGoWithTheDevice) {
  VT_REQUIRE_LOOP_TOOLS();
  testutil::TempDir dir("loopdev");
  const std::string image = MakeDisk(dir);
  std::string path;
  {
    testutil::LoopDevice loop(image, 512, 0);
    ASSERT_TRUE(loop.ok()) << loop.error();
    path = loop.Path();
    EXPECT_EQ(KernelPartitions(path), "");
    ASSERT_EQ(testutil::Run({"partx", "-a", path}).exitCode, 0);
    const std::string name = path.substr(5);
    EXPECT_EQ(KernelPartitions(path), name + "p1 " + name + "p2 ");
  }
  EXPECT_EQ(LoopsOver(image), "");
  // Unless another process has attached its own file to that number since.
  const std::string name = path.substr(5);
  if (access(("/sys/block/" + name + "/loop").c_str(), F_OK) != 0) {
    EXPECT_EQ(KernelPartitions(path), "");
  }
}

// A device still open when it is detached. Held a moment by another process
// (udev, a FUSE driver closing), the detach returns once it has closed it;
// held on past the wait, the detach fails naming the holder, who still has
// it; held by this process, the detach leaves the rest to the kernel, which
// lets it go when this process closes the device.
TEST(LoopDevice, DetachWaitsForAnotherHolderOnly) {
  VT_REQUIRE_LOOP_TOOLS();
  struct Case {
    const char* what;
    bool otherProcess;
    int holdMs;     // -1: until the detach has answered
    bool detached;  // what Detach answers
  } cases[] = {
      {"another process, briefly", true, 700, true},
      {"another process, too long", true, -1, false},
      {"this process", false, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir("loopdev");
    const std::string image = MakeDisk(dir, false);
    testutil::LoopDevice loop(image, 512, 0);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::string opened = dir.file("opened");
    const std::string release = dir.file("release");
    std::thread holder([&] {
      if (c.otherProcess) {
        const std::string hold =
            c.holdMs < 0 ? "while [ ! -e \"$2\" ]; do sleep 0.05; done" : "sleep " + std::to_string(c.holdMs / 1000.0);
        testutil::Run({"sh", "-c", "exec 3<\"$0\"; touch \"$1\"; " + hold, loop.Path(), opened, release});
      } else {
        const int fd = open(loop.Path().c_str(), O_RDONLY | O_CLOEXEC);
        testutil::WriteFile(opened, "");
        while (access(release.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        close(fd);
      }
    });
    while (access(opened.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool detached = loop.Detach();
    // Judged by what holds the device when Detach answers, not by the clock.
    const bool stillAttached = LoopsOver(image) != "";
    testutil::WriteFile(release, "");
    EXPECT_EQ(detached, c.detached) << loop.error();
    if (c.otherProcess && c.detached) {
      EXPECT_FALSE(stillAttached) << "returned before the holder let go";
    } else if (c.otherProcess) {
      EXPECT_TRUE(stillAttached);
      EXPECT_NE(loop.error().find("open in process"), std::string::npos) << loop.error();
    } else {
      EXPECT_TRUE(stillAttached) << "waited for this process's own descriptor";
    }
    holder.join();
    // Marked for release: gone once the holder has closed it.
    EXPECT_TRUE(GoneWithin(image, 2000)) << LoopsOver(image);
  }
}

// An image removed while attached (the kernel then names it "... (deleted)"):
// the detach still waits for another holder to let go.
TEST(LoopDevice, DetachWaitsAlsoForADeviceWhoseImageIsGone) {
  VT_REQUIRE_LOOP_TOOLS();
  testutil::TempDir dir("loopdev");
  const std::string image = MakeDisk(dir, false);
  testutil::LoopDevice loop(image, 512, 0);
  ASSERT_TRUE(loop.ok()) << loop.error();
  const std::string backing = "/sys/block/" + loop.Path().substr(5) + "/loop/backing_file";
  ASSERT_EQ(std::remove(image.c_str()), 0);
  EXPECT_NE(testutil::ReadFile(backing).find(image + " (deleted)"), std::string::npos);
  const std::string opened = dir.file("opened");
  std::thread holder([&] {
    testutil::Run({"sh", "-c", "exec 3<\"$0\"; touch \"$1\"; sleep 0.7", loop.Path(), opened});
  });
  while (access(opened.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(loop.Detach()) << loop.error();
  EXPECT_EQ(testutil::ReadFile(backing).find(image), std::string::npos) << "returned before the holder let go";
  holder.join();
}

// The bench scripts' loop devices: vtloop attaches with the sector size
// asked, gives the partitions of a table written through the device their
// nodes, refuses to detach a device over another file, and detaches its own.
TEST(LoopDevice, TheBenchToolAttachesAndDetachesTheSameWay) {
  VT_REQUIRE_LOOP_TOOLS();
  const std::string vtloop = std::string(VANTOREL_BIN_DIR) + "/vtloop";
  testutil::TempDir dir("loopdev");
  const std::string image = MakeDisk(dir, false);
  const std::string other = dir.file("other.img");
  testutil::WriteFile(other, "");
  const testutil::CommandResult attached =
      testutil::Run({vtloop, "attach", "--partitions", "--sector-size", "4096", image});
  ASSERT_EQ(attached.exitCode, 0) << attached.output;
  const std::string path = attached.output.substr(0, attached.output.find('\n'));
  ASSERT_EQ(path.rfind("/dev/loop", 0), 0u) << attached.output;
  EXPECT_EQ(testutil::Run({"blockdev", "--getss", path}).output, "4096\n");
  Partition(path, 4096);
  const testutil::CommandResult settled = testutil::Run({vtloop, "partitions", path, image, "2"});
  EXPECT_EQ(settled.exitCode, 0) << settled.output;
  EXPECT_EQ(testutil::Run({"blockdev", "--getsize64", path + "p1"}).output, "4194304\n");
  EXPECT_EQ(testutil::Run({vtloop, "partitions", path, image, "3"}).exitCode, 1);
  EXPECT_EQ(testutil::Run({vtloop, "detach", path, other}).exitCode, 0);
  EXPECT_NE(LoopsOver(image), "") << "detached over another file's name";
  EXPECT_EQ(testutil::Run({vtloop, "detach", path, image}).exitCode, 0);
  EXPECT_EQ(LoopsOver(image), "");
  EXPECT_EQ(testutil::Run({vtloop, "attach", "--sector-size"}).exitCode, 2);
}

// The image of the test below (an expected failure's statement reaches no
// local variable).
std::string g_image;

TEST(LoopDevice, FailedAssertionStillDetaches) {
  VT_REQUIRE_LOOP_TOOLS();
  testutil::TempDir dir("loopdev");
  g_image = MakeDisk(dir);
  EXPECT_FATAL_FAILURE(
      {
        testutil::LoopDevice loop(g_image);
        ASSERT_TRUE(loop.ok()) << loop.error();
        ASSERT_TRUE(loop.WaitForPartition(2)) << loop.error();
        ASSERT_TRUE(false) << "failed with " << loop.Path() << " attached";
      },
      "attached");
  EXPECT_EQ(LoopsOver(g_image), "");
}

}  // namespace
