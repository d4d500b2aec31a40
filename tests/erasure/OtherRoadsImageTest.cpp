// A volume mounted through another road than its own partition node is in
// use: a second loop device over the disk's image file at the partition's
// offset, over the disk's own node, over a node of the disk made elsewhere
// and removed, or a partition of a second loop attached with its partition
// table. A mount there claims nothing of the partition's node, so the lock's
// exclusive open succeeds; yet a wipe under it is written back over by the
// mounted file system, and a free-space wipe would scrub under it and mount
// it a second time. Here, on loop devices and images this test made:
// `vtctl letters` shows the volume in use through that road; the partition
// wipe, the free-space wipe and the format refuse it, each naming the road;
// nothing is mounted a second time; the mounted file system stays whole (its
// own checker finds it clean after its unmount, its file reads back) and no
// byte outside the partition changes. A mount in another mount namespace,
// which this process does not see, is found by the hold it keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "erasure/runs/VolumeRunClaim.h"
#include "platform/DiskTable.h"
#include "platform/DriveLetters.h"
#include "platform/MountTable.h"
#include "platform/VolumeFormat.h"
#include "platform/VolumeIdentity.h"
#include "tests/support/HoldingProcess.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VolumeFixtures.h"

namespace {

using testutil::HoldingProcess;
using testutil::kLeaveCopiedMounts;
using testutil::kWaitForRelease;

enum class Road { ImageFile, DiskNode, RemovedNode, PartitionOfSecondLoop };

struct Layout {
  const char* name;
  const char* label;
  int sectorSize;
  uint64_t p1, p1Count, p2, p2Count;  // in the disk's sectors
  int imageMib;
};

void PrintTo(const Layout& l, std::ostream* os) {
  *os << l.name;
}

const Layout kLayouts[] = {
    {"mbr512", "dos", 512, 2048, 40960, 43008, 20480, 32},
    {"gpt4096", "gpt", 4096, 256, 5120, 5376, 2048, 32},
};

struct FileSystem {
  const char* name;
  std::vector<std::string> mkfs;   // the device is appended
  std::vector<std::string> mount;  // the device and the mount point are appended
  std::vector<std::string> check;  // its own checker, changing nothing; the device is appended
};

const FileSystem kExt4{"ext4", {"mkfs.ext4", "-q", "-F"}, {"mount", "-t", "ext4"}, {"e2fsck", "-fn"}};
const FileSystem kNtfs{"ntfs", {"mkntfs", "-Q", "-F", "-q"}, {"ntfs-3g"}, {"ntfsfix", "-n"}};
const FileSystem kFat{"fusefat", {"mkfs.fat"}, {"fusefat", "-o", "rw+"}, {"fsck.fat", "-n"}};

class OtherRoad : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    if (!testutil::IsRoot()) GTEST_SKIP() << "needs root (loop devices, mounts)";
    for (const char* tool : {"losetup", "sfdisk", "mkfs.ext4", "e2fsck", "blockdev", "partx"})
      if (!testutil::HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
    platform::ForgetDriveLettersForTest();
    L = GetParam();
    ss = static_cast<uint64_t>(L.sectorSize);
    m_vtctl = testutil::BuildDir() + "/bin/vtctl";
  }
  void TearDown() override { platform::ForgetDriveLettersForTest(); }

  // The disk: the image attached with the layout's sector size, partitioned
  // through the loop device, partition 1 made `fs`.
  bool Build(const FileSystem& fs) {
    image = dir.file("disk.img");
    if (testutil::Run({"truncate", "-s", std::to_string(L.imageMib) + "M", image}).exitCode != 0) return false;
    disk = std::make_unique<testutil::LoopDevice>(image, L.sectorSize);
    if (!disk->ok()) return Fail("no loop device: " + disk->error());
    std::ostringstream table;
    table << "label: " << L.label << "\nstart=" << L.p1 << ", size=" << L.p1Count << "\nstart=" << L.p2
          << ", size=" << L.p2Count << "\n";
    testutil::WriteFile(dir.file("table"), table.str());
    const auto written = testutil::Shell("sfdisk -q --no-reread " + disk->Path() + " < " + dir.file("table"));
    if (written.exitCode != 0) return Fail("sfdisk: " + written.output);
    if (!disk->WaitForPartition(2)) return Fail("no partition nodes on " + disk->Path());
    std::vector<std::string> mkfs = fs.mkfs;
    mkfs.push_back(disk->Part1());
    const auto made = testutil::Run(mkfs);
    if (made.exitCode != 0) return Fail("mkfs: " + made.output);
    env = std::make_unique<volfix::EnvGuard>(disk->Path());
    return true;
  }

