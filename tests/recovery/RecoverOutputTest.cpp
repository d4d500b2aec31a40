// What `vtctl recover` writes and how it ends, on images made by the real
// tools: the extraction never lands on the scanned disk by any road the
// system can build (a second loop device over the scanned image with the
// kernel's driver or ntfs-3g, a loop over a removed node of the scanned
// device, the image by its overlay name and by its layer's, ntfs-3g over
// the image file itself, an image
// stored on the scanned volume and mounted, an overlay whose upper folder
// lies there, the output folder swapped for a link during the scan, the
// scanned image named as OUT), each refused with its road and the image
// byte for byte as it was, and a road that cannot be followed refused
// unless --allow-unknown-target; a damaged size writes no more than the file's
// runs (a 64 MiB tmpfs keeps its room); --extract-id reaches both files an
// editor's save leaves at one path, as icat gives them; and the statuses of
// a volume without deleted files and of carved files not all written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/DiskTable.h"
#include "recovery/RecoveryEngines.h"
#include "recovery/RecoveryRun.h"
#include "scan/ScanEngineRegistry.h"
#include "tests/support/ImageFileDevice.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VolumeFixtures.h"
#include "tests/support/VtctlRecover.h"

namespace {

using Outcome = testutil::RecoverOutcome;
using testutil::RecoverListing;

class RecoverOutput : public ::testing::Test {
 protected:
  Outcome Recover(const std::string& disks, const std::vector<std::string>& args) {
    return testutil::RunVtctlRecover(m_dir, disks, args);
  }
  // The image's sha256 once the kernel has written back what it holds.
  std::string Sha256(const std::string& path) {
    testutil::Run({"sync"});
    const testutil::CommandResult r = testutil::Run({"sha256sum", path});
    return r.exitCode == 0 ? r.output.substr(0, 64) : "unreadable: " + r.output;
  }
  // A 32 MiB Ext2 image holding keep.txt and the deleted gone.txt
  // (debugfs), which `recover 0` lists as 1:gone.txt.
  std::string MakeScannedImage() {
    const std::string tree = m_dir.file("tree"), image = m_dir.file("scanned.img");
    EXPECT_EQ(testutil::Run({"mkdir", "-p", tree}).exitCode, 0);
    std::string gone;
    for (int i = 0; gone.size() < 100000; ++i) gone += "line " + std::to_string(i) + " of what was deleted\n";
    testutil::WriteFile(tree + "/gone.txt", gone);
    testutil::WriteFile(tree + "/keep.txt", "kept");
    m_gone = gone;
    EXPECT_EQ(testutil::Run({"truncate", "-s", "32M", image}).exitCode, 0);
    EXPECT_EQ(testutil::Run({"mke2fs", "-q", "-t", "ext2", "-d", tree, "-F", image}).exitCode, 0);
    const testutil::CommandResult rm = testutil::Run({"debugfs", "-w", "-R", "rm /gone.txt", image});
    EXPECT_EQ(rm.exitCode, 0) << rm.output;
    return image;
  }
  // `recover 0 ARGS` over `disks` is refused before or after the scan with
  // a reason that holds `says`, writes nothing at `out` and leaves `image`
  // as it was.
  void ExpectRefused(const std::string& disks, const std::vector<std::string>& args, const std::string& out,
                     const std::string& says, const std::string& image) {
    std::vector<std::string> all{"0"};
    all.insert(all.end(), args.begin(), args.end());
    const std::string before = Sha256(image);
    const Outcome o = Recover(disks, all);
    EXPECT_EQ(o.exitCode, 2) << o.err;
    EXPECT_NE(o.err.find(" refused: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
    EXPECT_NE(testutil::Run({"test", "-e", out}).exitCode, 0) << out << " was written";
    EXPECT_EQ(Sha256(image), before);
  }
  // The same recovery writes gone.txt whole into a folder off the disk.
  void ExpectWrittenElsewhere(const std::string& disks) {
    const std::string out = m_dir.file("elsewhere-" + std::to_string(++m_written) + ".txt");
    const Outcome o = Recover(disks, {"0", "--extract", "1:gone.txt", out});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(testutil::ReadFile(out) == m_gone) << o.err;
  }

  testutil::TempDir m_dir{"recover-output"};
  std::string m_gone;
  int m_written = 0;
};

#define REQUIRE_LOOPS()       \
  VT_REQUIRE_ROOT();          \
  VT_REQUIRE_TOOL("mke2fs");  \
  VT_REQUIRE_TOOL("debugfs"); \
  VT_REQUIRE_TOOL("losetup"); \
  VT_REQUIRE_TOOL("sha256sum")

// A second loop device over the scanned image, mounted with the kernel's
// driver: scanning the image, or the first loop device over it, the mount
// is the same disk.
TEST_F(RecoverOutput, ASecondLoopOverTheScannedImageIsTheSameDisk) {
  REQUIRE_LOOPS();
  const std::string image = MakeScannedImage();
  testutil::LoopDevice first(image, 512, 0);
  testutil::LoopDevice second(image, 512, 0);
  ASSERT_TRUE(first.ok() && second.ok()) << first.error() << second.error();
  const std::string mnt = m_dir.file("mnt");
  volfix::TestMount mount(mnt, {"mount", "-o", "noatime", "-t", "ext2", second.Path(), mnt});
  ASSERT_TRUE(mount.ok()) << mount.output();
  for (const std::string& disks : {image, first.Path()}) {
    SCOPED_TRACE(disks);
    ExpectRefused(
        disks, {"--extract", "1:gone.txt", mnt + "/out.txt"}, mnt + "/out.txt",
        "--extract refused: the folder " + mnt + " lies on the scanned disk (" + second.Path() + " -> " + image, image);
    ExpectRefused(disks, {"--raw", "--extract-carved", mnt}, mnt + "/0.bin", "lies on the scanned disk", image);
    ExpectWrittenElsewhere(disks);
  }
}

// A loop device over the scanned loop device's node, or over a second node
// of it removed once attached (sysfs names only the removed node), mounted:
// its bytes are the scanned disk's.
TEST_F(RecoverOutput, ALoopOverTheScannedDevicesNodeIsTheSameDisk) {
  REQUIRE_LOOPS();
  const std::string image = MakeScannedImage();
  testutil::LoopDevice scanned(image, 512, 0);
  ASSERT_TRUE(scanned.ok()) << scanned.error();
  struct stat device;
  ASSERT_EQ(stat(scanned.Path().c_str(), &device), 0);
  const std::string node = m_dir.file("node");
  ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, device.st_rdev), 0) << strerror(errno);
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "over a removed node" : "over its node");
    testutil::LoopDevice over(removed ? node : scanned.Path(), 512, 0);
    if (removed) unlink(node.c_str());
    if (!over.ok() && over.error().find("ermission denied") != std::string::npos)
      GTEST_SKIP() << "the test folder does not open device nodes (nodev): " << over.error();
    ASSERT_TRUE(over.ok()) << over.error();
    const std::string mnt = m_dir.file("mnt");
    volfix::TestMount mount(mnt, {"mount", "-o", "noatime", "-t", "ext2", over.Path(), mnt});
    ASSERT_TRUE(mount.ok()) << mount.output();
    for (const std::string& disks : {scanned.Path(), image}) {
      SCOPED_TRACE(disks);
      const std::string road = "lies on the scanned disk (" + over.Path() + " -> " + scanned.Path();
      ExpectRefused(disks, {"--extract", "1:gone.txt", mnt + "/out.txt"}, mnt + "/out.txt", road, image);
      ExpectRefused(disks, {"--raw", "--extract-carved", mnt}, mnt + "/0.bin", road, image);
      EXPECT_EQ(testutil::Run({"ls", "-A", mnt}).output, "keep.txt\nlost+found\n");
    }
  }
}

