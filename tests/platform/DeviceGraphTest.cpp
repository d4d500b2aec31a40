// Whether a file written on a file system could land on a scanned disk,
// decided on made-up device graphs (every road the system can build: a
// partition, a second loop over one image, an image stored on the scanned
// volume, device mapper and md, an overlay's upper folder, FUSE over a
// device or a file, one file by its overlay name and its layer's), and the
// mount-table rules that describe the file systems without a device of
// their own and name an overlay's layers; and which devices read a range of
// a disk (by their offsets and sizes) and whether one of them has the range
// in use, on a made-up disk with two partitions and every road to them;
// and where a volume reached by any road finally lies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/DeviceGraph.h"
#include "platform/DeviceGraphProbe.h"
#include "platform/MountTable.h"

namespace {

using platform::DeviceGraph;
using platform::DeviceNode;
using platform::FileKey;
using platform::OutputVerdict;
using platform::ScannedDisk;
using Kind = DeviceNode::Kind;
using Verdict = OutputVerdict::Kind;

const dev_t kVda = makedev(253, 0);  // the root file system's disk
const dev_t kSdb = makedev(8, 16);   // a disk with two partitions
const dev_t kSdb1 = makedev(8, 17);
const dev_t kSdb2 = makedev(8, 18);
const dev_t kSdc = makedev(8, 32);  // another disk
const dev_t kSdc1 = makedev(8, 33);
const dev_t kLoop3 = makedev(7, 3);  // over disk.img
const dev_t kLoop3p1 = makedev(259, 0);
const dev_t kLoop7 = makedev(7, 7);    // a second loop over disk.img
const dev_t kLoop9 = makedev(7, 9);    // over nested.img, a file on loop3p1's file system
const dev_t kLoop10 = makedev(7, 10);  // over a file on sdb1's file system
const dev_t kDm0 = makedev(254, 0);    // on sdb2
const dev_t kDm1 = makedev(254, 1);    // on sdc1
const dev_t kMd0 = makedev(9, 0);      // on sdb1 and sdc1
const dev_t kOverlayOnLoop = makedev(0, 50);
const dev_t kOverlayOnVda = makedev(0, 51);
const dev_t kTmpfs = makedev(0, 40);
const dev_t kFuseUnknown = makedev(0, 60);
const dev_t kFuseOnImage = makedev(0, 61);
const dev_t kFuseOnLoop7 = makedev(0, 62);
const dev_t kFuseOnBoth = makedev(0, 63);  // unknown below, and loop3p1 below too
const dev_t kLoopA = makedev(0, 70);       // two stacked file systems over each other
const dev_t kLoopB = makedev(0, 71);
const dev_t kOverlayQ = makedev(0, 52);  // its layers lie on vda
const dev_t kLoop11 = makedev(7, 11);    // over disk.img by its name on the overlay at /q
const dev_t kLoop12 = makedev(7, 12);    // over a file on /q whose layer cannot be told
const dev_t kLoop13 = makedev(7, 13);    // over a file of an overlay whose layers lie on several file systems

const FileKey kImage{kVda, 100};      // disk.img
const FileKey kNested{kLoop3p1, 12};  // nested.img
const FileKey kOnSdb1{kSdb1, 5};
const FileKey kImageOnQ{kOverlayQ, 100};  // disk.img, as the overlay at /q shows it
const FileKey kHiddenOnQ{kOverlayQ, 200};
const FileKey kOnSdc1{kSdc1, 9};
const FileKey kOnLayerDevice{makedev(0, 53), 9};  // that file as the overlay shows it: a device no mount has

DeviceNode Block(const std::string& name, dev_t whole = 0, std::vector<dev_t> lower = {},
                 std::vector<FileKey> files = {}, std::vector<dev_t> upper = {}) {
  DeviceNode n;
  n.kind = Kind::Block;
  n.name = name;
  n.whole = whole;
  n.lower = std::move(lower);
  n.files = std::move(files);
  n.upper = std::move(upper);
  return n;
}

DeviceNode Stacked(const std::string& name, std::vector<dev_t> lower, std::vector<FileKey> files = {}) {
  DeviceNode n;
  n.kind = Kind::Stacked;
  n.name = name;
  n.lower = std::move(lower);
  n.files = std::move(files);
  return n;
}

DeviceGraph MachineGraph() {
  DeviceGraph g;
  g.nodes[kVda] = Block("/dev/vda");
  g.nodes[kSdb] = Block("/dev/sdb", 0, {}, {}, {kSdb1, kSdb2});
  g.nodes[kSdb1] = Block("/dev/sdb1", kSdb, {}, {}, {kMd0});
  g.nodes[kSdb2] = Block("/dev/sdb2", kSdb, {}, {}, {kDm0});
  g.nodes[kSdc] = Block("/dev/sdc", 0, {}, {}, {kSdc1});
  g.nodes[kSdc1] = Block("/dev/sdc1", kSdc, {}, {}, {kDm1, kMd0});
  g.nodes[kLoop3] = Block("/dev/loop3", 0, {}, {kImage}, {kLoop3p1});
  g.nodes[kLoop3p1] = Block("/dev/loop3p1", kLoop3);
  g.nodes[kLoop7] = Block("/dev/loop7", 0, {}, {kImage});
  g.nodes[kLoop9] = Block("/dev/loop9", 0, {}, {kNested});
  g.nodes[kLoop10] = Block("/dev/loop10", 0, {}, {kOnSdb1});
  g.nodes[kDm0] = Block("/dev/dm-0", 0, {kSdb2});
  g.nodes[kDm1] = Block("/dev/dm-1", 0, {kSdc1});
  g.nodes[kMd0] = Block("/dev/md0", 0, {kSdb1, kSdc1});
  g.nodes[kOverlayOnLoop] = Stacked("overlay at /o", {kLoop3p1, kLoop3p1});
  g.nodes[kOverlayOnVda] = Stacked("overlay at /p", {kVda});
  g.nodes[kTmpfs].kind = Kind::Memory;
  g.nodes[kFuseUnknown].kind = Kind::Unknown;
  g.nodes[kFuseUnknown].name = "fuse.x at /f";
  g.nodes[kFuseUnknown].why = "names nothing";
  g.nodes[kFuseOnImage] = Stacked("fuse at /g", {}, {kImage});
  g.nodes[kFuseOnLoop7] = Stacked("fuseblk at /h", {kLoop7});
  g.nodes[kFuseOnBoth] = Stacked("fuse at /i", {kFuseUnknown, kLoop3p1});
  g.nodes[kLoopA] = Stacked("a", {kLoopB});
  g.nodes[kLoopB] = Stacked("b", {kLoopA, kVda});
  g.nodes[kOverlayQ] = Stacked("overlay at /q", {kVda});
  g.nodes[kLoop11] = Block("/dev/loop11", 0, {}, {kImageOnQ});
  g.nodes[kLoop12] = Block("/dev/loop12", 0, {}, {kHiddenOnQ});
  g.nodes[kLoop13] = Block("/dev/loop13", 0, {}, {kOnLayerDevice});
  g.layerFiles[kImageOnQ] = kImage;
  g.layerFiles[kOnLayerDevice] = kOnSdc1;
  g.fileNames[kOnLayerDevice] = "/r/f.img";
  g.fileNames[kOnSdc1] = "/s/f.img";
  g.hiddenFiles[kHiddenOnQ] = "overlay at /q (why)";
  g.fileNames[kImage] = "/images/disk.img";
  g.fileNames[kNested] = "/mnt/scanned/nested.img";
  g.fileNames[kImageOnQ] = "/q/disk.img";
  g.fileNames[kHiddenOnQ] = "/q/other.img";
  return g;
}

ScannedDisk ImageDisk(const FileKey& image = kImage) {
  ScannedDisk d;
  d.kind = ScannedDisk::Kind::ImageFile;
  d.image = image;
  return d;
}

ScannedDisk BlockDisk(dev_t dev) {
  ScannedDisk d;
  d.kind = ScannedDisk::Kind::BlockDevice;
  d.device = dev;
  return d;
}

const char* KindName(Verdict v) {
  return v == Verdict::Allowed ? "allowed" : v == Verdict::OnScannedDisk ? "on the scanned disk" : "unknown";
}

TEST(DeviceGraph, EveryRoadToTheScannedDiskIsFoundAndNoOtherIs) {
  const DeviceGraph g = MachineGraph();
  const struct {
    const char* what;
    ScannedDisk disk;
    dev_t output;
    Verdict verdict;
    const char* reason;  // the road met, or what cannot be told
  } cases[] = {
      // The scanned disk is the image file disk.img.
      {"the file system holding the image", ImageDisk(), kVda, Verdict::Allowed, ""},
      {"a loop over the image", ImageDisk(), kLoop7, Verdict::OnScannedDisk, "/dev/loop7 -> /images/disk.img"},
      {"a loop partition over the image", ImageDisk(), kLoop3p1, Verdict::OnScannedDisk,
       "/dev/loop3p1 -> /dev/loop3 -> /images/disk.img"},
      {"an image stored on the scanned volume", ImageDisk(), kLoop9, Verdict::OnScannedDisk,
       "/dev/loop9 -> /mnt/scanned/nested.img -> /dev/loop3p1 -> /dev/loop3 -> /images/disk.img"},
      {"an overlay whose upper folder lies on it", ImageDisk(), kOverlayOnLoop, Verdict::OnScannedDisk,
       "overlay at /o -> /dev/loop3p1 -> /dev/loop3 -> /images/disk.img"},
      {"an overlay elsewhere", ImageDisk(), kOverlayOnVda, Verdict::Allowed, ""},
      {"tmpfs", ImageDisk(), kTmpfs, Verdict::Allowed, ""},
      {"FUSE over the image file", ImageDisk(), kFuseOnImage, Verdict::OnScannedDisk, "fuse at /g -> /images/disk.img"},
      {"FUSE over a second loop", ImageDisk(), kFuseOnLoop7, Verdict::OnScannedDisk,
       "fuseblk at /h -> /dev/loop7 -> /images/disk.img"},
      {"FUSE of unknown source", ImageDisk(), kFuseUnknown, Verdict::Unknown, "fuse.x at /f: names nothing"},
      {"a road found beats one unknown", ImageDisk(), kFuseOnBoth, Verdict::OnScannedDisk,
       "fuse at /i -> /dev/loop3p1 -> /dev/loop3 -> /images/disk.img"},
      {"a file system nothing describes", ImageDisk(), makedev(0, 99), Verdict::Unknown,
       "nothing tells what the file system 0:99 writes to"},
      {"a block device nothing describes", ImageDisk(), makedev(65, 1), Verdict::Allowed, ""},
      {"another disk", ImageDisk(), kSdc1, Verdict::Allowed, ""},
      {"stacked file systems over each other", ImageDisk(), kLoopA, Verdict::Allowed, ""},
      // The scanned disk is the loop device over disk.img.
      {"its own partition", BlockDisk(kLoop3), kLoop3p1, Verdict::OnScannedDisk, "/dev/loop3p1 -> /dev/loop3"},
      {"a second loop over its backing file", BlockDisk(kLoop3), kLoop7, Verdict::OnScannedDisk,
       "/dev/loop7 -> /images/disk.img -> /dev/loop3"},
      {"an image on its partition", BlockDisk(kLoop3), kLoop9, Verdict::OnScannedDisk,
       "/dev/loop9 -> /mnt/scanned/nested.img -> /dev/loop3p1 -> /dev/loop3"},
      {"the file system of its backing file", BlockDisk(kLoop3), kVda, Verdict::Allowed, ""},
      // The scanned disk is sdb.
      {"its partition", BlockDisk(kSdb), kSdb1, Verdict::OnScannedDisk, "/dev/sdb1 -> /dev/sdb"},
      {"device mapper on its partition", BlockDisk(kSdb), kDm0, Verdict::OnScannedDisk,
       "/dev/dm-0 -> /dev/sdb2 -> /dev/sdb"},
      {"md over it and another disk", BlockDisk(kSdb), kMd0, Verdict::OnScannedDisk,
       "/dev/md0 -> /dev/sdb1 -> /dev/sdb"},
      {"device mapper on another disk", BlockDisk(kSdb), kDm1, Verdict::Allowed, ""},
      {"a loop over a file on its partition", BlockDisk(kSdb), kLoop10, Verdict::OnScannedDisk,
       "/dev/loop10 -> the file with inode 5 on 8:17 -> /dev/sdb1 -> /dev/sdb"},
      // The scanned disk is one partition: its disk is the same disk.
      {"another partition of its disk", BlockDisk(kSdb1), kSdb2, Verdict::OnScannedDisk,
       "/dev/sdb2 -> /dev/sdb -> /dev/sdb1"},
      // The scanned disk is device mapper over sdb2.
      {"the disk under it", BlockDisk(kDm0), kSdb1, Verdict::OnScannedDisk,
       "/dev/sdb1 -> /dev/sdb -> /dev/sdb2 -> /dev/dm-0"},
      {"a disk not under it", BlockDisk(kDm0), kSdc1, Verdict::Allowed, ""},
      // One file by two names: as an overlay shows it, and in its layer.
      {"a loop over its overlay name", ImageDisk(), kLoop11, Verdict::OnScannedDisk,
       "/dev/loop11 -> /q/disk.img -> /images/disk.img"},
      {"scanned by its overlay name, a loop over its layer's", ImageDisk(kImageOnQ), kLoop7, Verdict::OnScannedDisk,
       "/dev/loop7 -> /images/disk.img -> /q/disk.img"},
      {"the loop over its overlay name scanned", BlockDisk(kLoop11), kLoop7, Verdict::OnScannedDisk,
       "/dev/loop7 -> /images/disk.img -> /q/disk.img -> /dev/loop11"},
      {"the overlay holding it", ImageDisk(kImageOnQ), kOverlayQ, Verdict::Allowed, ""},
      // Writes into an overlay's file land in its layer file, whatever
      // device number the overlay gives the file.
      {"a loop over an overlay's file elsewhere", BlockDisk(kSdb), kLoop13, Verdict::Allowed, ""},
      {"a loop over an overlay's file on it", BlockDisk(kSdc), kLoop13, Verdict::OnScannedDisk,
       "/dev/loop13 -> /r/f.img -> /s/f.img -> /dev/sdc1 -> /dev/sdc"},
      // A file on an overlay whose layer cannot be told may be any file.
      {"a loop over such a file", ImageDisk(), kLoop12, Verdict::Unknown,
       "/q/other.img lies on overlay at /q (why), and may be the scanned disk's file"},
      {"such a file scanned, a loop over another", ImageDisk(kHiddenOnQ), kLoop7, Verdict::Unknown,
       "/q/other.img lies on overlay at /q (why), and /images/disk.img may be that file"},
      {"such a file scanned, no file on the way", ImageDisk(kHiddenOnQ), kSdc1, Verdict::Allowed, ""},
      {"a disk that is no file", BlockDisk(kSdb), kLoop12, Verdict::Allowed, ""},
      // The scanned disk cannot be told.
      {"an unknown scanned disk", ScannedDisk(), kTmpfs, Verdict::Unknown,
       "the scanned disk's device or image file cannot be told"},
  };
  for (const auto& c : cases) {
    const OutputVerdict v = platform::JudgeOutputDevice(g, c.disk, c.output);
    EXPECT_EQ(v.kind, c.verdict) << c.what << ": " << KindName(v.kind) << " " << v.reason;
    EXPECT_EQ(v.reason, c.reason) << c.what;
  }
}

TEST(DeviceGraph, TheCreatedFileMayNotBeTheScannedImage) {
  const DeviceGraph g = MachineGraph();
  const FileKey other{kVda, 101};
  EXPECT_EQ(platform::JudgeOutputDevice(g, ImageDisk(), kVda, &kImage).kind, Verdict::OnScannedDisk);
  EXPECT_EQ(platform::JudgeOutputDevice(g, ImageDisk(), kVda, &other).kind, Verdict::Allowed);
  // The created file's own file system is judged as well.
  const FileKey onLoop{kLoop3p1, 40};
  EXPECT_EQ(platform::JudgeOutputDevice(g, ImageDisk(), kVda, &onLoop).kind, Verdict::OnScannedDisk);
}

platform::MountEntry Mount(const std::string& type, const std::string& source, const std::string& options = "rw") {
  platform::MountEntry m;
  m.fsType = type;
  m.source = source;
  m.mountPoint = "/m";
  m.superOptions = options;
  return m;
}

TEST(DeviceGraph, MountsWithoutADeviceAreDescribedByWhatTheyWriteTo) {
  // The paths the made-up system has.
  std::map<std::string, platform::PathFacts> paths;
  paths["/dev/loop7"] = {S_IFBLK | 0660, makedev(0, 6), kLoop7, 3};
  paths["/img/disk.img"] = {S_IFREG | 0644, kVda, 0, 100};
  paths["/up per"] = {S_IFDIR | 0755, kLoop3p1, 0, 2};
  paths["/work"] = {S_IFDIR | 0755, kLoop3p1, 0, 3};
  paths["/dev/sdb1"] = {S_IFBLK | 0660, makedev(0, 6), kSdb1, 4};
  const platform::PathProbe probe = [&](const std::string& path, platform::PathFacts* out) {
    const auto it = paths.find(path);
    if (it == paths.end()) return false;
    *out = it->second;
    return true;
  };
  platform::FuseDaemonHold daemon;
  daemon.devices.insert(kLoop7);
  daemon.files.insert({kVda, 100});
  daemon.fileNames[{kVda, 100}] = "/img/disk.img";
  platform::FuseDaemonHold nothing;
  const struct {
    const char* what;
    platform::MountEntry mount;
    const platform::FuseDaemonHold* daemon;
    Kind kind;
    std::vector<dev_t> lower;
    std::vector<FileKey> files;
    const char* why;
  } cases[] = {
      {"tmpfs", Mount("tmpfs", "tmpfs"), nullptr, Kind::Memory, {}, {}, ""},
      {"an overlay writes to its upper and work folders",
       Mount("overlay", "overlay", "rw,lowerdir=/l,upperdir=/up\\040per,workdir=/work"),
       nullptr,
       Kind::Stacked,
       {kLoop3p1, kLoop3p1},
       {},
       ""},
      {"an overlay whose upper folder is out of sight",
       Mount("overlay", "overlay", "rw,lowerdir=/l,upperdir=/gone"),
       nullptr,
       Kind::Unknown,
       {},
       {},
       "upper folder '/gone'"},
      {"a read-only overlay writes nothing",
       Mount("overlay", "overlay", "ro,lowerdir=/l:/k"),
       nullptr,
       Kind::Stacked,
       {},
       {},
       ""},
      {"ntfs-3g over a loop device", Mount("fuseblk", "/dev/loop7"), nullptr, Kind::Stacked, {kLoop7}, {}, ""},
      {"ntfs-3g over an image file", Mount("fuse", "/img/disk.img"), nullptr, Kind::Stacked, {}, {kImage}, ""},
      {"a FUSE source that names nothing",
       Mount("fuse.fusefat", "fusefat"),
       &nothing,
       Kind::Unknown,
       {},
       {},
       "FUSE file system from 'fusefat'"},
      {"what its daemon holds open", Mount("fuse.fusefat", "fusefat"), &daemon, Kind::Stacked, {kLoop7}, {kImage}, ""},
      {"sshfs", Mount("fuse.sshfs", "me@host:/"), &daemon, Kind::Unknown, {}, {}, "network"},
      {"nfs", Mount("nfs4", "server:/export"), nullptr, Kind::Unknown, {}, {}, "network"},
      {"btrfs over a partition", Mount("btrfs", "/dev/sdb1"), nullptr, Kind::Stacked, {kSdb1}, {}, ""},
      {"a pool that names no device",
       Mount("zfs", "tank/home"),
       nullptr,
       Kind::Unknown,
       {},
       {},
       "a zfs file system from 'tank/home'"},
  };
  for (const auto& c : cases) {
    std::map<FileKey, std::string> names;
    const DeviceNode n = platform::DescribeMount(c.mount, probe, c.daemon, &names);
    EXPECT_EQ(n.kind, c.kind) << c.what << ": " << n.why;
    EXPECT_EQ(n.lower, c.lower) << c.what;
    EXPECT_EQ(n.files, c.files) << c.what;
    EXPECT_NE(n.why.find(c.why), std::string::npos) << c.what << ": " << n.why;
    if (!c.files.empty()) {
      EXPECT_EQ(names[c.files[0]], "/img/disk.img") << c.what;
    }
  }
}

TEST(DeviceGraph, AnOverlaysLayersAreReadFromItsOptions) {
  const struct {
    const char* options;
    std::vector<std::string> layers;  // upper first, then the lower ones
    const char* why;
  } cases[] = {
      {"rw,lowerdir=/l1:/l2,upperdir=/u,workdir=/w,uuid=on", {"/u", "/l1", "/l2"}, ""},
      {"ro,lowerdir=/l1:/l2", {"/l1", "/l2"}, ""},
      // mountinfo's escapes, then the overlay's own (a backslash before ':').
      {"rw,lowerdir=/a\\134:b:/c\\040d,upperdir=/e\\054f", {"/e,f", "/a:b", "/c d"}, ""},
      // The overlay keeps the escapes it was given in upperdir= and
      // lowerdir= (a comma, a colon, a backslash), and shows them escaped
      // again; a lowerdir+= folder is one name as it stands.
      {"rw,lowerdir=/l\\134\\134x:/m\\134\\054n,upperdir=/u\\134\\054v\\134\\134w,workdir=/w\\134\\054",
       {"/u,v\\w", "/l\\x", "/m,n"},
       ""},
      {"rw,upperdir=/u,lowerdir+=/a\\134b:c", {"/u", "/a\\b:c"}, ""},
      // Data-only layers hold no name.
      {"rw,lowerdir=/l1::/data1::/data2,upperdir=/u", {"/u", "/l1"}, ""},
      {"rw,upperdir=/u,lowerdir+=/l1,lowerdir+=/l2,datadir+=/d", {"/u", "/l1", "/l2"}, ""},
      {"rw,lowerdir=l1,upperdir=/u", {}, "its layer folder 'l1' is no absolute path"},
      {"rw,lowerdir=/l1,upperdir=u", {}, "its layer folder 'u' is no absolute path"},
      {"rw,xino=off", {}, "its mount options name no lower folder"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> layers;
    std::string why;
    const bool told = platform::OverlayLayers(c.options, &layers, &why);
    EXPECT_EQ(told, std::string(c.why).empty()) << c.options << ": " << why;
    if (told) {
      EXPECT_EQ(layers, c.layers) << c.options;
    }
    EXPECT_EQ(why, c.why) << c.options;
  }
}

// A disk image of 64 MiB with two partitions, attached as loop3 with its
// partitions (the disk the wipe runs on), and the volume its first
// partition: bytes [1 MiB, 21 MiB).
constexpr uint64_t kMiB = 1 << 20;
const dev_t kP1 = makedev(259, 1);
const dev_t kP2 = makedev(259, 2);
const dev_t kSecond = makedev(7, 20);      // a second loop over the image
const dev_t kSecondP1 = makedev(259, 20);  // its partition
const dev_t kOverNode = makedev(7, 21);    // a loop over loop3's node
const dev_t kOverP1 = makedev(7, 22);      // a loop over the partition's node
const dev_t kHolder = makedev(254, 5);     // device mapper
const dev_t kFuse = makedev(0, 80);
const dev_t kDmDisk = makedev(254, 9);  // a disk made of sdb2 by device mapper
const dev_t kDmDiskP1 = makedev(259, 30);
const dev_t kDmDiskP2 = makedev(259, 31);

DeviceNode Window(DeviceNode n, uint64_t start, uint64_t size) {
  n.ranged = true;
  n.start = start;
  n.size = size;
  return n;
}

DeviceGraph RangeGraph() {
  DeviceGraph g;
  g.nodes[kVda] = Block("/dev/vda");
  g.nodes[kLoop3] = Window(Block("/dev/loop3", 0, {}, {kImage}, {kP1, kP2}), 0, 64 * kMiB);
  g.nodes[kP1] = Window(Block("/dev/loop3p1", kLoop3), 1 * kMiB, 20 * kMiB);
  g.nodes[kP2] = Window(Block("/dev/loop3p2", kLoop3), 21 * kMiB, 43 * kMiB);
  g.nodes[kSdb] = Block("/dev/sdb", 0, {}, {}, {kSdb1, kSdb2});
  g.nodes[kSdb1] = Window(Block("/dev/sdb1", kSdb), 1 * kMiB, 100 * kMiB);
  g.nodes[kSdb2] = Window(Block("/dev/sdb2", kSdb, {}, {}, {kDmDisk}), 101 * kMiB, 100 * kMiB);
  g.nodes[kDmDisk] = Block("/dev/dm-9", 0, {kSdb2}, {}, {kDmDiskP1, kDmDiskP2});
  g.nodes[kDmDiskP1] = Window(Block("/dev/dm-9p1", kDmDisk), 1 * kMiB, 50 * kMiB);
  g.nodes[kDmDiskP2] = Window(Block("/dev/dm-9p2", kDmDisk), 51 * kMiB, 49 * kMiB);
  g.fileNames[kImage] = "/images/disk.img";
  return g;
}

TEST(DeviceGraph, EveryDeviceThatReadsTheVolumesRangeIsFoundAndItsUseTold) {
  using Change = std::function<void(DeviceGraph&)>;
  auto mounted = [](dev_t dev, const char* at) { return [=](DeviceGraph& g) { g.mountPoints[dev] = {at}; }; };
  auto second = [](uint64_t start, uint64_t size) {
    return [=](DeviceGraph& g) { g.nodes[kSecond] = Window(Block("/dev/loop20", 0, {}, {kImage}), start, size); };
  };
  auto both = [](Change a, Change b) {
    return [=](DeviceGraph& g) {
      a(g);
      b(g);
    };
  };
  const std::string p1Road = " (it reads the volume's bytes: ";
  const struct {
    const char* what;
    ScannedDisk disk;
    uint64_t offset, length;
    std::set<dev_t> own;
    Change change;
    std::string use;  // why it is occupied; empty: it is not
  } cases[] = {
      {"nothing but the disk", BlockDisk(kLoop3), kMiB, 20 * kMiB, {kP1}, [](DeviceGraph&) {}, ""},
      {"its own node mounted: the lock's to take away",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       mounted(kP1, "/media/p1"),
       ""},
      {"the other partition mounted", BlockDisk(kLoop3), kMiB, 20 * kMiB, {kP1}, mounted(kP2, "/media/p2"), ""},
      {"a second loop at the partition's offset, mounted",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       both(second(kMiB, 20 * kMiB), mounted(kSecond, "/mnt/s")),
       "/dev/loop20 is mounted at /mnt/s" + p1Road + "/dev/loop3 -> /images/disk.img -> /dev/loop20)"},
      {"a second loop over the partition's last byte",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       both(second(21 * kMiB - 512, kMiB), mounted(kSecond, "/mnt/s")),
       "/dev/loop20 is mounted at /mnt/s"},
      {"a second loop that begins where the partition ends",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       both(second(21 * kMiB, kMiB), mounted(kSecond, "/mnt/s")),
       ""},
      {"a second loop over the image, attached but not in use",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       second(kMiB, 20 * kMiB),
       ""},
      {"a partition of a second loop over the whole image",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       [](DeviceGraph& g) {
         g.nodes[kSecond] = Window(Block("/dev/loop20", 0, {}, {kImage}, {kSecondP1}), 0, 64 * kMiB);
         g.nodes[kSecondP1] = Window(Block("/dev/loop20p1", kSecond), kMiB, 20 * kMiB);
         g.mountPoints[kSecondP1] = {"/mnt/t", "/mnt/u"};
       },
       "/dev/loop20p1 is mounted at /mnt/t, /mnt/u" + p1Road +
           "/dev/loop3 -> /images/disk.img -> /dev/loop20 -> /dev/loop20p1)"},
      {"a loop over the disk's node (named or removed)",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       [](DeviceGraph& g) {
         g.nodes[kOverNode] = Window(Block("/dev/loop21", 0, {kLoop3}), 4 * kMiB, kMiB);
         g.mountPoints[kOverNode] = {"/mnt/n"};
       },
       "/dev/loop21 is mounted at /mnt/n" + p1Road + "/dev/loop3 -> /dev/loop21)"},
      {"a loop over the disk's node, past the partition",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       [](DeviceGraph& g) {
         g.nodes[kOverNode] = Window(Block("/dev/loop21", 0, {kLoop3}), 30 * kMiB, kMiB);
         g.mountPoints[kOverNode] = {"/mnt/n"};
       },
       ""},
      {"a loop over the partition's own node",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       [](DeviceGraph& g) {
         g.nodes[kOverP1] = Window(Block("/dev/loop22", 0, {kP1}), 0, 20 * kMiB);
         g.mountPoints[kOverP1] = {"/mnt/o"};
       },
       "/dev/loop22 is mounted at /mnt/o" + p1Road + "/dev/loop3 -> /dev/loop3p1 -> /dev/loop22)"},
      {"device mapper over its own node",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       [](DeviceGraph& g) {
         g.nodes[kP1].upper = {kHolder};
         g.nodes[kHolder] = Block("/dev/dm-5", 0, {kP1});
       },
       "/dev/loop3p1 is held by /dev/dm-5" + p1Road + "/dev/loop3 -> /dev/loop3p1)"},
      {"device mapper over the whole disk: which bytes it reads is not known",
       BlockDisk(kLoop3),
       21 * kMiB,
       43 * kMiB,
       {kP2},
       [](DeviceGraph& g) {
         g.nodes[kLoop3].upper.push_back(kHolder);
         g.nodes[kHolder] = Block("/dev/dm-5", 0, {kLoop3});
       },
       "/dev/loop3 is held by /dev/dm-5" + p1Road + "/dev/loop3)"},
      {"device mapper over a second loop",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       both(second(0, 64 * kMiB),
            [](DeviceGraph& g) {
              g.nodes[kSecond].upper = {kHolder};
              g.nodes[kHolder] = Block("/dev/dm-5", 0, {kSecond});
            }),
       "/dev/loop20 is held by /dev/dm-5"},
      {"a second loop held where no mount shows",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       both(second(0, 2 * kMiB), [](DeviceGraph& g) { g.busy[kSecond] = "held open exclusively"; }),
       "/dev/loop20 is held open exclusively"},
      {"FUSE over the image file",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       [](DeviceGraph& g) { g.nodes[kFuse] = Stacked("fuse at /g", {}, {kImage}); },
       "/images/disk.img is mounted by fuse at /g" + p1Road + "/dev/loop3 -> /images/disk.img -> fuse at /g)"},
      {"ntfs-3g over its own node",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       [](DeviceGraph& g) { g.nodes[kFuse] = Stacked("fuseblk at /h", {kP1}); },
       ""},
      {"ntfs-3g over a second loop",
       BlockDisk(kLoop3),
       kMiB,
       20 * kMiB,
       {kP1},
       both(second(kMiB, 20 * kMiB), [](DeviceGraph& g) { g.nodes[kFuse] = Stacked("fuseblk at /h", {kSecond}); }),
       "/dev/loop20 is mounted by fuseblk at /h" + p1Road +
           "/dev/loop3 -> /images/disk.img -> /dev/loop20 -> fuseblk at /h)"},
      // The disk is the image file itself: the partition is a window of it.
      {"a second loop over the image scanned by its name",
       ImageDisk(),
       kMiB,
       20 * kMiB,
       {},
       both(second(2 * kMiB, kMiB), mounted(kSecond, "/mnt/s")),
       "/dev/loop20 is mounted at /mnt/s" + p1Road + "/images/disk.img -> /dev/loop20)"},
      {"the image's loop partition for another window",
       ImageDisk(),
       21 * kMiB,
       43 * kMiB,
       {},
       mounted(kP1, "/media/p1"),
       ""},
      // The disk is device mapper over sdb2: what lies beside its bytes on
      // sdb, and its own other partition, are not the volume's.
      {"a disk made by device mapper",
       BlockDisk(kDmDisk),
       kMiB,
       50 * kMiB,
       {kDmDiskP1},
       both(mounted(kSdb1, "/srv"), mounted(kDmDiskP2, "/data")),
       ""},
      {"a disk made by device mapper, its slave mounted too",
       BlockDisk(kDmDisk),
       kMiB,
       50 * kMiB,
       {kDmDiskP1},
       mounted(kSdb2, "/x"),
       "/dev/sdb2 is mounted at /x" + p1Road + "/dev/dm-9 -> /dev/sdb2)"},
  };
  for (const auto& c : cases) {
    DeviceGraph g = RangeGraph();
    c.change(g);
    std::vector<platform::RangeReader> readers;
    std::string why;
    EXPECT_TRUE(platform::ReadersOfRange(g, c.disk, c.offset, c.length, &readers, &why)) << c.what << ": " << why;
    const std::string use = platform::RangeOccupied(g, readers, c.own);
    if (c.use.empty()) {
      EXPECT_EQ(use, "") << c.what;
    } else {
      EXPECT_EQ(use.compare(0, c.use.size(), c.use), 0) << c.what << ": " << use;
    }
  }
}

TEST(DeviceGraph, ARangeWalkThatCannotBeFinishedSaysSo) {
  DeviceGraph g = RangeGraph();
  std::vector<platform::RangeReader> readers;
  std::string why;
  EXPECT_FALSE(platform::ReadersOfRange(g, ScannedDisk(), 0, kMiB, &readers, &why));
  EXPECT_EQ(why, "the disk's device or image file cannot be told");
  g.cut = "the walk stopped after 1024 devices";
  EXPECT_FALSE(platform::ReadersOfRange(g, BlockDisk(kLoop3), kMiB, kMiB, &readers, &why));
  EXPECT_EQ(why, g.cut);
  // What was found is given all the same.
  std::set<dev_t> found;
  for (const auto& r : readers) found.insert(r.dev);
  EXPECT_TRUE(found.count(kP1));
  EXPECT_FALSE(found.count(kP2));
}


// Where a volume's bytes finally lie, whatever road reaches them: every road
// to the first partition lands in the image file at 1 MiB, for 20 MiB; the
// second partition lands beside it, a disk without anything under it in
// itself, a volume of a device-mapper disk in that disk; windows cut the
// length; roads that cannot be followed say why.
TEST(DeviceGraph, EveryRoadToAVolumeLandsInTheBytesItFinallyLiesOn) {
  const dev_t kOverOverP1 = makedev(7, 23);  // a loop over the loop over the partition's node
  const dev_t kShort = makedev(7, 24);       // a loop over the disk's node, 4 MiB long
  const dev_t kLost = makedev(7, 25);        // a loop whose status cannot be read
  const dev_t kNoStart = makedev(259, 40);   // a partition whose start cannot be read
  const dev_t kRingA = makedev(7, 26), kRingB = makedev(7, 27);
  const dev_t kOnQ = makedev(7, 28);  // over disk.img by its name on the overlay at /q
  auto graph = [&] {
    DeviceGraph g = RangeGraph();
    g.nodes[kSecond] = Window(Block("/dev/loop20", 0, {}, {kImage}), kMiB, 20 * kMiB);
    g.nodes[kOverNode] = Window(Block("/dev/loop21", 0, {kLoop3}), kMiB, 20 * kMiB);
    g.nodes[kOverP1] = Window(Block("/dev/loop22", 0, {kP1}), 0, 20 * kMiB);
    g.nodes[kOverOverP1] = Window(Block("/dev/loop23", 0, {kOverP1}), 0, 20 * kMiB);
    g.nodes[kShort] = Window(Block("/dev/loop24", 0, {kLoop3}), 2 * kMiB, 4 * kMiB);
    DeviceNode lost = Block("/dev/loop25");
    lost.kind = Kind::Unknown;
    lost.why = "a loop device whose status cannot be read, so what it reads cannot be told";
    g.nodes[kLost] = lost;
    g.nodes[kNoStart] = Block("/dev/loop3p9", kLoop3);
    g.nodes[kRingA] = Window(Block("/dev/loop26", 0, {kRingB}), 0, kMiB);
    g.nodes[kRingB] = Window(Block("/dev/loop27", 0, {kRingA}), 0, kMiB);
    g.nodes[kOnQ] = Window(Block("/dev/loop28", 0, {}, {kImageOnQ}), kMiB, 20 * kMiB);
    g.layerFiles[kImageOnQ] = kImage;
    return g;
  }();
  const struct {
    const char* what;
    ScannedDisk disk;
    uint64_t offset, length;
    bool isFile;
    dev_t dev;
    uint64_t at, bytes;
    std::string road;  // or, where no landing is told, why
  } cases[] = {
      {"the partition", BlockDisk(kLoop3), kMiB, 20 * kMiB, true, 0, kMiB, 20 * kMiB,
       "/dev/loop3 -> /images/disk.img"},
      {"the partition by its own node", BlockDisk(kP1), 0, 20 * kMiB, true, 0, kMiB, 20 * kMiB,
       "/dev/loop3p1 -> /dev/loop3 -> /images/disk.img"},
      {"the image's window", ImageDisk(), kMiB, 20 * kMiB, true, 0, kMiB, 20 * kMiB, "/images/disk.img"},
      {"a second loop over the image at the partition", BlockDisk(kSecond), 0, 20 * kMiB, true, 0, kMiB, 20 * kMiB,
       "/dev/loop20 -> /images/disk.img"},
      {"a loop over the disk's node at the partition", BlockDisk(kOverNode), 0, 20 * kMiB, true, 0, kMiB,
       20 * kMiB, "/dev/loop21 -> /dev/loop3 -> /images/disk.img"},
      {"a loop over the partition's node", BlockDisk(kOverP1), 0, 20 * kMiB, true, 0, kMiB, 20 * kMiB,
       "/dev/loop22 -> /dev/loop3p1 -> /dev/loop3 -> /images/disk.img"},
      {"a loop over that loop", BlockDisk(kOverOverP1), 0, 20 * kMiB, true, 0, kMiB, 20 * kMiB,
       "/dev/loop23 -> /dev/loop22 -> /dev/loop3p1 -> /dev/loop3 -> /images/disk.img"},
      {"the image by its name on an overlay", BlockDisk(kOnQ), 0, 20 * kMiB, true, 0, kMiB, 20 * kMiB,
       "/dev/loop28 -> the file with inode 100 on 0:52 -> /images/disk.img"},
      {"the second partition", BlockDisk(kP2), 0, 43 * kMiB, true, 0, 21 * kMiB, 43 * kMiB,
       "/dev/loop3p2 -> /dev/loop3 -> /images/disk.img"},
      {"a part of the first partition by a loop of 4 MiB", BlockDisk(kShort), kMiB, 20 * kMiB, true, 0, 3 * kMiB,
       3 * kMiB, "/dev/loop24 -> /dev/loop3 -> /images/disk.img"},
      {"a partition of a disk", BlockDisk(kSdb1), 0, 100 * kMiB, false, kSdb, kMiB, 100 * kMiB,
       "/dev/sdb1 -> /dev/sdb"},
      {"a partition of a device-mapper disk", BlockDisk(kDmDiskP1), 0, 50 * kMiB, false, kDmDisk, kMiB, 50 * kMiB,
       "/dev/dm-9p1 -> /dev/dm-9"},
      {"a disk the graph does not know", BlockDisk(makedev(8, 80)), 4096, 8192, false, makedev(8, 80), 4096, 8192,
       "8:80"},
      {"a loop whose status cannot be read", BlockDisk(kLost), 0, kMiB, false, 0, 0, 0,
       "/dev/loop25: a loop device whose status cannot be read, so what it reads cannot be told"},
      {"a partition whose start cannot be read", BlockDisk(kNoStart), 0, kMiB, false, 0, 0, 0,
       "where the bytes of /dev/loop3p9 lie in what it reads cannot be told"},
      {"loops over each other", BlockDisk(kRingA), 0, kMiB, false, 0, 0, 0,
       "the devices under /dev/loop26 lead round to /dev/loop26"},
      {"no disk", ScannedDisk(), 0, kMiB, false, 0, 0, 0, "the disk's device or image file cannot be told"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::RangeLanding landing;
    std::string why;
    const bool told = platform::LandingOfRange(graph, c.disk, c.offset, c.length, &landing, &why);
    if (c.bytes == 0) {
      EXPECT_FALSE(told);
      EXPECT_EQ(why, c.road);
      continue;
    }
    ASSERT_TRUE(told) << why;
    EXPECT_EQ(landing.isFile, c.isFile);
    if (c.isFile) {
      EXPECT_TRUE(landing.file == kImage);
    } else {
      EXPECT_EQ(landing.dev, c.dev);
    }
    EXPECT_EQ(landing.offset, c.at);
    EXPECT_EQ(landing.length, c.bytes);
    EXPECT_EQ(landing.road, c.road);
  }
}

}  // namespace