  // A device over partition 1's bytes by `road`; the path to mount.
  std::string Attach(Road road) {
    testutil::LoopRequest request;
    request.image = image;
    request.offset = L.p1 * ss;
    request.sizeLimit = L.p1Count * ss;
    request.sectorSize = L.sectorSize;
    if (road == Road::DiskNode) request.image = disk->Path();
    if (road == Road::RemovedNode) {
      struct stat st;
      if (stat(disk->Path().c_str(), &st) != 0) return std::string();
      request.image = dir.file("node");
      if (mknod(request.image.c_str(), S_IFBLK | 0600, st.st_rdev) != 0) return std::string();
    }
    if (road == Road::PartitionOfSecondLoop) {
      request.offset = 0;
      request.sizeLimit = 0;
      request.partitions = true;
    }
    second = std::make_unique<testutil::LoopDevice>(request);
    if (road == Road::RemovedNode) unlink(request.image.c_str());
    if (!second->ok()) {
      ADD_FAILURE() << "no second loop device: " << second->error();
      return std::string();
    }
    return road == Road::PartitionOfSecondLoop ? second->Part1() : second->Path();
  }

  // The letter vtctl gives the partition at `start` (partition 1 by
  // default), and its line.
  std::string VtctlLetter(std::string* line, uint64_t start = 0) {
    if (start == 0) start = L.p1;
    const auto letters = testutil::Run({m_vtctl, "letters"});
    for (const std::string& l : testutil::Lines(letters.output))
      if (l.find(" start " + std::to_string(start) + " ") != std::string::npos) {
        *line = l;
        return l.substr(0, 1);
      }
    ADD_FAILURE() << "vtctl letters lists no partition at " << start << ": " << letters.output;
    return std::string();
  }

  // The device numbers of the disk, the second loop and their partitions.
  std::set<dev_t> OurDevices() const {
    std::set<dev_t> devices;
    for (const testutil::LoopDevice* loop : {disk.get(), second.get()}) {
      if (!loop || !loop->ok()) continue;
      for (const std::string& node : {loop->Path(), loop->Part(1), loop->Part(2)}) {
        struct stat st;
        if (stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) devices.insert(st.st_rdev);
      }
    }
    return devices;
  }

  // Where anything of this test's devices is mounted (FUSE mounts by their
  // source node, or by what their daemon holds open).
  std::multiset<std::string> OurMounts() const {
    const std::set<dev_t> ours = OurDevices();
    const std::map<unsigned, std::set<dev_t>> daemons = platform::FuseDaemonDevices();
    std::multiset<std::string> points;
    for (const platform::MountEntry& m : platform::ReadMountTable()) {
      struct stat st;
      bool mine = ours.count(makedev(m.major, m.minor)) ||
                  (!m.source.empty() && m.source[0] == '/' && stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
                   ours.count(st.st_rdev));
      const auto daemon = daemons.find(m.minor);
      if (m.IsFuse() && daemon != daemons.end())
        for (dev_t d : daemon->second) mine = mine || ours.count(d);
      if (mine) points.insert(m.mountPoint);
    }
    return points;
  }

  // The image outside partition 1.
  std::string Outside() const {
    sync();
    std::string bytes = testutil::ReadFile(image);
    if (bytes.size() >= (L.p1 + L.p1Count) * ss) bytes.erase(L.p1 * ss, L.p1Count * ss);
    return bytes;
  }

