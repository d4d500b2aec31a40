// The clusters an ext4 file system keeps back from every writer: released
// for a free-space fill and given back when the fill ends, or, when the run
// was killed first, by the next start's release of what gone runs left.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/MountTable.h"
#include "platform/OwnerRecords.h"
#include "platform/VolumeMount.h"
#include "platform/VolumeState.h"
#include "tests/platform/PrivateOwnerRecords.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"

namespace {

size_t ReserveRecords() {
  size_t n = 0;
  for (const platform::OwnerRecord& r : platform::ReadOwnerRecords()) n += r.kind == "reserve";
  return n;
}

TEST(ReservedClusters, AKilledRunsReleaseIsSetBackAtTheNextStart) {
  if (!testutil::IsRoot() || !testutil::HaveTool("mke2fs")) GTEST_SKIP() << "needs root and mke2fs";
  testutil::ExpectWithPrivateRecords([]() -> std::string {
    testutil::TempDir dir("reserve");
    const std::string image = dir.file("ext4.img"), mnt = dir.file("mnt");
    testutil::WriteFile(image, "");
    if (truncate(image.c_str(), 64 << 20) != 0) return "cannot size the image";
    if (testutil::Run({"mke2fs", "-q", "-F", "-t", "ext4", image}).exitCode != 0) return "mke2fs failed";
    testutil::LoopDevice loop(image, 512, 0);
    if (!loop.ok()) return "skip:no loop device: " + loop.error();
    mkdir(mnt.c_str(), 0755);
    if (mount(loop.Path().c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0) return "skip:the kernel mounts no ext4 here";
    const std::string name = loop.Path().substr(loop.Path().rfind('/') + 1);
    const std::string attribute = "/sys/fs/ext4/" + name + "/reserved_clusters";
    const std::string before = platform::ReadSysLine(attribute);
    std::string wrong;
    if (before.empty() || before == "0") wrong += "the file system keeps nothing back (" + before + "); ";

    // A run that ends as it should sets the number back and keeps no record.
    {
      platform::ReservedClustersRelease release(mnt);
      if (platform::ReadSysLine(attribute) != "0") wrong += "the fill's release left clusters kept back; ";
      if (ReserveRecords() != 1) wrong += "the release was not recorded; ";
    }
    if (platform::ReadSysLine(attribute) != before) wrong += "the run's end did not set the number back; ";
    if (ReserveRecords() != 0) wrong += "the record outlived the run; ";

    // A run killed while its release holds: nothing sets the number back
    // until the next start releases what the gone run left.
    const pid_t child = testutil::RecordInEndedChild([&] { new platform::ReservedClustersRelease(mnt); });
    if (child <= 0) wrong += "no child; ";
    if (platform::ReadSysLine(attribute) != "0") wrong += "the killed run released nothing; ";
    waitpid(child, nullptr, 0);
    platform::ReleaseLeftovers(platform::LeftoverHandlers{});
    if (platform::ReadSysLine(attribute) != before) wrong += "the next start did not set the number back; ";
    if (ReserveRecords() != 0) wrong += "the gone run's record stays; ";

    umount(mnt.c_str());
    return wrong;
  });
}

}  // namespace
