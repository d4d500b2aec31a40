#include <gtest/gtest.h>

#include <QSignalSpy>

#include "platform/DeviceWatcher.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"

namespace {

// A kernel event as it arrives: NUL-separated fields (the literal's own
// terminator is not part of it).
template <size_t N>
QByteArray Event(const char (&fields)[N]) {
  return QByteArray(fields, static_cast<int>(N - 1));
}

TEST(DeviceWatcher, RecognisesBlockEvents) {
  EXPECT_TRUE(platform::DeviceWatcher::IsBlockEvent(
      Event("change@/devices/virtual/block/loop3\0ACTION=change\0SUBSYSTEM=block\0")));
  EXPECT_FALSE(platform::DeviceWatcher::IsBlockEvent(Event("add@/x\0SUBSYSTEM=net\0")));
}

// A change on a partition is a change on its whole disk; only changes
// count (an arrival or removal is the disk table's matter).
TEST(DeviceWatcher, TellsTheDiskAChangeIsOn) {
  const struct {
    QByteArray event;
    const char* disk;
  } cases[] = {
      {Event("change@/devices/virtual/block/loop3/loop3p1\0ACTION=change\0DEVPATH=/devices/virtual/block/loop3/"
             "loop3p1\0SUBSYSTEM=block\0DEVNAME=loop3p1\0DEVTYPE=partition\0"),
       "loop3"},
      {Event("change@/devices/virtual/block/loop3\0ACTION=change\0DEVPATH=/devices/virtual/block/loop3\0"
             "SUBSYSTEM=block\0DEVNAME=loop3\0DEVTYPE=disk\0DISK_MEDIA_CHANGE=1\0"),
       "loop3"},
      {Event("change@/devices/pci0000:00/0000:00:04.0/nvme/nvme0/nvme0n1/nvme0n1p2\0ACTION=change\0DEVPATH=/devices/"
             "pci0000:00/0000:00:04.0/nvme/nvme0/nvme0n1/nvme0n1p2\0SUBSYSTEM=block\0DEVTYPE=partition\0"),
       "nvme0n1"},
      {Event("add@/devices/virtual/block/loop3/loop3p1\0ACTION=add\0DEVPATH=/devices/virtual/block/loop3/loop3p1\0"
             "SUBSYSTEM=block\0DEVTYPE=partition\0"),
       ""},
      {Event("change@/devices/virtual/bdi/7:3\0ACTION=change\0DEVPATH=/devices/virtual/bdi/7:3\0SUBSYSTEM=bdi\0"), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::DeviceWatcher::ChangedDisk(c.event), QString::fromLatin1(c.disk)) << c.event.constData();
}

// What udev does when a program that wrote to a partition closes it (and
// what a person may do by hand): "change" written to the partition's uevent
// file. The watcher tells of a change on its disk.
TEST(DeviceWatcher, AChangeOfAPartitionIsToldAsAChangeOfItsDisk) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  VT_REQUIRE_TOOL("sfdisk");
  testutil::TempDir dir("watchchange");
  const std::string image = dir.file("disk.img");
  ASSERT_EQ(testutil::Run({"truncate", "-s", "4M", image}).exitCode, 0);
  ASSERT_EQ(testutil::Shell("echo 'start=2048, type=83' | sfdisk -q '" + image + "'").exitCode, 0);
  testutil::LoopDevice loop(image);
  ASSERT_TRUE(loop.ok()) << loop.error();
  ASSERT_TRUE(loop.WaitForPartition(1)) << loop.error();
  const std::string disk = loop.Path().substr(loop.Path().rfind('/') + 1);
  const std::string part = loop.Part(1).substr(loop.Part(1).rfind('/') + 1);

  platform::DeviceWatcher watcher;
  if (!watcher.Start()) GTEST_SKIP() << "kernel uevent socket not available";
  QSignalSpy changed(&watcher, &platform::DeviceWatcher::diskChanged);
  testutil::WriteFile("/sys/class/block/" + part + "/uevent", "change");
  bool told = false;
  for (int i = 0; i < 20 && !told; ++i) {
    changed.wait(250);
    for (const auto& args : changed)
      if (args.at(0).toString() == QString::fromStdString(disk)) told = true;
  }
  EXPECT_TRUE(told) << "no change told for " << disk;
}

// Attaching a loop device sends only "change" events; the watcher must still
// see the disk arrive, and go again when it is detached.
TEST(DeviceWatcher, LoopAttachAndDetachAreArrivalAndRemoval) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  testutil::TempDir dir("watch");
  const std::string image = dir.file("disk.img");
  ASSERT_EQ(testutil::Run({"truncate", "-s", "4M", image}).exitCode, 0);

  platform::DeviceWatcher watcher;
  if (!watcher.Start()) GTEST_SKIP() << "kernel uevent socket not available";
  QSignalSpy arrived(&watcher, &platform::DeviceWatcher::diskArrived);
  QSignalSpy removed(&watcher, &platform::DeviceWatcher::diskRemoved);

  testutil::LoopDevice loop(image, 512, 0);
  ASSERT_TRUE(loop.ok()) << loop.error();
  const std::string path = loop.Path();
  const QString name = QString::fromStdString(path.substr(path.rfind('/') + 1));

  bool sawArrival = false;
  for (int i = 0; i < 20 && !sawArrival; ++i) {
    arrived.wait(250);
    for (const auto& args : arrived)
      if (args.at(0).toString() == name) sawArrival = true;
  }
  EXPECT_TRUE(sawArrival) << "no arrival for " << path;
  ASSERT_TRUE(loop.Detach()) << loop.error();

  bool sawRemoval = false;
  for (int i = 0; i < 20 && !sawRemoval; ++i) {
    removed.wait(250);
    for (const auto& args : removed)
      if (args.at(0).toString() == name) sawRemoval = true;
  }
  EXPECT_TRUE(sawRemoval) << "no removal for " << path;
}

}  // namespace