  // Mounts `fs` of partition 1 by `road`, and holds a file there; then the
  // partition wipe, the free-space wipe and the format refuse it, naming
  // the road's device, and nothing else is mounted or written.
  void ExpectRefusedThrough(Road road, const FileSystem& fs, const char* what) {
    SCOPED_TRACE(what);
    const std::string device = Attach(road);
    ASSERT_FALSE(device.empty());
    const std::string point = dir.file("mnt");
    std::vector<std::string> mount = fs.mount;
    mount.push_back(device);
    mount.push_back(point);
    {
      volfix::TestMount mounted(point, mount);
      ASSERT_TRUE(mounted.ok()) << mounted.output();
      testutil::WriteFile(point + "/kept.txt", "the user's, on the mounted volume");
      sync();
      const std::string before = Outside();
      const std::multiset<std::string> mounts = OurMounts();
      ASSERT_EQ(mounts, std::multiset<std::string>{point});

      std::string line;
      const std::string letter = VtctlLetter(&line);
      ASSERT_FALSE(letter.empty());
      EXPECT_EQ(line.find("(not mounted)"), std::string::npos) << line;
      EXPECT_NE(line.find("in use: " + device + " is mounted "), std::string::npos) << line;
      EXPECT_NE(line.find(point), std::string::npos) << line;

      for (const char* command : {"wipe-partition", "wipe-free-space"}) {
        const auto run = testutil::Run({m_vtctl, command, letter});
        EXPECT_EQ(run.exitCode, 1) << command << ": " << run.output;
        EXPECT_NE(run.output.find("result 5:"), std::string::npos) << command << ": " << run.output;
        EXPECT_NE(run.output.find("reason: the volume is in use: " + device + " is mounted "), std::string::npos)
            << command << ": " << run.output;
        // Never a second mount, nor anything left mounted by the run.
        EXPECT_EQ(OurMounts(), mounts) << command;
      }
      // The deleted-record scrub (NTFS, FAT16, FAT32) refuses it too, and
      // says which road holds the volume.
      bool scrubbed = false;
      for (const char* type : {" NTFS ", " FAT16 ", " FAT32 "})
        scrubbed = scrubbed || line.find(type) != std::string::npos;
      if (scrubbed) {
        const auto scrub = testutil::Run({m_vtctl, "scrub", letter});
        EXPECT_EQ(scrub.exitCode, 1) << scrub.output;
        EXPECT_NE(scrub.output.find("scrub skipped: the volume is in use"), std::string::npos) << scrub.output;
        EXPECT_NE(scrub.output.find("reason: the volume is in use: " + device + " is mounted "), std::string::npos)
            << scrub.output;
        EXPECT_EQ(OurMounts(), mounts) << "scrub";
      }
      // The format, after a wipe, looks again.
      const int number = volfix::DiskNumberOf(disk->Path());
      ASSERT_GE(number, 0);
      const char own = platform::RegisterVolume(number, L.p1, L.p1Count, platform::VolumeFsKind::Unknown);
      ASSERT_NE(own, 0);
      std::string output;
      EXPECT_FALSE(platform::QuickFormatNtfs(own, nullptr, &output));
      EXPECT_NE(output.find("in use: " + device + " is mounted "), std::string::npos) << output;

      EXPECT_EQ(testutil::ReadFile(point + "/kept.txt"), "the user's, on the mounted volume");
      EXPECT_TRUE(Outside() == before) << "bytes outside the partition changed";
    }
    std::vector<std::string> check = fs.check;
    check.push_back(device);
    const auto checked = testutil::Run(check);
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_TRUE(second->Detach()) << second->error();
    second.reset();
  }

  bool Fail(const std::string& text) {
    ADD_FAILURE() << text;
    return false;
  }

  Layout L{};
  uint64_t ss = 512;
  testutil::TempDir dir{"otherroad"};
  std::string image, m_vtctl;
  std::unique_ptr<testutil::LoopDevice> disk, second;
  std::unique_ptr<volfix::EnvGuard> env;
};

// ext4, mounted by the kernel through each road in turn.
TEST_P(OtherRoad, AKernelMountThroughAnyRoadIsRefused) {
  ASSERT_TRUE(Build(kExt4));
  ExpectRefusedThrough(Road::ImageFile, kExt4, "a second loop over the image file");
  ExpectRefusedThrough(Road::DiskNode, kExt4, "a loop over the disk's node");
  ExpectRefusedThrough(Road::RemovedNode, kExt4, "a loop over a removed node of the disk");
  ExpectRefusedThrough(Road::PartitionOfSecondLoop, kExt4, "a partition of a second loop");
}