// One image by two names: a file of an overlay and the file of the layer
// that holds it (the upper one, or a lower one not yet copied up; through
// an overlay over the overlay too), the one scanned and a loop over the
// other mounted as the output. An overlay whose layers were named relative
// to where it was mounted cannot be followed.
TEST_F(RecoverOutput, AnImageByItsOverlayAndItsLayerNameIsTheSameDisk) {
  REQUIRE_LOOPS();
  if (testutil::ReadFile("/proc/filesystems").find("\toverlay\n") == std::string::npos)
    GTEST_SKIP() << "the kernel has no overlay file system";
  const std::string image = MakeScannedImage();
  const std::string lower = m_dir.file("lower"), upper = m_dir.file("upper"), merged = m_dir.file("merged");
  ASSERT_EQ(testutil::Run({"mkdir", "-p", lower, upper, m_dir.file("work"), m_dir.file("rel/lower"),
                           m_dir.file("rel/upper"), m_dir.file("rel/work")})
                .exitCode,
            0);
  ASSERT_EQ(testutil::Run({"cp", image, lower + "/low.img"}).exitCode, 0);
  ASSERT_EQ(testutil::Run({"cp", image, m_dir.file("rel/upper/up.img")}).exitCode, 0);
  volfix::TestMount overlay(merged,
                            {"mount", "-t", "overlay", "overlay", "-o",
                             "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + m_dir.file("work"), merged});
  ASSERT_TRUE(overlay.ok()) << overlay.output();
  ASSERT_EQ(testutil::Run({"cp", image, merged + "/up.img"}).exitCode, 0);
  // An overlay over the first one: its layers lie on two file systems, and
  // it gives its files device numbers that no mount shows.
  ASSERT_EQ(testutil::Run({"mkdir", "-p", m_dir.file("upper2"), m_dir.file("work2")}).exitCode, 0);
  const std::string merged2 = m_dir.file("merged2");
  volfix::TestMount overOverlay(
      merged2,
      {"mount", "-t", "overlay", "overlay", "-o",
       "lowerdir=" + merged + ",upperdir=" + m_dir.file("upper2") + ",workdir=" + m_dir.file("work2"), merged2});
  ASSERT_TRUE(overOverlay.ok()) << overOverlay.output();
  volfix::TestMount relative(m_dir.file("rel/merged"),
                             {"sh", "-c",
                              "cd " + testutil::Quote(m_dir.file("rel")) +
                                  " && mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work merged"});
  ASSERT_TRUE(relative.ok()) << relative.output();
  const struct {
    std::string scanned, output, says;
  } cases[] = {
      {merged + "/up.img", upper + "/up.img", upper + "/up.img -> " + merged + "/up.img)"},
      {upper + "/up.img", merged + "/up.img", merged + "/up.img -> " + upper + "/up.img)"},
      {merged + "/low.img", lower + "/low.img", lower + "/low.img -> " + merged + "/low.img)"},
      {merged2 + "/low.img", lower + "/low.img",
       lower + "/low.img -> " + merged + "/low.img -> " + merged2 + "/low.img)"},
      {m_dir.file("rel/merged/up.img"), m_dir.file("rel/upper/up.img"),
       "cannot tell whether the folder " + m_dir.file("mnt") + " lies on the scanned disk: " +
           m_dir.file("rel/merged/up.img") + " lies on overlay at " + m_dir.file("rel/merged") +
           " (its file in the layers cannot be told: its layer folder 'upper' is no absolute path)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scanned + " scanned, a loop over " + c.output + " mounted");
    testutil::LoopDevice loop(c.output, 512, 0);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::string mnt = m_dir.file("mnt");
    volfix::TestMount mount(mnt, {"mount", "-o", "noatime", "-t", "ext2", loop.Path(), mnt});
    ASSERT_TRUE(mount.ok()) << mount.output();
    const std::string says = c.says.find("cannot tell") == 0 ? c.says : loop.Path() + " -> " + c.says;
    ExpectRefused(c.scanned, {"--extract", "1:gone.txt", mnt + "/out.txt"}, mnt + "/out.txt", says, c.scanned);
    ExpectRefused(c.scanned, {"--raw", "--extract-carved", mnt}, mnt + "/0.bin", says, c.scanned);
    EXPECT_EQ(testutil::Run({"ls", "-A", mnt}).output, "keep.txt\nlost+found\n");
  }
}

// ntfs-3g over a second loop device (fuseblk) and over the image file
// itself (a FUSE mount naming the file).
TEST_F(RecoverOutput, NtfsThreeGOverTheScannedImageIsTheSameDisk) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("mkntfs");
  VT_REQUIRE_TOOL("ntfs-3g");
  VT_REQUIRE_TOOL("sha256sum");
  if (!testutil::HaveFuse()) GTEST_SKIP() << "needs /dev/fuse (runs in CI)";
  const std::string image = m_dir.file("ntfs.img");
  ASSERT_EQ(testutil::Run({"truncate", "-s", "16M", image}).exitCode, 0);
  const testutil::CommandResult made = testutil::Run({"mkntfs", "-q", "-F", "-Q", image});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string mnt = m_dir.file("mnt");
  {
    testutil::LoopDevice loop(image, 512, 0);
    ASSERT_TRUE(loop.ok()) << loop.error();
    volfix::TestMount mount(mnt, {"ntfs-3g", loop.Path(), mnt});
    ASSERT_TRUE(mount.ok()) << mount.output();
    ExpectRefused(image, {"--extract", "1:a.txt", mnt + "/out.txt"}, mnt + "/out.txt",
                  "lies on the scanned disk (" + loop.Path() + " -> " + image + ")", image);
  }
  volfix::TestMount mount(mnt, {"ntfs-3g", image, mnt});
  ASSERT_TRUE(mount.ok()) << mount.output();
  ExpectRefused(
      image, {"--extract-id", "1:64", mnt + "/out.txt"}, mnt + "/out.txt",
      "--extract-id refused: the folder " + mnt + " lies on the scanned disk (fuse at " + mnt + " -> " + image + ")",
      image);
}

// An image stored on the scanned volume, attached to a loop device and
// mounted: its file system lies on the scanned disk.
TEST_F(RecoverOutput, AnImageStoredOnTheScannedVolumeIsTheSameDisk) {
  REQUIRE_LOOPS();
  const std::string image = MakeScannedImage();
  testutil::LoopDevice loop(image, 512, 0);
  ASSERT_TRUE(loop.ok()) << loop.error();
  const std::string mnt = m_dir.file("mnt"), inner = m_dir.file("inner");
  volfix::TestMount mount(mnt, {"mount", "-o", "noatime", "-t", "ext2", loop.Path(), mnt});
  ASSERT_TRUE(mount.ok()) << mount.output();
  const std::string nested = mnt + "/nested.img";
  ASSERT_EQ(testutil::Run({"truncate", "-s", "4M", nested}).exitCode, 0);
  ASSERT_EQ(testutil::Run({"mke2fs", "-q", "-t", "ext2", "-F", nested}).exitCode, 0);
  testutil::LoopDevice nestedLoop(nested, 512, 0);
  ASSERT_TRUE(nestedLoop.ok()) << nestedLoop.error();
  volfix::TestMount innerMount(inner, {"mount", "-o", "noatime", "-t", "ext2", nestedLoop.Path(), inner});
  ASSERT_TRUE(innerMount.ok()) << innerMount.output();
  for (const std::string& disks : {image, loop.Path()}) {
    SCOPED_TRACE(disks);
    ExpectRefused(disks, {"--extract", "1:gone.txt", inner + "/out.txt"}, inner + "/out.txt",
                  "lies on the scanned disk (" + nestedLoop.Path() + " -> " + nested + " -> " + loop.Path(), image);
  }
}

// An overlay whose upper and work folders lie on the scanned volume, its
// lower folder elsewhere.
TEST_F(RecoverOutput, AnOverlayWhoseUpperFolderLiesOnTheScannedVolumeIsTheSameDisk) {
  REQUIRE_LOOPS();
  const std::string image = MakeScannedImage();
  testutil::LoopDevice loop(image, 512, 0);
  ASSERT_TRUE(loop.ok()) << loop.error();
  const std::string mnt = m_dir.file("mnt"), lower = m_dir.file("lower"), merged = m_dir.file("merged");
  volfix::TestMount mount(mnt, {"mount", "-o", "noatime", "-t", "ext2", loop.Path(), mnt});
  ASSERT_TRUE(mount.ok()) << mount.output();
  ASSERT_EQ(testutil::Run({"mkdir", "-p", lower, mnt + "/upper", mnt + "/work"}).exitCode, 0);
  volfix::TestMount overlay(merged,
                            {"mount", "-t", "overlay", "overlay", "-o",
                             "lowerdir=" + lower + ",upperdir=" + mnt + "/upper,workdir=" + mnt + "/work", merged});
  ASSERT_TRUE(overlay.ok()) << overlay.output();
  ExpectRefused(image, {"--extract", "1:gone.txt", merged + "/out.txt"}, merged + "/out.txt",
                "lies on the scanned disk (overlay at " + merged + " -> " + loop.Path() + " -> " + image + ")", image);
  EXPECT_NE(testutil::Run({"test", "-e", mnt + "/upper/out.txt"}).exitCode, 0);
}

// An overlay whose upper folder was moved after it was mounted: the mount
// table names a folder that is not there, so where its writes land cannot
// be told. Refused with that reason, unless --allow-unknown-target.
TEST_F(RecoverOutput, AnUnknownRoadIsRefusedUnlessAllowed) {
  REQUIRE_LOOPS();
  const std::string image = MakeScannedImage();
  const std::string lower = m_dir.file("lower"), upper = m_dir.file("upper"), work = m_dir.file("work"),
                    merged = m_dir.file("merged");
  ASSERT_EQ(testutil::Run({"mkdir", "-p", lower, upper, work}).exitCode, 0);
  volfix::TestMount overlay(merged, {"mount", "-t", "overlay", "overlay", "-o",
                                     "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work, merged});
  ASSERT_TRUE(overlay.ok()) << overlay.output();
  ASSERT_EQ(rename(upper.c_str(), (upper + ".moved").c_str()), 0);
  ExpectRefused(image, {"--extract", "1:gone.txt", merged + "/out.txt"}, merged + "/out.txt",
                "cannot tell whether the folder " + merged + " lies on the scanned disk: overlay at " + merged +
                    ": its upper folder '" + upper +
                    "' cannot be found (--allow-unknown-target writes there all the same)",
                image);
  const Outcome o = Recover(image, {"0", "--allow-unknown-target", "--extract", "1:gone.txt", merged + "/out.txt"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_TRUE(testutil::ReadFile(merged + "/out.txt") == m_gone);
}

// The output folder swapped, once the scan is over, for a link to the
// scanned volume's mount: nothing is written there, nor in the folder that
// was opened, for the extraction and the carved files alike.
TEST_F(RecoverOutput, AFolderSwappedForALinkToTheScannedVolumeDuringTheScanIsRefused) {
  REQUIRE_LOOPS();
  const std::string image = MakeScannedImage();
  testutil::LoopDevice loop(image, 512, 0);
  ASSERT_TRUE(loop.ok()) << loop.error();
  const std::string mnt = m_dir.file("mnt");
  volfix::TestMount mount(mnt, {"mount", "-o", "noatime", "-t", "ext2", loop.Path(), mnt});
  ASSERT_TRUE(mount.ok()) << mount.output();
  volfix::EnvGuard env(image);
  RecoveryRequest request;
  ASSERT_TRUE(platform::GetDiskEntry(volfix::DiskNumberOf(image), &request.disk));
  ImageFileDevice device(image, 512);
  request.device = &device;
  request.volumeName = "disk 0";
  RegisterRecoveryEngines(EngineSelection());
  for (const bool carved : {false, true}) {
    SCOPED_TRACE(carved ? "--extract-carved" : "--extract");
    const std::string folder = m_dir.file(carved ? "carved" : "out"), moved = folder + ".opened";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    request.extract = !carved;
    request.extractPath = "gone.txt";
    request.extractTree = 1;
    request.extractOut = folder + "/gone.txt";
    request.raw = carved;
    request.extractCarvedDir = carved ? folder : std::string();
    request.afterScan = [&] {
      ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
      ASSERT_EQ(symlink(mnt.c_str(), folder.c_str()), 0);
    };
    const std::string before = Sha256(image);
    char* err = nullptr;
    size_t errSize = 0;
    FILE* errStream = open_memstream(&err, &errSize);
    FILE* out = fopen("/dev/null", "w");
    const int code = RunRecovery(request, out, errStream);
    fclose(out);
    fclose(errStream);
    const std::string said(err, errSize);
    free(err);
    EXPECT_EQ(code, kRecoverUsage) << said;
    EXPECT_NE(said.find(std::string(carved ? "--extract-carved" : "--extract") + " refused: the folder " + folder +
                        " was moved or replaced during the scan"),
              std::string::npos)
        << said;
    EXPECT_EQ(testutil::Run({"ls", "-A", moved}).output, "");
    EXPECT_EQ(testutil::Run({"ls", "-A", mnt}).output, "keep.txt\nlost+found\n");
    EXPECT_EQ(Sha256(image), before);
  }
  ClearScanEngineRegistry();
}

// The scanned image, its loop device, a link to either and an existing file
// are never an OUT; the scanned image is no carved files' folder.
TEST_F(RecoverOutput, TheScannedImageItselfIsNeverWritten) {
  REQUIRE_LOOPS();
  const std::string image = MakeScannedImage();
  testutil::LoopDevice loop(image, 512, testutil::LoopDevice::kReadOnly);
  ASSERT_TRUE(loop.ok()) << loop.error();
  const std::string link = m_dir.file("link.img"), dangling = m_dir.file("dangling");
  ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(m_dir.file("nowhere").c_str(), dangling.c_str()), 0);
  const struct {
    std::string disks;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {image, {"--extract", "1:gone.txt", image}, " exists"},
      {image, {"--extract-id", "12", link}, " exists"},
      {image, {"--extract", "1:gone.txt", dangling}, " exists"},
      {loop.Path(), {"--extract", "1:gone.txt", loop.Path()}, " exists"},
      {image, {"--extract", "1:gone.txt", image + "/"}, "names no file"},
      {image, {"--extract", "1:gone.txt", image + "/x"}, "is not a folder"},
      {image, {"--raw", "--extract-carved", image}, "is not a folder"},
      {image, {"--raw", "--extract-carved", link}, "is a symbolic link"},
  };
  const std::string before = Sha256(image);
  for (const auto& c : cases) {
    std::vector<std::string> args{"0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = Recover(c.disks, args);
    EXPECT_EQ(o.exitCode, 2) << c.args.back() << ": " << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "") << "refused before the scan";
  }
  EXPECT_EQ(Sha256(image), before);
  EXPECT_EQ(testutil::Run({"readlink", dangling}).output, m_dir.file("nowhere") + "\n");
  EXPECT_NE(testutil::Run({"test", "-e", m_dir.file("nowhere")}).exitCode, 0);
}

// An ext4 inode whose size was damaged after its file was deleted (2^63-1,
// and nearly the whole volume): listed size-damaged, and its extraction to
// a 64 MiB tmpfs writes what its extents hold, then stops (6): the tmpfs
// keeps its room.
TEST_F(RecoverOutput, ADamagedSizeWritesNoMoreThanTheFileRuns) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("mke2fs");
  VT_REQUIRE_TOOL("debugfs");
  const std::string tree = m_dir.file("tree"), image = m_dir.file("ext4.img"), tmpfs = m_dir.file("tmpfs");
  ASSERT_EQ(testutil::Run({"mkdir", "-p", tree}).exitCode, 0);
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "row " + std::to_string(i * 7919) + "\n";
  testutil::WriteFile(tree + "/big.bin", big);
  ASSERT_EQ(testutil::Run({"truncate", "-s", "32M", image}).exitCode, 0);
  ASSERT_EQ(testutil::Run({"mke2fs", "-q", "-t", "ext4", "-b", "4096", "-d", tree, "-F", image}).exitCode, 0);
  const std::string inode = testutil::Run({"debugfs", "-R", "stat /big.bin", image}).output;
  ASSERT_NE(inode.find("Inode: 12 "), std::string::npos) << inode;
  ASSERT_EQ(testutil::Run({"debugfs", "-w", "-R", "rm /big.bin", image}).exitCode, 0);
  const char letter = testutil::VtctlLetterOf(m_dir, image, image);
  ASSERT_NE(letter, 0);
  const std::string volume(1, letter);
  volfix::TestMount mount(tmpfs, {"mount", "-t", "tmpfs", "-o", "size=64M", "tmpfs", tmpfs});
  ASSERT_TRUE(mount.ok()) << mount.output();
  auto freeBytes = [&] {
    struct statvfs st {};
    EXPECT_EQ(statvfs(tmpfs.c_str(), &st), 0);
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  };
  const uint64_t room = freeBytes();
  const uint64_t held = (big.size() + 4095) / 4096 * 4096;  // the extents' whole blocks
  // A size no file on the disk can have (past the 32 MiB volume) is listed
  // all the same, marked, and read up to its runs like any other too large
  // size: no hole runs out to it.
  const char* const sizes[] = {"0x7FFFFFFFFFFFFFFF", "40000000"};
  int n = 0;
  for (const char* size : sizes) {
    SCOPED_TRACE(size);
    const testutil::CommandResult set =
        testutil::Run({"debugfs", "-w", "-R", std::string("sif <12> size ") + size, image});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    const uint64_t recorded = std::stoull(size, nullptr, 0);
    const RecoverListing listing(Recover(image, {volume}));
    const testutil::ListedNode* node = listing.Deleted(1, "big.bin");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->size, recorded);
    EXPECT_EQ(node->marks, "size-damaged");
    const std::string out = tmpfs + "/big." + std::to_string(++n);
    const Outcome o = Recover(image, {volume, "--extract", "1:big.bin", out});
    EXPECT_EQ(o.exitCode, 6) << o.err;
    const std::string got = testutil::ReadFile(out);
    EXPECT_EQ(got.size(), held);
    EXPECT_TRUE(got.compare(0, big.size(), big) == 0);
    EXPECT_NE(o.err.find(std::to_string(held) + " bytes written to " + out + " (the file's runs end before its " +
                         std::to_string(recorded) + " bytes: written in part)"),
              std::string::npos)
        << o.err;
  }
  EXPECT_GE(freeBytes() + held + (1u << 20), room) << "the tmpfs filled up";
}

// An editor's save on NTFS (ntfs-3g): the new text goes to a new file, the
// old file is deleted and the new one renamed to its name; the old file
// is deleted, the new one live, both at report.txt. The complete recovery
// lists both; --extract takes the first listed, --extract-id each of them
// by the id its node line prints, as icat gives the MFT record of that
// number.
TEST_F(RecoverOutput, ExtractionByIdReachesBothFilesAnEditorLeavesAtOnePath) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("mkntfs");
  VT_REQUIRE_TOOL("ntfs-3g");
  VT_REQUIRE_TOOL("icat");
  if (!testutil::HaveFuse()) GTEST_SKIP() << "needs /dev/fuse (runs in CI)";
  const std::string image = m_dir.file("ntfs.img"), mnt = m_dir.file("mnt");
  ASSERT_EQ(testutil::Run({"truncate", "-s", "16M", image}).exitCode, 0);
  ASSERT_EQ(testutil::Run({"mkntfs", "-q", "-F", "-Q", image}).exitCode, 0);
  std::string before, after;
  for (int i = 0; before.size() < 20000; ++i) before += "draft " + std::to_string(i) + "\n";
  for (int i = 0; after.size() < 30000; ++i) after += "final " + std::to_string(i) + "\n";
  {
    volfix::TestMount mount(mnt, {"ntfs-3g", image, mnt});
    ASSERT_TRUE(mount.ok()) << mount.output();
    testutil::WriteFile(mnt + "/report.txt", before);
    ASSERT_EQ(testutil::Run({"sync"}).exitCode, 0);
    testutil::WriteFile(mnt + "/report.txt.tmp", after);
    ASSERT_EQ(unlink((mnt + "/report.txt").c_str()), 0);
    ASSERT_EQ(rename((mnt + "/report.txt.tmp").c_str(), (mnt + "/report.txt").c_str()), 0);
  }
  const RecoverListing listing(Recover(image, {"0"}));
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  std::vector<const testutil::ListedNode*> both;
  for (const testutil::ListedNode& n : listing.nodes)
    if (n.tree == 1 && n.path == "report.txt") both.push_back(&n);
  ASSERT_EQ(both.size(), 2u);
  ASSERT_NE(both[0]->deleted, both[1]->deleted);
  int n = 0;
  for (const testutil::ListedNode* node : both) {
    const std::string id = std::to_string(node->id);
    const std::string out = m_dir.file("by-id-" + id);
    const Outcome o = Recover(image, {"0", "--extract-id", "1:" + id, out});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    const std::string icat = testutil::Run({"icat", image, id}).output;
    EXPECT_TRUE(testutil::ReadFile(out) == icat) << id;
    EXPECT_TRUE(testutil::ReadFile(out) == (node->deleted ? before : after)) << id;
    ++n;
  }
  EXPECT_EQ(n, 2);
  const std::string first = m_dir.file("by-path");
  EXPECT_EQ(Recover(image, {"0", "--extract", "1:report.txt", first}).exitCode, 0);
  EXPECT_TRUE(testutil::ReadFile(first) == testutil::ReadFile(m_dir.file("by-id-" + std::to_string(both[0]->id))));
}

// The deleted-file recovery of an Ext2 volume that never lost a file lists
// its partition and no node: it found nothing (1); the same volume with a
// deleted file lists it (0).
TEST_F(RecoverOutput, AVolumeWithoutDeletedFilesExitsOne) {
  VT_REQUIRE_TOOL("mke2fs");
  VT_REQUIRE_TOOL("debugfs");
  const std::string tree = m_dir.file("tree"), image = m_dir.file("live.img");
  ASSERT_EQ(testutil::Run({"mkdir", "-p", tree + "/docs"}).exitCode, 0);
  testutil::WriteFile(tree + "/docs/a.txt", std::string(5000, 'a'));
  testutil::WriteFile(tree + "/b.txt", "b");
  ASSERT_EQ(testutil::Run({"truncate", "-s", "8M", image}).exitCode, 0);
  ASSERT_EQ(testutil::Run({"mke2fs", "-q", "-t", "ext2", "-d", tree, "-F", image}).exitCode, 0);
  const char letter = testutil::VtctlLetterOf(m_dir, image, image);
  ASSERT_NE(letter, 0);
  Outcome o = Recover(image, {std::string(1, letter)});
  EXPECT_EQ(o.exitCode, 1) << o.err;
  ASSERT_EQ(o.Records().size(), 1u) << o.out;
  EXPECT_EQ(o.Records()[0][0], "partition");
  ASSERT_EQ(testutil::Run({"debugfs", "-w", "-R", "rm /docs/a.txt", image}).exitCode, 0);
  o = Recover(image, {std::string(1, letter)});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find("\tf\tdeleted\t5000\t"), std::string::npos) << o.out;
}

}  // namespace