// NTFS held by ntfs-3g read-write (which holds the road's device
// exclusively), and FAT by fusefat (which holds nothing exclusively: only
// what its daemon has open tells the road).
TEST_P(OtherRoad, NtfsAndFatThroughFuseAreRefused) {
  if (!testutil::HaveFuse()) GTEST_SKIP() << "needs FUSE";
  for (const char* tool : {"mkntfs", "ntfs-3g", "ntfsfix", "mkfs.fat", "fusefat", "fsck.fat"})
    if (!testutil::HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
  ASSERT_TRUE(Build(kNtfs));
  ExpectRefusedThrough(Road::ImageFile, kNtfs, "ntfs-3g over a second loop over the image file");
  ExpectRefusedThrough(Road::RemovedNode, kNtfs, "ntfs-3g over a loop over a removed node of the disk");
  std::vector<std::string> mkfs = kFat.mkfs;
  mkfs.push_back(disk->Part1());
  const auto made = testutil::Run(mkfs);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ExpectRefusedThrough(Road::DiskNode, kFat, "fusefat over a loop over the disk's node");
}

// A mount that only another mount namespace has: this process sees no mount
// of the road, yet the kernel's file system holds the road's device
// exclusively; the run finds the mount in the other namespace and names it.
TEST_P(OtherRoad, AMountInAnotherMountNamespaceIsRefused) {
  if (!testutil::HaveTool("unshare")) GTEST_SKIP() << "needs unshare";
  ASSERT_TRUE(Build(kExt4));
  const std::string device = Attach(Road::ImageFile);
  ASSERT_FALSE(device.empty());
  const std::string point = dir.file("elsewhere");
  ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
  HoldingProcess holder(dir, "elsewhere",
                        {"unshare", "-m", "--propagation", "private", "bash", "-c",
                         std::string(kLeaveCopiedMounts) + " mount -t ext4 " + device + " " + point +
                             " && touch \"$READY\" && " + kWaitForRelease + "; umount " + point});
  ASSERT_TRUE(holder.Holding()) << "the other namespace did not mount " << device;
  ASSERT_TRUE(OurMounts().empty());
  const std::string before = Outside();

  std::string line;
  const std::string letter = VtctlLetter(&line);
  ASSERT_FALSE(letter.empty());
  // The holder is named: the mount, and a process of its namespace.
  const std::string held = device + " is mounted at " + point + " in the mount namespace of process ";
  EXPECT_NE(line.find("in use: " + held), std::string::npos) << line;
  for (const char* command : {"wipe-partition", "wipe-free-space"}) {
    const auto run = testutil::Run({m_vtctl, command, letter});
    EXPECT_EQ(run.exitCode, 1) << command << ": " << run.output;
    EXPECT_NE(run.output.find("reason: the volume is in use: " + held), std::string::npos)
        << command << ": " << run.output;
    EXPECT_TRUE(OurMounts().empty()) << command;
  }
  EXPECT_TRUE(Outside() == before) << "bytes outside the partition changed";
  holder.Release();
  const auto checked = testutil::Run({"e2fsck", "-fn", device});
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

// The partition's own node held where the lock cannot take it away: mounted
// only in another mount namespace, held open exclusively by another
// program, or the active swap area. vtctl letters shows the volume in use
// with its holder, and both wipes refuse it naming the holder, before
// anything is written.
TEST_P(OtherRoad, ItsOwnNodeHeldIsInUseAndItsHolderNamed) {
  for (const char* tool : {"unshare", "python3", "mkswap", "swapon", "swapoff"})
    if (!testutil::HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
  ASSERT_TRUE(Build(kExt4));
  const std::string node1 = disk->Part1(), node2 = disk->Part(2);
  const std::string point = dir.file("elsewhere");
  ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
  ASSERT_EQ(testutil::Run({"mkswap", node2}).exitCode, 0);
  struct Holder {
    const char* name;
    std::string node;
    uint64_t start;
    std::vector<std::string> argv;
    std::string holder;       // what the list and the refusals name
    const char* refusals[2];  // where a wipe refuses it for more than its use (the swap area)
  } holders[] = {
      {"a mount in another namespace",
       node1,
       L.p1,
       {"unshare", "-m", "--propagation", "private", "bash", "-c",
        std::string(kLeaveCopiedMounts) + " mount -t ext4 " + node1 + " " + point + " && touch \"$READY\" && " +
            kWaitForRelease + "; umount " + point},
       " is mounted at " + point + " in the mount namespace of process ",
       {}},
      {"an exclusive opener",
       node1,
       L.p1,
       {"python3", "-c",
        "import os, sys, time\n"
        "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_EXCL)\n"
        "open(os.environ['READY'], 'w').close()\n"
        "while not os.path.exists(os.environ['RELEASE']): time.sleep(0.1)\n",
        node1},
       " is held open exclusively by another program",
       {}},
      {"the active swap area",
       node2,
       L.p2,
       {"bash", "-c", "swapon " + node2 + " && touch \"$READY\" && " + kWaitForRelease + "; swapoff " + node2},
       " is the active swap area",
       // The system's swap area: the partition wipe refuses the system's
       // own volumes first, the free-space wipe a volume without files.
       {"the system runs from this volume: it holds the active swap area ", "it is a swap area"}},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.name);
    HoldingProcess holding(dir, "holder", h.argv);
    ASSERT_TRUE(holding.Holding()) << "nothing holds " << h.node;
    std::string line;
    const std::string letter = VtctlLetter(&line, h.start);
    ASSERT_FALSE(letter.empty());
    EXPECT_EQ(line.find("(not mounted)"), std::string::npos) << line;
    EXPECT_NE(line.find("(in use: " + h.node + h.holder), std::string::npos) << line;
    // Only a holder that reads and no more keeps the disk as it was.
    const std::string held = testutil::ReadFile(image);
    const char* const commands[] = {"wipe-partition", "wipe-free-space"};
    for (int i = 0; i < 2; ++i) {
      const auto run = testutil::Run({m_vtctl, commands[i], letter});
      EXPECT_EQ(run.exitCode, 1) << commands[i] << ": " << run.output;
      const std::string reason = h.refusals[i] ? "reason: " + std::string(h.refusals[i])
                                               : "reason: the volume is in use: " + h.node + h.holder;
      EXPECT_NE(run.output.find(reason), std::string::npos) << commands[i] << ": " << run.output;
    }
    EXPECT_TRUE(OurMounts().empty());
    if (h.argv[0] == "python3") {
      EXPECT_TRUE(testutil::ReadFile(image) == held) << "the disk was written";
    }
    holding.Release();
    unlink(dir.file("holder.ready").c_str());
    unlink(dir.file("holder.release").c_str());
  }
  const auto checked = testutil::Run({"e2fsck", "-fn", node1});
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
  EXPECT_EQ(testutil::Run({"blkid", "-p", "-s", "TYPE", "-o", "value", node2}).output, "swap\n");
}

// One wipe per volume, whatever the road. Partition 1 reached by its own
// node, by a second loop over the image at its offset, by a loop over the
// disk's node at its offset, by a loop over its own node, by a loop over
// that loop and by the image's window is one volume: while a run holds it
// by any of these roads, a claim by any other is refused naming that run.
// Partition 2 is claimed beside it, and a window over the end of the one
// and the start of the other meets both. Real runs in processes of their
// own (vtctl's partition wipe, free-space wipe and scrub) by the loop over
// the partition's node are refused naming the test's claim on the
// partition's node, and write nothing (the scrub where it reads the file
// system: FAT of 512-byte sectors).
TEST_P(OtherRoad, OneClaimPerVolumeWhateverTheRoad) {
  // FAT where the scrub reads it (512-byte sectors), so that it is refused too.
  const bool fat = L.sectorSize == 512;
  if (fat && !testutil::HaveTool("mkfs.fat")) GTEST_SKIP() << "needs mkfs.fat";
  ASSERT_TRUE(Build(fat ? kFat : kExt4));
  const auto attach = [&](const std::string& over, uint64_t offset, uint64_t size) {
    testutil::LoopRequest request;
    request.image = over;
    request.offset = offset;
    request.sizeLimit = size;
    request.sectorSize = L.sectorSize;
    auto loop = std::make_unique<testutil::LoopDevice>(request);
    EXPECT_TRUE(loop->ok()) << loop->error();
    return loop;
  };
  const auto overImage = attach(image, L.p1 * ss, L.p1Count * ss);
  const auto overNode = attach(disk->Path(), L.p1 * ss, L.p1Count * ss);
  const auto overPart = attach(disk->Part1(), 0, 0);
  ASSERT_TRUE(overPart->ok());
  const auto overOver = attach(overPart->Path(), 0, 0);
  const auto across = attach(disk->Path(), (L.p2 - 8) * ss, 16 * ss);
  for (const auto* loop : {&overImage, &overNode, &overOver, &across}) ASSERT_TRUE((*loop)->ok());
  const std::vector<std::string> disks = {disk->Path(),     overImage->Path(), overNode->Path(), overPart->Path(),
                                          overOver->Path(), across->Path(),    image};
  std::string list;
  for (const std::string& d : disks) list += (list.empty() ? "" : ":") + d;
  env->Set(list);
  platform::ForgetDriveLettersForTest();
  // A volume by its disk, start and length in bytes.
  const auto expect = [&](const std::string& path, uint64_t start, uint64_t length) {
    platform::VolumeExpectation e;
    platform::DiskEntry entry;
    const int number = volfix::DiskNumberOf(path);
    EXPECT_TRUE(number >= 0 && platform::GetDiskEntry(number, &entry)) << path;
    const uint64_t unit = static_cast<uint64_t>(entry.sectorSize);
    const char letter = platform::RegisterVolume(number, start / unit, length / unit, platform::VolumeFsKind::Unknown);
    EXPECT_NE(letter, 0) << path;
    EXPECT_TRUE(platform::TakeVolumeExpectation(letter, &e)) << path;
    return e;
  };
  const struct Road {
    const char* name;
    platform::VolumeExpectation volume;
  } roads[] = {
      {"its own node", expect(disk->Path(), L.p1 * ss, L.p1Count * ss)},
      {"a loop over the image", expect(overImage->Path(), 0, L.p1Count * ss)},
      {"a loop over the disk's node", expect(overNode->Path(), 0, L.p1Count * ss)},
      {"a loop over its own node", expect(overPart->Path(), 0, L.p1Count * ss)},
      {"a loop over that loop", expect(overOver->Path(), 0, L.p1Count * ss)},
      {"the image's window", expect(image, L.p1 * ss, L.p1Count * ss)},
  };
  const platform::VolumeExpectation second = expect(disk->Path(), L.p2 * ss, L.p2Count * ss);
  const platform::VolumeExpectation both = expect(across->Path(), 0, 16 * ss);
  const std::string byUs = ", by process " + std::to_string(getpid());
  const auto refused = [&](const platform::VolumeExpectation& volume, const std::string& holder) {
    VolumeRunClaim claim;
    std::string why;
    EXPECT_EQ(claim.Take(volume, "a second claim", &why), VolumeRunClaim::Outcome::kHeld) << why;
    EXPECT_EQ(why.rfind(holder + byUs, 0), 0u) << why;
  };
  for (const Road& held : roads) {
    SCOPED_TRACE(std::string("held by ") + held.name);
    VolumeRunClaim claim;
    std::string why;
    const std::string holder = std::string("the test's claim by ") + held.name;
    ASSERT_EQ(claim.Take(held.volume, holder, &why), VolumeRunClaim::Outcome::kTaken) << why;
    for (const Road& other : roads) {
      SCOPED_TRACE(std::string("claimed by ") + other.name);
      if (&other != &held) refused(other.volume, holder);
    }
    VolumeRunClaim beside;
    EXPECT_EQ(beside.Take(second, "partition 2", &why), VolumeRunClaim::Outcome::kTaken) << why;
    beside.Release();
    refused(both, holder);
  }
  {
    VolumeRunClaim claim;
    std::string why;
    ASSERT_EQ(claim.Take(both, "the test's claim across", &why), VolumeRunClaim::Outcome::kTaken) << why;
    refused(roads[0].volume, "the test's claim across");
    refused(second, "the test's claim across");
  }

  // vtctl, in a process of its own, by the loop over the partition's node.
  std::string letter, listed;
  for (const std::string& line : testutil::Lines(testutil::Run({m_vtctl, "letters"}).output))
    if (line.find(" " + overPart->Path() + " ") != std::string::npos) {
      letter = line.substr(0, 1);
      listed = line;
    }
  ASSERT_FALSE(letter.empty()) << "vtctl letters lists no volume of " << overPart->Path();
  std::vector<const char*> commands = {"wipe-partition", "wipe-free-space"};
  if (fat) {
    EXPECT_NE(listed.find(" FAT16 "), std::string::npos) << listed;
    commands.push_back("scrub");
  }
  VolumeRunClaim claim;
  std::string why;
  ASSERT_EQ(claim.Take(roads[0].volume, "the test's claim by its own node", &why), VolumeRunClaim::Outcome::kTaken)
      << why;
  sync();
  const std::string before = testutil::ReadFile(image);
  for (const char* command : commands) {
    const auto run = testutil::Run({m_vtctl, command, letter});
    EXPECT_EQ(run.exitCode, 1) << command << ": " << run.output;
    EXPECT_NE(run.output.find("another wipe of this volume is running"), std::string::npos)
        << command << ": " << run.output;
    EXPECT_NE(run.output.find("the test's claim by its own node" + byUs), std::string::npos)
        << command << ": " << run.output;
  }
  sync();
  EXPECT_TRUE(testutil::ReadFile(image) == before) << "a refused run wrote";
}

INSTANTIATE_TEST_SUITE_P(Layouts, OtherRoad, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
