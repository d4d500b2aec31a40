// The partition and free-space pages on a disk image made here (FAT, ext2
// and an empty partition): the list the disk list service gives, the
// refusals, the confirmation, a wipe through a stand-in run, the result
// dialog, the history row and the rescan exchange between the two pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>
#include <filesystem>
#include <memory>

#include "analysers/VolumeAnalysers.h"
#include "erasure/runs/CHistoryDataBase.h"
#include "erasure/runs/CWipeFreeSpaceRun.h"
#include "erasure/runs/CWipePartitionRun.h"
#include "erasure/runs/EraseResult.h"
#include "erasure/runs/VolumeRunClaim.h"
#include "erasure/runs/WipePageChecks.h"
#include "erasure/ui/CEraseRstDlg.h"
#include "erasure/ui/CWipePartitionPage.h"
#include "libs/runlog/RunLog.h"
#include "libs/tlmqt/CBPQtLabel.h"
#include "platform/DriveLetters.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeMount.h"
#include "shell/CMSGDlg.h"
#include "shell/CRightContent.h"
#include "shell/CRightTab.h"
#include "shell/CRoundBtn.h"
#include "shell/PageFactories.h"
#include "shell/UiHelpers.h"
#include "storage/CDiskListService.h"
#include "storage/IMountDriverWriter.h"
#include "tests/erasure/EraseUiTestSupport.h"
#include "tests/support/BusSpy.h"
#include "tests/support/HoldingProcess.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VolumeFixtures.h"
#include "tests/support/WholeText.h"

using eraseui::AnswerOf;
using eraseui::UiEnv;
using testutil::BusSpy;

namespace {

TEST(WipePartitionPageText, LabelsFileSystemNamesAndFreeSpaceRules) {
  EXPECT_EQ(CWipePartitionPage::GetVolumeLabel(""), QStringLiteral("Local Disk"));
  EXPECT_EQ(CWipePartitionPage::GetVolumeLabel("BACKUP"), QStringLiteral("BACKUP"));
  EXPECT_EQ(CWipePartitionPage::GetVolumeLabel("abcdefghijklmnopqrstuvwxyz0123"),
            QStringLiteral("abcdefghijklmnopqrstuv.."));
  // The type's name, unless the probe named what it found; what nothing
  // recognised reads "Unknown".
  const struct {
    EFileSystemType type;
    const char* probed;
    const char* shown;
  } names[] = {{EFileSystemType::FAT12, "", "FAT12"},      {EFileSystemType::FAT32, "", "FAT32"},
               {EFileSystemType::NTFS, "", "NTFS"},        {EFileSystemType::Ext2, "", "EXT2"},
               {EFileSystemType::Ext3, "", "EXT3"},        {EFileSystemType::Ext3, "EXT4", "EXT4"},
               {EFileSystemType::exFAT, "", "EXFAT"},      {EFileSystemType::HFSPlus, "", "HFS+"},
               {EFileSystemType::RAW, "", "Unknown"},      {EFileSystemType::Unknown, "", "Unknown"},
               {EFileSystemType::Unknown, "SWAP", "SWAP"}, {EFileSystemType::Unknown, "UNKNOWN", "Unknown"}};
  for (const auto& n : names) {
    VolumeRecord record;
    record.fileSystem = n.type;
    snprintf(record.fileSystemName, sizeof record.fileSystemName, "%s", n.probed);
    EXPECT_EQ(CWipePartitionPage::FileSystemName(record), QString::fromLatin1(n.shown)) << n.shown;
  }
}

// The free space of any volume a mount opens is wiped: each file system is
// mounted with the type its superblock names (blkid's), our analysers' kind
// standing in only where blkid could not tell; what no mount opens is
// refused with its reason.
TEST(WipePartitionPageText, EachFileSystemIsMountedWithItsOwnType) {
  const bool ntfs3 = platform::KernelCanMount("ntfs3");
  const bool vfat = platform::KernelCanMount("vfat");
  const struct {
    const char* probed;
    bool nothing;
    platform::VolumeFsKind kind;
    bool kernelHas;    // whether this kernel mounts `type`
    const char* type;  // the kernel type chosen (when kernelHas)
    const char* why;   // words of the refusal; null when it mounts
  } cases[] = {
      {"ext4", false, platform::VolumeFsKind::Ext2, platform::KernelCanMount("ext4"), "ext4", nullptr},
      {"ext3", false, platform::VolumeFsKind::Ext2, platform::KernelCanMount("ext3"), "ext3", nullptr},
      {"ext2", false, platform::VolumeFsKind::Ext2, platform::KernelCanMount("ext2"), "ext2", nullptr},
      {"xfs", false, platform::VolumeFsKind::Unknown, platform::KernelCanMount("xfs"), "xfs", nullptr},
      {"ntfs", false, platform::VolumeFsKind::NTFS, ntfs3, "ntfs3", nullptr},
      {"vfat", false, platform::VolumeFsKind::FAT, vfat, "vfat", nullptr},
      // blkid could not tell (several signatures): the analysers' kind.
      {"", false, platform::VolumeFsKind::Ext2, platform::KernelCanMount("ext4"), "ext4", nullptr},
      {"", true, platform::VolumeFsKind::Ext2, false, "", "no file system was found on it"},
      {"", false, platform::VolumeFsKind::Unknown, false, "", "no file system was found on it"},
      {"swap", false, platform::VolumeFsKind::Unknown, false, "", "a swap area"},
      {"squashfs", false, platform::VolumeFsKind::Unknown, false, "", "(squashfs) can only be read"},
      {"vt_nosuchfs", false, platform::VolumeFsKind::Unknown, false, "",
       "(vt_nosuchfs) cannot be mounted here: the system has no driver for it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.probed) + (c.nothing ? " (nothing)" : ""));
    platform::LetteredVolume v;
    v.fsKind = c.kind;
    platform::MountChoice choice;
    std::string why;
    const bool mounts = platform::ChooseMounter(v, c.probed, c.nothing, &choice, &why);
    if (c.why) {
      EXPECT_FALSE(mounts);
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    } else if (c.kernelHas) {
      EXPECT_TRUE(mounts) << why;
      EXPECT_EQ(choice.type, c.type);
    } else if (mounts) {
      // No kernel driver: only a FUSE mounter of the kind may open it.
      EXPECT_EQ(choice.type, "");
      EXPECT_EQ(choice.fuseKind, c.kind);
    }
  }
}

// A 24 MiB disk image: p1 FAT "VTPAGEFAT" (8 MiB), p2 ext2 "vtpage-ext" (8 MiB),
// p3 HFS+ "vtpage-hfs" (4 MiB; listed, but its free space cannot be wiped).
class WipePage : public ::testing::Test {
 protected:
  static constexpr uint64_t kP1 = 2048, kP2 = 2048 + 16384, kP3 = 2048 + 32768;

  void SetUp() override {
    RegisterVolumeAnalysers();  // as the program does at start
    for (const char* tool : {"sfdisk", "mkfs.fat", "mke2fs"})
      if (!testutil::HaveTool(tool)) GTEST_SKIP() << "missing " << tool;
    dir.reset(new testutil::TempDir("wipepage"));
    disk = dir->file("disk.img");
    ASSERT_EQ(testutil::Run({"truncate", "-s", "24M", disk}).exitCode, 0);
    testutil::WriteFile(disk + ".sfdisk",
                        "label: dos\nstart=2048, size=16384, type=c\nstart=18432, size=16384, type=83\n"
                        "start=34816, size=8192, type=83\n");
    ASSERT_EQ(testutil::Shell("sfdisk -q '" + disk + "' < '" + disk + ".sfdisk'").exitCode, 0);
    const std::string fat = dir->file("p1.img"), ext = dir->file("p2.img"), hfs = dir->file("p3.img");
    ASSERT_EQ(
        testutil::Run({std::string(VANTOREL_BIN_DIR) + "/hfsgen", "-o", hfs, "--name", "vtpage-hfs", "--size", "4M"})
            .exitCode,
        0);
    ASSERT_EQ(testutil::Run({"mkfs.fat", "-F", "16", "-s", "1", "-n", "VTPAGEFAT", "-C", fat, "8192"}).exitCode, 0);
    ASSERT_EQ(testutil::Run({"truncate", "-s", "8M", ext}).exitCode, 0);
    ASSERT_EQ(testutil::Run({"mke2fs", "-q", "-F", "-t", "ext2", "-L", "vtpage-ext", ext}).exitCode, 0);
    ASSERT_EQ(testutil::Run({"dd", "if=" + fat, "of=" + disk, "bs=512", "seek=" + std::to_string(kP1), "conv=notrunc",
                             "status=none"})
                  .exitCode,
              0);
    ASSERT_EQ(testutil::Run({"dd", "if=" + ext, "of=" + disk, "bs=512", "seek=" + std::to_string(kP2), "conv=notrunc",
                             "status=none"})
                  .exitCode,
              0);
    ASSERT_EQ(testutil::Run({"dd", "if=" + hfs, "of=" + disk, "bs=512", "seek=" + std::to_string(kP3), "conv=notrunc",
                             "status=none"})
                  .exitCode,
              0);
    setenv("VANTOREL_DISKS", disk.c_str(), 1);
    env.reset(new UiEnv);
    partition = MakePage(0);
    freeSpace = MakePage(1);
  }
  void TearDown() override {
    SetWipeRunner(ERASE_MODE_PARTITION, nullptr);
    SetWipeRunner(ERASE_MODE_FREESPACE, nullptr);
    for (QWidget* h : holders) delete h;
    holders.clear();
    env.reset();
    if (CDiskListService* s = CDiskListService::Instance()) s->WaitForPasses();
    unsetenv("VANTOREL_DISKS");
  }

  CWipePartitionPage* MakePage(int mode) {
    QWidget* holder = CreateWipePartitionPage(mode, env->Window());
    holders.push_back(holder);
    return dynamic_cast<CWipePartitionPage*>(holder->layout());
  }

  // Lets the pages' timers run until neither scans.
  static void WaitForLists(std::initializer_list<CWipePartitionPage*> pages) {
    QElapsedTimer waited;
    waited.start();
    auto busy = [&] {
      for (auto* p : pages)
        if (p->IsScanning()) return true;
      return false;
    };
    while (busy() && waited.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    for (auto* p : pages) ASSERT_FALSE(p->IsScanning());
  }

  static int RowOf(CWipePartitionPage* page, const QString& namePrefix) {
    for (int i = 0; i < page->Tree()->topLevelItemCount(); ++i)
      if (page->Tree()->topLevelItem(i)->text(1).startsWith(namePrefix)) return i;
    return -1;
  }

  // Lists both pages and puts runs in place that only count (in `runs`).
  void ListBothCountingRuns() {
    SendBusMsg(MSG_PARTITION_RESCAN);
    SendBusMsg(MSG_FREESPACE_RESCAN);
    WaitForLists({partition, freeSpace});
    for (int mode : {ERASE_MODE_PARTITION, ERASE_MODE_FREESPACE})
      SetWipeRunner(mode, [this](const VolumeWipeTarget&, QWidget*) { return ++runs, 0; });
  }

  // Checks the row as a user does and presses "Wipe Now".
  static void WipeRow(CWipePartitionPage* page, int row) {
    ASSERT_GE(row, 0);
    QRadioButton* radio = page->RadioOf(row);
    ASSERT_NE(radio, nullptr);
    radio->click();
    page->WipeButton()->click();
  }

  // Runs that only count (in `runs`), in both modes.
  void CountRunsOnly() {
    for (int mode : {ERASE_MODE_PARTITION, ERASE_MODE_FREESPACE})
      SetWipeRunner(mode, [this](const VolumeWipeTarget&, QWidget*) { return ++runs, 0; });
  }

  // A loop device over the disk image, with its partition nodes: the one
  // disk the pages see from now on. Null, with a failure, when it is not.
  std::unique_ptr<testutil::LoopDevice> AttachDisk() {
    auto loop = std::make_unique<testutil::LoopDevice>(disk);
    if (!loop->ok() || !loop->WaitForPartition(3)) {
      ADD_FAILURE() << loop->error();
      return nullptr;
    }
    setenv("VANTOREL_DISKS", loop->Path().c_str(), 1);
    return loop;
  }

  std::vector<EraseItem> HistoryRows() const {
    std::vector<EraseItem> rows;
    for (const auto& [time, items] : CHistoryDataBase(CHistoryDataBase::DefaultPath()).ReadAll())
      rows.insert(rows.end(), items.begin(), items.end());
    return rows;
  }

  std::unique_ptr<testutil::TempDir> dir;
  std::string disk;
  std::unique_ptr<UiEnv> env;
  std::vector<QWidget*> holders;
  CWipePartitionPage* partition = nullptr;
  CWipePartitionPage* freeSpace = nullptr;
  int runs = 0;
};

// The text of the box "Wipe Now" on `page` shows (answered with OK).
QString WipeNowAnswer(CWipePartitionPage* page) {
  QString shown;
  AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
    shown = box->TextLabel()->text();
    QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
  });
  page->WipeButton()->click();
  return shown;
}

TEST_F(WipePage, FirstShowScansAndListsTheLetteredVolumesWithTheirSizes) {
  // Before any rescan message: busy text, no rows, "Wipe Now" says why it
  // does nothing.
  EXPECT_TRUE(partition->BusyLabel()->isVisibleTo(partition->parentWidget()));
  EXPECT_EQ(partition->Tree()->topLevelItemCount(), 0);
  int runs = 0;
  SetWipeRunner(ERASE_MODE_PARTITION, [&](const VolumeWipeTarget&, QWidget*) { return ++runs, 0; });
  EXPECT_TRUE(WipeNowAnswer(partition).contains(QStringLiteral("Please select"))) << "nothing listed, nothing chosen";
  const std::string runLog = dir->file("RunLog.log");
  ASSERT_TRUE(RunLogSetFile(runLog));

  // The page area sends the plain rescan when the page is shown first.
  BusSpy spy({MSG_FREESPACE_RESCAN});
  SendBusMsg(MSG_PARTITION_RESCAN);
  EXPECT_TRUE(partition->IsScanning());
  EXPECT_TRUE(WipeNowAnswer(partition).contains(QStringLiteral("being scanned")));
  WaitForLists({partition});
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(partition->BusyLabel()->isVisibleTo(partition->parentWidget()));
  EXPECT_TRUE(spy.Empty()) << "a plain rescan is not passed on";

  const VolumeRecordList volumes = CDiskListService::Instance()->GetVolumeList();
  int lettered = 0;
  for (const VolumeRecord& v : volumes) lettered += v.driveLetter ? 1 : 0;
  ASSERT_EQ(partition->Tree()->topLevelItemCount(), lettered);
  const int fatRow = RowOf(partition, QStringLiteral("VTPAGEFAT ("));
  const int extRow = RowOf(partition, QStringLiteral("vtpage-ext ("));
  const int hfsRow = RowOf(partition, QStringLiteral("vtpage-hfs ("));
  ASSERT_GE(fatRow, 0);
  ASSERT_GE(extRow, 0);
  ASSERT_GE(hfsRow, 0);
  EXPECT_EQ(partition->Tree()->topLevelItem(hfsRow)->text(2), QStringLiteral("HFS+"));
  QTreeWidgetItem* fat = partition->Tree()->topLevelItem(fatRow);
  EXPECT_EQ(fat->text(2), QStringLiteral("FAT16"));
  EXPECT_EQ(partition->Tree()->topLevelItem(extRow)->text(2), QStringLiteral("EXT2"));
  EXPECT_EQ(fat->text(3), FormatSizeText(8u << 20));
  EXPECT_EQ(fat->text(4), QStringLiteral("Not mounted")) << "an unmounted volume's free space is unknown";
  EXPECT_EQ(fat->data(1, CWipePartitionPage::kKindRole).toInt(), int(CWipePartitionPage::kOtherVolume));
  // The letter in the name leads to the first partition of the image.
  const QString name = fat->text(1);
  const char letter = name.at(name.size() - 3).toLatin1();
  platform::LetteredVolume lv;
  ASSERT_TRUE(platform::GetLetteredVolume(letter, &lv));
  EXPECT_EQ(lv.startSector, kP1);
  EXPECT_TRUE(fat->toolTip(1).contains(QStringLiteral("disk.img"))) << fat->toolTip(1).toStdString();
  // No volume is chosen for the user.
  for (int i = 0; i < partition->Tree()->topLevelItemCount(); ++i) EXPECT_FALSE(partition->RadioOf(i)->isChecked());
  EXPECT_FALSE(partition->HasChoice());

  // A second pass over the same disks: one line for it, one for the page;
  // the disk table is not written out again.
  SendBusMsg(MSG_PARTITION_RESCAN);
  WaitForLists({partition});
  RunLogSetFile("");
  const std::string log = testutil::ReadFile(runLog);
  auto count = [&log](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("begin collect basic volume"), 1u) << log;
  EXPECT_GE(count("as at the last pass"), 1u) << log;
  EXPECT_EQ(count("Partition page: volume list rebuilt"), 2u) << log;
}

// fusefat reports no blocks to statvfs: the Total Size of its volume is the
// size its boot sector gives.
TEST_F(WipePage, FuseFatVolumeShowsItsFileSystemSize) {
  if (!testutil::HaveTool("fusefat")) GTEST_SKIP() << "missing fusefat";
  testutil::LoopDevice loop(disk);
  ASSERT_TRUE(loop.ok()) << loop.error();
  ASSERT_TRUE(loop.WaitForPartition(3)) << loop.error();
  setenv("VANTOREL_DISKS", loop.Path().c_str(), 1);
  const std::string mnt = dir->file("fuse");
  volfix::TestMount mounted(mnt, {"fusefat", "-o", "ro", loop.Part(1), mnt});
  ASSERT_TRUE(mounted.ok()) << mounted.output();
  SendBusMsg(MSG_PARTITION_RESCAN);
  WaitForLists({partition});
  const int fatRow = RowOf(partition, QStringLiteral("VTPAGEFAT ("));
  ASSERT_GE(fatRow, 0);
  EXPECT_EQ(partition->Tree()->topLevelItem(fatRow)->text(3), FormatSizeText(8u << 20));
}

// The user's choice follows its volume (disk and start sector) through
// rebuilds of the list; once the volume is gone no row is checked.
TEST_F(WipePage, RebuildsKeepTheChoiceByIdentityAndNeverChooseAnother) {
  int runs = 0;
  SetWipeRunner(ERASE_MODE_PARTITION, [&](const VolumeWipeTarget&, QWidget*) { return ++runs, 0; });
  SendBusMsg(MSG_PARTITION_RESCAN);
  WaitForLists({partition});
  const int extBefore = RowOf(partition, QStringLiteral("vtpage-ext ("));
  ASSERT_GT(extBefore, 0);
  partition->RadioOf(extBefore)->click();
  ASSERT_TRUE(partition->HasChoice());
  auto checkedRows = [&] {
    std::vector<int> rows;
    for (int i = 0; i < partition->Tree()->topLevelItemCount(); ++i)
      if (partition->RadioOf(i)->isChecked()) rows.push_back(i);
    return rows;
  };

  struct Case {
    const char* deleted;  // the partition taken off the disk before the rebuild
    bool kept;
  } cases[] = {{"1", true}, {"2", false}};
  for (const Case& c : cases) {
    ASSERT_EQ(testutil::Run({"sfdisk", "-q", "--delete", disk, c.deleted}).exitCode, 0);
    SendBusMsg(MSG_PARTITION_RESCAN);
    WaitForLists({partition});
    const int ext = RowOf(partition, QStringLiteral("vtpage-ext ("));
    if (c.kept) {
      // Partition 1 went: the rows after it moved up, the choice with them.
      ASSERT_GE(ext, 0);
      EXPECT_LT(ext, extBefore);
      EXPECT_EQ(RowOf(partition, QStringLiteral("VTPAGEFAT (")), -1);
      EXPECT_EQ(checkedRows(), std::vector<int>{ext});
    } else {
      EXPECT_EQ(ext, -1);
      EXPECT_GT(partition->Tree()->topLevelItemCount(), 0);
      EXPECT_TRUE(checkedRows().empty()) << "another volume took the lost choice";
      EXPECT_FALSE(partition->HasChoice());
    }
  }
  // With nothing chosen "Wipe Now" says so and starts nothing.
  EXPECT_TRUE(WipeNowAnswer(partition).contains(QStringLiteral("Please select")));
  EXPECT_EQ(runs, 0);
}

// Without root neither page wipes, and both say what is missing.
// The disk list is worked with the keyboard: arrows move the current row,
// Space checks its radio button, and the choice is the user's as a click
// makes it.
TEST_F(WipePage, KeyboardChoosesAVolume) {
  SendBusMsg(MSG_PARTITION_RESCAN);
  WaitForLists({partition});
  QTreeWidget* tree = partition->Tree();
  ASSERT_GE(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->focusPolicy(), Qt::StrongFocus);
  tree->setFocus();
  tree->setCurrentItem(tree->topLevelItem(0));
  QTest::keyClick(tree, Qt::Key_Down);
  ASSERT_EQ(tree->currentItem(), tree->topLevelItem(1));
  EXPECT_FALSE(partition->HasChoice());
  QTest::keyClick(tree, Qt::Key_Space);
  EXPECT_TRUE(partition->RadioOf(1)->isChecked());
  EXPECT_TRUE(partition->HasChoice());
  EXPECT_EQ(partition->GetCheckedRow(), tree->topLevelItem(1)->data(1, CWipePartitionPage::kKindRole).toInt());
}

TEST_F(WipePage, WithoutAdministratorRightsBothPagesSaySo) {
  VT_REQUIRE_ROOT();
  ListBothCountingRuns();
  for (CWipePartitionPage* page : {partition, freeSpace}) {
    page->RadioOf(RowOf(page, QStringLiteral("VTPAGEFAT (")))->click();
    ASSERT_EQ(seteuid(65534), 0);
    const QString shown = WipeNowAnswer(page);
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_TRUE(shown.contains(QStringLiteral("administrator (root) rights"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("sudo vantorel"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("read-only"))) << shown.toStdString();
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(WipePage, PartitionWipeConfirmsNamingTheVolumeThenRunsAndShowsTheResult) {
  SendBusMsg(MSG_PARTITION_RESCAN);
  WaitForLists({partition});
  const int fatRow = RowOf(partition, QStringLiteral("VTPAGEFAT ("));
  ASSERT_GE(fatRow, 0);
  const QString name = partition->Tree()->topLevelItem(fatRow)->text(1);
  const char letter = name.at(name.size() - 3).toLatin1();

  std::vector<VolumeWipeTarget> targets;
  SetWipeRunner(ERASE_MODE_PARTITION, [&](const VolumeWipeTarget& t, QWidget*) {
    targets.push_back(t);
    EXPECT_EQ(CWipePartitionPage::ActiveRuns(), 1);
    return int(ERASE_COMPLETED);
  });

  // Escape at the confirmation: nothing runs, no history, list unchanged.
  QString shown;
  AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
    shown = box->TextLabel()->text();
    EXPECT_TRUE(box->SecondButton()->isDefault()) << "the safe button is the default";
    QTest::keyClick(box, Qt::Key_Escape);
  });
  WipeRow(partition, fatRow);
  EXPECT_TRUE(shown.contains(QStringLiteral("will be permanently erased"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(name)) << shown.toStdString();
  shown.remove(QChar(0x200B));
  EXPECT_TRUE(shown.contains(QString::fromStdString(disk))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("not mounted"))) << shown.toStdString();
  // A box closed from outside (hidden) is no confirmation either.
  AnswerOf<CMSGDlg>([&](CMSGDlg* box) { box->hide(); });
  WipeRow(partition, fatRow);
  EXPECT_TRUE(targets.empty());
  EXPECT_TRUE(HistoryRows().empty());
  EXPECT_TRUE(partition->RadioOf(fatRow)->isChecked());
  EXPECT_FALSE(partition->IsScanning());

  // "Continue": the run gets the row's extent, the result dialog shows the
  // run's code, and both pages rescan in turn. The history row is the run's
  // own: the page adds none.
  BusSpy spy({MSG_PARTITION_RESCAN_AND_NOTIFY, MSG_FREESPACE_RESCAN});
  int resultCode = -1;
  AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
    QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
    AnswerOf<CEraseRstDlg>([&](CEraseRstDlg* done) {
      resultCode = done->Code();
      EXPECT_EQ(done->Mode(), int(ERASE_MODE_PARTITION));
      QTest::mouseClick(done->CloseButton(), Qt::LeftButton);
    });
  });
  WipeRow(partition, fatRow);
  ASSERT_EQ(targets.size(), 1u);
  const VolumeWipeTarget& t = targets[0];
  EXPECT_EQ(t.driveLetter, letter);
  EXPECT_EQ(t.startSector, kP1);
  EXPECT_EQ(t.sectorCount, 16384u);
  EXPECT_EQ(t.endSector, kP1 + 16384u);
  EXPECT_EQ(t.bytesPerSector, 512);
  EXPECT_EQ(t.sectorsPerChunk, 8192);
  EXPECT_EQ(t.extentCount, 1);
  // The identity taken when the row was listed: what the run checks.
  EXPECT_EQ(t.expect.disk.kind, platform::DiskIdentity::Kind::ImageFile);
  EXPECT_TRUE(t.expect.marked);
  EXPECT_EQ(t.expect.volumeMarks.fileSystem, "FAT");
  EXPECT_EQ(t.expect.volumeMarks.label, "VTPAGEFAT");
  EXPECT_EQ(resultCode, int(ERASE_COMPLETED));
  EXPECT_TRUE(HistoryRows().empty());
  EXPECT_EQ(CWipePartitionPage::ActiveRuns(), 0);
  ASSERT_EQ(spy.messages.size(), 1u);
  EXPECT_EQ(spy.messages[0].id, uint(MSG_PARTITION_RESCAN_AND_NOTIFY));
  EXPECT_TRUE(partition->IsScanning());
  WaitForLists({partition});
  // The partition page passed the news on once; the free-space page then
  // scans without passing it back.
  ASSERT_EQ(spy.messages.size(), 2u);
  EXPECT_EQ(spy.messages[1].id, uint(MSG_FREESPACE_RESCAN));
  WaitForLists({freeSpace});
  EXPECT_EQ(spy.messages.size(), 2u);
  EXPECT_GT(freeSpace->Tree()->topLevelItemCount(), 0);
  // The wiped volume's row is checked again after the fill.
  const int again = RowOf(partition, QStringLiteral("VTPAGEFAT ("));
  ASSERT_GE(again, 0);
  EXPECT_TRUE(partition->RadioOf(again)->isChecked());
}

TEST_F(WipePage, RefusalsStartNothing) {
  ListBothCountingRuns();
  auto expectRefusal = [&](CWipePartitionPage* page, int row, const QString& words) {
    QString shown;
    AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
      shown = box->TextLabel()->text();
      EXPECT_EQ(box->SecondButton(), nullptr) << "a refusal has only OK";
      QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
    });
    WipeRow(page, row);
    EXPECT_TRUE(shown.contains(words)) << shown.toStdString();
  };

  // Free space of a file system no mount here opens, refused with why.
  if (!platform::KernelCanMount("hfsplus"))
    expectRefusal(freeSpace, RowOf(freeSpace, QStringLiteral("vtpage-hfs (")),
                  QStringLiteral("can't be wiped: its file system (hfsplus) cannot be mounted here: the system has no "
                                 "driver for it."));

  // A volume of two extents (the service lists none with a letter, so the
  // record is made from a listed one).
  VolumeRecord spanned;
  for (const VolumeRecord& v : CDiskListService::Instance()->GetVolumeList())
    if (v.driveLetter && v.extents[0].startSector == kP1) spanned = v;
  ASSERT_TRUE(spanned.extents[0].disk);
  spanned.extents[1] = spanned.extents[0];
  spanned.extents[1].startSector = kP2;
  ASSERT_EQ(spanned.ExtentCount(), 2);
  for (CWipePartitionPage* page : {partition, freeSpace}) {
    page->AddVolume(spanned);
    expectRefusal(page, page->Tree()->topLevelItemCount() - 1, QStringLiteral("Not support dynamic volume"));
  }

  // The disk has gone since the list was filled.
  setenv("VANTOREL_DISKS", dir->file("gone.img").c_str(), 1);
  expectRefusal(partition, RowOf(partition, QStringLiteral("VTPAGEFAT (")), QStringLiteral("is connected"));
  expectRefusal(freeSpace, RowOf(freeSpace, QStringLiteral("VTPAGEFAT (")), QStringLiteral("is connected"));
  setenv("VANTOREL_DISKS", disk.c_str(), 1);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(HistoryRows().empty());
}

// While another wipe runs on a listed volume (it holds the volume's claim,
// and has written over the volume's first bytes, so that the volume no
// longer reads as the one listed), "Wipe Now" on either page refuses it
// naming that wipe, not as a volume that changed, and starts nothing.
TEST_F(WipePage, AVolumeAnotherWipeRunsOnIsRefusedNamingThatWipe) {
  VT_REQUIRE_ROOT();
  ListBothCountingRuns();
  char letter = 0;
  for (const VolumeRecord& v : CDiskListService::Instance()->GetVolumeList())
    if (v.driveLetter && v.extents[0].startSector == kP1) letter = v.driveLetter;
  ASSERT_NE(letter, 0);
  platform::VolumeExpectation expect;
  ASSERT_TRUE(platform::TakeVolumeExpectation(letter, &expect));
  VolumeRunClaim other;
  std::string why;
  ASSERT_EQ(other.Take(expect, "the partition wipe of the test", &why), VolumeRunClaim::Outcome::kTaken) << why;
  std::string bytes = testutil::ReadFile(disk);
  bytes.replace(kP1 * 512, 4096, 4096, '\xff');
  testutil::WriteFile(disk, bytes);
  const QString named = QStringLiteral("another wipe of this volume is running: the partition wipe of the test, by "
                                       "process %1")
                            .arg(getpid());
  for (CWipePartitionPage* page : {partition, freeSpace}) {
    QString shown;
    AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
      shown = box->TextLabel()->text();
      QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
    });
    WipeRow(page, RowOf(page, QStringLiteral("VTPAGEFAT (")));
    EXPECT_TRUE(shown.contains(named)) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("changed"))) << shown.toStdString();
  }
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(testutil::ReadFile(disk) == bytes);
}

// The descriptors of this process that lead to `node` or its partitions.
std::vector<std::string> OpenNodes(const std::string& node) {
  std::vector<std::string> open;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && (target == node || target.rfind(node + "p", 0) == 0)) open.push_back(target);
  }
  return open;
}

// A listed disk is not held open, so detaching it (here a loop device)
// takes it away at once: the next listing drops it and the choice of its
// volume, and both runs refuse to write to it, whatever a record still
// holds.
TEST_F(WipePage, DetachedDiskLeavesTheListAndItsWipesAreRefused) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  const std::string before = testutil::ReadFile(disk);
  auto loop = std::make_unique<testutil::LoopDevice>(disk);
  ASSERT_TRUE(loop->ok()) << loop->error();
  ASSERT_TRUE(loop->WaitForPartition(3)) << loop->error();
  const std::string node = loop->Path();
  setenv("VANTOREL_DISKS", node.c_str(), 1);
  SendBusMsg(MSG_PARTITION_RESCAN);
  WaitForLists({partition});
  const int row = RowOf(partition, QStringLiteral("VTPAGEFAT ("));
  ASSERT_GE(row, 0);
  partition->RadioOf(row)->click();
  ASSERT_TRUE(partition->HasChoice());
  VolumeRecord listed;
  for (const VolumeRecord& v : CDiskListService::Instance()->GetVolumeList())
    if (v.driveLetter && v.extents[0].startSector == kP1) listed = v;
  ASSERT_NE(listed.driveLetter, 0);
  platform::LetteredVolume volume;
  ASSERT_TRUE(platform::GetLetteredVolume(listed.driveLetter, &volume));
  platform::VolumeExpectation chosen;
  ASSERT_TRUE(platform::TakeVolumeExpectation(volume, &chosen));

  // Listed, chosen and a record held: still no descriptor on the disk.
  EXPECT_TRUE(OpenNodes(node).empty()) << OpenNodes(node).front();
  ASSERT_TRUE(loop->Detach()) << loop->error();
  const std::string name = node.substr(node.rfind('/') + 1);
  EXPECT_FALSE(std::filesystem::exists("/sys/block/" + name + "/loop/backing_file")) << "the detach was deferred";

  // Before any listing has noticed, the runs refuse the gone disk first of
  // all: no writer may open.
  SetMountDriverOpener([](int, uint32_t* error) -> std::unique_ptr<IMountDriverWriter> {
    ADD_FAILURE() << "a writer was opened for a disk that is gone";
    if (error) *error = 5;
    return nullptr;
  });
  {
    CWipePartitionRun run;
    run.SetParams(0, listed.driveLetter, volume.diskNumber, kP1, 16384, 512, kP1 + 16384);
    run.ExpectIdentity(chosen);
    run.SetFormatter(nullptr);
    run.Run();
    EXPECT_EQ(run.Result(), ERASE_PARTITION_OPEN_FAILED);
    EXPECT_NE(run.Message().find("the disk is gone"), std::string::npos) << run.Message();
  }
  {
    CWipeFreeSpaceRun run;
    run.SetVolume(listed.driveLetter, EFileSystemType::FAT16);
    run.Run();
    EXPECT_EQ(run.Result(), ERASE_FREESPACE_OPEN_FAILED);
    EXPECT_NE(run.Message().find("the disk is gone"), std::string::npos) << run.Message();
  }
  // The next listing (the device change starts one) no longer shows it.
  SendBusMsg(MSG_PARTITION_RESCAN);
  WaitForLists({partition});
  EXPECT_EQ(RowOf(partition, QStringLiteral("VTPAGEFAT (")), -1);
  EXPECT_FALSE(partition->HasChoice());

  SetMountDriverOpener(nullptr);
  EXPECT_TRUE(testutil::ReadFile(disk) == before);
  setenv("VANTOREL_DISKS", disk.c_str(), 1);
}

// The loop device's image of the volume chosen is replaced at its node by
// another of the same size (the same bytes in another file). While the
// confirmation names the volume: "Continue" starts the real run, which
// finds another disk there, writes to neither image, and its result says
// the disk changed (both pages). Before "Wipe Now": the page says so and
// starts nothing, and the next listing does not take the other disk's
// volume for the one chosen.
TEST_F(WipePage, ImageSwappedSinceTheVolumeWasChosenIsNotWritten) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  const std::string other = dir->file("other.img");
  testutil::WriteFile(other, testutil::ReadFile(disk));
  const std::string diskBefore = testutil::ReadFile(disk), otherBefore = testutil::ReadFile(other);
  const struct {
    CWipePartitionPage* page;
    bool beforeWipeNow;
    int code;  // of the run; -1: none runs
    const char* says;
    const char* reason;  // the run's own words after the result's text, said once
  } cases[] = {
      {partition, false, ERASE_PARTITION_DISK_CHANGED, "The disk changed since it was chosen", "another disk is "},
      {freeSpace, false, ERASE_FREESPACE_VOLUME_CHANGED, "The partition changed since it was chosen", ""},
      {partition, true, -1, "The selected partition/device changed after the list was made", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    auto loop = std::make_unique<testutil::LoopDevice>(disk);
    ASSERT_TRUE(loop->ok()) << loop->error();
    ASSERT_TRUE(loop->WaitForPartition(3)) << loop->error();
    const std::string node = loop->Path();
    setenv("VANTOREL_DISKS", node.c_str(), 1);
    SendBusMsg(c.page == partition ? MSG_PARTITION_RESCAN : MSG_FREESPACE_RESCAN);
    WaitForLists({c.page});
    const int row = RowOf(c.page, QStringLiteral("VTPAGEFAT ("));
    ASSERT_GE(row, 0);
    std::string swapError;
    // The chosen image goes, another comes at its node.
    auto swap = [&] {
      if (!loop->Detach()) swapError = loop->error();
      testutil::LoopRequest request;
      request.image = other;
      request.partitions = true;
      request.device = node;
      if (swapError.empty()) loop = std::make_unique<testutil::LoopDevice>(request);
      if (swapError.empty() && !loop->ok()) swapError = "the node was taken meanwhile: " + loop->error();
    };
    QString shown, result;
    int code = -1;
    if (c.beforeWipeNow) {
      c.page->RadioOf(row)->click();
      swap();
      AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
        shown = box->TextLabel()->text();
        QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
      });
      c.page->WipeButton()->click();
      // Listed again: the other disk's volume is not the one chosen.
      SendBusMsg(MSG_PARTITION_RESCAN);
      WaitForLists({c.page});
      EXPECT_GE(RowOf(c.page, QStringLiteral("VTPAGEFAT (")), 0);
      EXPECT_FALSE(c.page->HasChoice());
    } else {
      AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
        shown = box->TextLabel()->text();
        swap();
        AnswerOf<CEraseRstDlg>(
            [&](CEraseRstDlg* done) {
              code = done->Code();
              result = done->TextLabel()->text();
              QTest::mouseClick(done->CloseButton(), Qt::LeftButton);
            },
            100000);
        QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
      });
      WipeRow(c.page, row);
      // The rescans a run starts end before the disk goes.
      WaitForLists({partition, freeSpace});
    }
    loop.reset();
    setenv("VANTOREL_DISKS", disk.c_str(), 1);
    if (!swapError.empty()) GTEST_SKIP() << swapError;
    if (c.beforeWipeNow) {
      EXPECT_TRUE(shown.startsWith(QString::fromLatin1(c.says))) << shown.toStdString();
    } else {
      EXPECT_TRUE(shown.contains(QStringLiteral("VTPAGEFAT"))) << shown.toStdString();
      EXPECT_TRUE(result.startsWith(QString::fromLatin1(c.says))) << result.toStdString();
      EXPECT_TRUE(result.contains(QStringLiteral("\n\nReason: ") + QString::fromLatin1(c.reason)))
          << result.toStdString();
      EXPECT_EQ(result.count(QStringLiteral("changed since it was chosen"), Qt::CaseInsensitive), 1)
          << result.toStdString();
    }
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(testutil::ReadFile(disk) == diskBefore) << "the chosen image changed";
    EXPECT_TRUE(testutil::ReadFile(other) == otherBefore) << "the image swapped in was written";
  }
  // Each run's row says it was refused, and why, and names no wipe as
  // done; the refusal before "Wipe Now" ran nothing.
  const auto rows = HistoryRows();
  ASSERT_EQ(rows.size(), 2u);
  for (const EraseItem& r : rows) {
    EXPECT_STREQ(HistoryResultText(r.result), "Refused") << r.path;
    EXPECT_NE(r.reason.find("changed since it was chosen"), std::string::npos) << r.reason;
    EXPECT_EQ(r.path.find("Wiped"), std::string::npos) << r.path;
  }
}

TEST_F(WipePage, FreeSpaceWipeRunsAndRescansStartedDuringARunWait) {
  SendBusMsg(MSG_FREESPACE_RESCAN);
  WaitForLists({freeSpace});
  const int fatRow = RowOf(freeSpace, QStringLiteral("VTPAGEFAT ("));
  ASSERT_GE(fatRow, 0);
  const QString name = freeSpace->Tree()->topLevelItem(fatRow)->text(1);
  const char letter = name.at(name.size() - 3).toLatin1();
  bool deferredSeen = false;
  SetWipeRunner(ERASE_MODE_FREESPACE, [&](const VolumeWipeTarget& t, QWidget*) {
    EXPECT_EQ(t.fileSystem, EFileSystemType::FAT16);
    EXPECT_EQ(t.driveLetter, letter);
    // A device change while the run goes on: the other page waits.
    SendBusMsg(MSG_PARTITION_RESCAN);
    deferredSeen = partition->IsScanning() && partition->IsScanDeferred();
    return int(ERASE_FREESPACE_CANCELLED);
  });
  QString shown;
  AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
    shown = box->TextLabel()->text();
    QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
    AnswerOf<CEraseRstDlg>([](CEraseRstDlg* done) {
      EXPECT_EQ(done->Mode(), int(ERASE_MODE_FREESPACE));
      EXPECT_EQ(done->Code(), int(ERASE_FREESPACE_CANCELLED));
      QTest::mouseClick(done->CloseButton(), Qt::LeftButton);
    });
  });
  CUIPublic::instance()->SwitchPage(2, 0, 0);
  WipeRow(freeSpace, fatRow);
  EXPECT_TRUE(shown.contains(QStringLiteral("Wipe the free disk space"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(name));
  EXPECT_TRUE(deferredSeen);
  EXPECT_TRUE(HistoryRows().empty()) << "the run writes its history row, not the page";
  // Page 2 was current: the free-space page rescans first, then the
  // partition page; the deferred scan of the partition page runs too.
  EXPECT_TRUE(freeSpace->IsScanning());
  WaitForLists({freeSpace, partition});
  EXPECT_FALSE(partition->IsScanDeferred());
  EXPECT_GT(partition->Tree()->topLevelItemCount(), 0);
  CUIPublic::instance()->SwitchPage(0, 0, 0);
}

}  // namespace

namespace {

// The real partition run from the page: partition 1 of the image is wiped
// and formatted, partition 2 keeps every byte.
TEST_F(WipePage, RealPartitionWipeOfAnImageVolumeKeepsTheNeighbour) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  VT_REQUIRE_TOOL("mkntfs");
  SendBusMsg(MSG_PARTITION_RESCAN);
  WaitForLists({partition});
  const int fatRow = RowOf(partition, QStringLiteral("VTPAGEFAT ("));
  ASSERT_GE(fatRow, 0);
  const std::string before = testutil::ReadFile(disk);
  int resultCode = -1;
  QString resultText;
  AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
    QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
    AnswerOf<CEraseRstDlg>(
        [&](CEraseRstDlg* done) {
          resultCode = done->Code();
          resultText = done->TextLabel()->text();
          QTest::mouseClick(done->CloseButton(), Qt::LeftButton);
        },
        100000);
  });
  WipeRow(partition, fatRow);
  EXPECT_EQ(resultCode, int(ERASE_COMPLETED));
  EXPECT_FALSE(resultText.contains(QStringLiteral("Reason:"))) << resultText.toStdString();
  const std::string after = testutil::ReadFile(disk);
  ASSERT_EQ(after.size(), before.size());
  const size_t p1 = kP1 * 512, p1End = (kP1 + 16384) * 512;
  // In front of the partition only its own entry changed: its type, FAT32
  // (0x0c) before, now says NTFS.
  std::string table = before.substr(0, p1);
  ASSERT_EQ(table[446 + 4], '\x0c');
  table[446 + 4] = '\x07';
  EXPECT_TRUE(after.substr(0, p1) == table) << "the partition table changed elsewhere";
  EXPECT_TRUE(after.substr(p1End) == before.substr(p1End)) << "bytes after partition 1 changed";
  EXPECT_EQ(after.substr(p1 + 3, 4), "NTFS");
  EXPECT_NE(after.substr(p1, 512), before.substr(p1, 512));
  // One row, written by the run.
  const auto rows = HistoryRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, std::string("wipe partition ") + partition->LastTarget().driveLetter + " (" + disk +
                              " at byte " + std::to_string(kP1 * 512) + ", VTPAGEFAT)");
  EXPECT_EQ(rows[0].result, int(ERASE_COMPLETED));
}

}  // namespace

namespace {

TEST_F(WipePage, ReadOnlyVolumeAndVolumeHoldingActiveSwapAreRefused) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  int runs = 0;
  SetWipeRunner(ERASE_MODE_PARTITION, [&](const VolumeWipeTarget&, QWidget*) { return ++runs, 0; });
  SetWipeRunner(ERASE_MODE_FREESPACE, [&](const VolumeWipeTarget&, QWidget*) { return ++runs, 0; });
  auto refusalText = [&](CWipePartitionPage* page, const QString& row) {
    QString shown;
    AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
      shown = box->TextLabel()->text();
      QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
    });
    WipeRow(page, RowOf(page, row));
    return shown;
  };
  {
    // A read-only loop device: its partitions cannot be written.
    testutil::LoopDevice loop(disk, 512, testutil::LoopDevice::kPartitions | testutil::LoopDevice::kReadOnly);
    ASSERT_TRUE(loop.ok()) << loop.error();
    ASSERT_TRUE(loop.WaitForPartition(3)) << loop.error();
    setenv("VANTOREL_DISKS", loop.Path().c_str(), 1);
    SendBusMsg(MSG_PARTITION_RESCAN);
    SendBusMsg(MSG_FREESPACE_RESCAN);
    WaitForLists({partition, freeSpace});
    for (CWipePartitionPage* page : {partition, freeSpace})
      EXPECT_TRUE(refusalText(page, QStringLiteral("VTPAGEFAT (")).contains(QStringLiteral("read-only")));
  }
  {
    // A writable device whose FAT volume its user mounted read-only: refused,
    // and left mounted as it was.
    testutil::LoopDevice loop(disk);
    ASSERT_TRUE(loop.ok()) << loop.error();
    ASSERT_TRUE(loop.WaitForPartition(3)) << loop.error();
    setenv("VANTOREL_DISKS", loop.Path().c_str(), 1);
    const std::string mnt = dir->file("ro");
    std::vector<std::string> mount = {"mount", "-t", "vfat", "-o", "ro", loop.Part(1), mnt};
    if (!platform::KernelHasFileSystem("vfat")) mount = {"fusefat", "-o", "ro", loop.Part(1), mnt};
    if (testutil::HaveTool(mount[0])) {
      volfix::TestMount readOnly(mnt, mount);
      ASSERT_TRUE(readOnly.ok()) << readOnly.output();
      SendBusMsg(MSG_PARTITION_RESCAN);
      SendBusMsg(MSG_FREESPACE_RESCAN);
      WaitForLists({partition, freeSpace});
      for (CWipePartitionPage* page : {partition, freeSpace})
        EXPECT_TRUE(refusalText(page, QStringLiteral("VTPAGEFAT (")).contains(QStringLiteral("read-only")));
      EXPECT_TRUE(volfix::IsMountedAt(mnt));
    }
  }
  if (testutil::HaveTool("mkswap") && testutil::HaveTool("swapon")) {
    // A swap file in the mounted ext2 volume makes it one the system needs.
    testutil::LoopDevice loop(disk);
    ASSERT_TRUE(loop.ok()) << loop.error();
    ASSERT_TRUE(loop.WaitForPartition(3)) << loop.error();
    setenv("VANTOREL_DISKS", loop.Path().c_str(), 1);
    const std::string mnt = dir->file("mnt");
    mkdir(mnt.c_str(), 0755);
    ASSERT_EQ(testutil::Run({"mount", "-t", "ext2", loop.Part(2), mnt}).exitCode, 0);
    const std::string swapFile = mnt + "/swapfile";
    // Undone also when an assertion ends the test early.
    std::shared_ptr<void> undo(nullptr, [&](void*) {
      testutil::Run({"swapoff", swapFile});
      for (int i = 0; i < 50 && testutil::Run({"umount", mnt}).exitCode != 0; ++i) QThread::msleep(100);
      setenv("VANTOREL_DISKS", disk.c_str(), 1);
    });
    testutil::Run({"dd", "if=/dev/zero", "of=" + swapFile, "bs=1M", "count=2", "status=none"});
    chmod(swapFile.c_str(), 0600);
    testutil::Run({"mkswap", swapFile});
    auto on = testutil::Run({"swapon", swapFile});
    if (on.exitCode == 0) {
      SendBusMsg(MSG_PARTITION_RESCAN);
      WaitForLists({partition});
      const int extRow = RowOf(partition, QStringLiteral("vtpage-ext ("));
      ASSERT_GE(extRow, 0);
      EXPECT_EQ(partition->Tree()->topLevelItem(extRow)->data(1, CWipePartitionPage::kKindRole).toInt(),
                int(CWipePartitionPage::kSystemVolume));
      // In this system's own words: the volume holds what the running system needs.
      const QString refusal = refusalText(partition, QStringLiteral("vtpage-ext ("));
      EXPECT_TRUE(refusal.contains(QStringLiteral("running system")) && refusal.contains(QStringLiteral("/boot")))
          << refusal.toStdString();
      EXPECT_FALSE(refusal.contains(QStringLiteral("Windows"))) << refusal.toStdString();
    } else {
      ADD_FAILURE() << "swapon is not allowed here: " << on.output;
    }
  }
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(HistoryRows().empty());
}

// Volumes in use where a lock cannot take them away read "In use" in both
// lists, before anything is chosen, with what holds them in the row's
// tooltip: the ext2 partition's own node held open exclusively (here by the
// test itself, another program to the page), the FAT partition mounted
// through a second loop device over the image. "Wipe Now" refuses each with
// its holder, and no confirmation offers to go on.
TEST_F(WipePage, VolumesInUseReadSoInTheListsAndAreRefusedWithTheirHolder) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  int runs = 0;
  SetWipeRunner(ERASE_MODE_PARTITION, [&](const VolumeWipeTarget&, QWidget*) { return ++runs, 0; });
  SetWipeRunner(ERASE_MODE_FREESPACE, [&](const VolumeWipeTarget&, QWidget*) { return ++runs, 0; });
  testutil::LoopDevice loop(disk);
  ASSERT_TRUE(loop.ok()) << loop.error();
  ASSERT_TRUE(loop.WaitForPartition(3)) << loop.error();
  setenv("VANTOREL_DISKS", loop.Path().c_str(), 1);
  const int held = open(loop.Part(2).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(held, 0) << strerror(errno);
  std::shared_ptr<void> letGo(nullptr, [&](void*) {
    close(held);
    setenv("VANTOREL_DISKS", disk.c_str(), 1);
  });
  testutil::LoopRequest request;
  request.image = disk;
  request.offset = kP1 * 512;
  request.sizeLimit = 16384 * 512;
  testutil::LoopDevice second(request);
  ASSERT_TRUE(second.ok()) << second.error();
  const std::string mnt = dir->file("second");
  std::vector<std::string> mount = {"mount", "-t", "vfat", second.Path(), mnt};
  if (!platform::KernelHasFileSystem("vfat")) mount = {"fusefat", "-o", "rw+", second.Path(), mnt};
  if (!testutil::HaveTool(mount[0])) GTEST_SKIP() << "needs " << mount[0];
  volfix::TestMount mounted(mnt, mount);
  ASSERT_TRUE(mounted.ok()) << mounted.output();
  SendBusMsg(MSG_PARTITION_RESCAN);
  SendBusMsg(MSG_FREESPACE_RESCAN);
  WaitForLists({partition, freeSpace});
  const struct {
    const char* row;
    std::string holder;
  } cases[] = {
      {"vtpage-ext (", loop.Part(2) + " is held open exclusively by another program"},
      {"VTPAGEFAT (", second.Path() + " is mounted "},
  };
  for (CWipePartitionPage* page : {partition, freeSpace}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.row);
      const int row = RowOf(page, QString::fromLatin1(c.row));
      ASSERT_GE(row, 0);
      const QTreeWidgetItem* item = page->Tree()->topLevelItem(row);
      EXPECT_EQ(item->text(4), QStringLiteral("In use"));
      EXPECT_TRUE(item->toolTip(1).contains(QString::fromStdString("(in use: " + c.holder)))
          << item->toolTip(1).toStdString();
      QString shown, button;
      std::vector<std::string> cut = {"no box"};
      AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
        shown = box->TextLabel()->text();
        button = box->FirstButton()->text();
        cut = wholetext::CutTexts(box);
        QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
      });
      WipeRow(page, row);
      EXPECT_TRUE(shown.contains(QStringLiteral("The partition is occupied"))) << shown.toStdString();
      EXPECT_TRUE(shown.contains(QString::fromStdString("Reason: the volume is in use: " + c.holder)))
          << shown.toStdString();
      // The box shows all of it, the holder's name last.
      EXPECT_EQ(cut, std::vector<std::string>()) << wholetext::Lines(cut);
      EXPECT_NE(button, QStringLiteral("Continue"));
    }
    // The partition nobody holds reads as before.
    const int hfs = RowOf(page, QStringLiteral("vtpage-hfs ("));
    ASSERT_GE(hfs, 0);
    EXPECT_EQ(page->Tree()->topLevelItem(hfs)->text(4), QStringLiteral("Not mounted"));
  }
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(HistoryRows().empty());
}

// A volume mounted in another mount namespace by a process whose name is
// longer than the kernel keeps (15 characters): both lists and both
// refusals name that process whole.
TEST_F(WipePage, AHolderInAnotherNamespaceIsNamedWhole) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  VT_REQUIRE_TOOL("unshare");
  if (!platform::KernelCanMount("ext2")) GTEST_SKIP() << "no ext2 driver here";
  CountRunsOnly();
  const auto loop = AttachDisk();
  ASSERT_NE(loop, nullptr);
  std::shared_ptr<void> back(nullptr, [&](void*) { setenv("VANTOREL_DISKS", disk.c_str(), 1); });
  // The holder is a shell under a name of its own.
  const std::string name = "holder-process-of-the-page-test", shell = dir->file(name);
  testutil::WriteFile(shell, testutil::ReadFile("/bin/bash"));
  ASSERT_EQ(chmod(shell.c_str(), 0755), 0);
  const std::string point = dir->file("elsewhere");
  ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
  testutil::HoldingProcess holder(
      *dir, "holder",
      {"unshare", "-m", "--propagation", "private", shell, "-c",
       std::string(testutil::kLeaveCopiedMounts) + " mount -t ext2 " + loop->Part(2) + " " + point +
           " && touch \"$READY\" && " + testutil::kWaitForRelease + "; umount " + point});
  ASSERT_TRUE(holder.Holding()) << "the other namespace did not mount " << loop->Part(2);
  SendBusMsg(MSG_PARTITION_RESCAN);
  SendBusMsg(MSG_FREESPACE_RESCAN);
  WaitForLists({partition, freeSpace});
  const std::string held = loop->Part(2) + " is mounted at " + point + " in the mount namespace of process " +
                           std::to_string(holder.Pid()) + " (" + name + ")";
  for (CWipePartitionPage* page : {partition, freeSpace}) {
    const int row = RowOf(page, QStringLiteral("vtpage-ext ("));
    ASSERT_GE(row, 0);
    const QTreeWidgetItem* item = page->Tree()->topLevelItem(row);
    EXPECT_EQ(item->text(4), QStringLiteral("In use"));
    EXPECT_TRUE(wholetext::ShownText(item->toolTip(1)).contains(QString::fromStdString("(in use: " + held + ")")))
        << item->toolTip(1).toStdString();
    QString shown;
    AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
      shown = wholetext::ShownText(box->TextLabel());
      QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
    });
    WipeRow(page, row);
    EXPECT_TRUE(shown.contains(QString::fromStdString("Reason: the volume is in use: " + held))) << shown.toStdString();
  }
  EXPECT_EQ(runs, 0);
}

// Another program formats a listed partition behind the window's back
// (mkfs on the loop device's partition node). The lists follow: on the
// kernel's word of a change on a listed disk (MSG_VOLUMES_CHANGED, which
// the main window sends for it), when a page is shown again, on F5, and
// when "Wipe Now" finds the volume changed since it was listed (it says
// so, and lists it again).
// Each time both pages show the new file system and label, the volume is
// chosen no longer, and chosen again "Wipe Now" goes on to the
// confirmation, which Cancel answers.
TEST_F(WipePage, AReformattedPartitionIsListedAnewAndCanBeChosenAgain) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  for (const char* tool : {"mkfs.ext4", "mkfs.exfat"}) VT_REQUIRE_TOOL(tool);
  CountRunsOnly();
  const auto loop = AttachDisk();
  ASSERT_NE(loop, nullptr);
  std::shared_ptr<void> back(nullptr, [&](void*) { setenv("VANTOREL_DISKS", disk.c_str(), 1); });
  for (CWipePartitionPage* page : {partition, freeSpace}) page->parentWidget()->show();
  QApplication::setActiveWindow(env->Window());
  ASSERT_TRUE(QTest::qWaitForWindowActive(env->Window()));
  SendBusMsg(MSG_PARTITION_RESCAN);
  SendBusMsg(MSG_FREESPACE_RESCAN);
  WaitForLists({partition, freeSpace});

  enum class Trigger { KernelWord, ShownAgain, F5, WipeNow };
  const struct {
    Trigger trigger;
    CWipePartitionPage* page;  // where the user presses F5 or "Wipe Now"
    std::vector<std::string> mkfs;
    const char* fileSystem;
    const char* label;
  } cases[] = {
      {Trigger::KernelWord, partition, {"mkfs.ext4", "-q", "-F", "-L", "vtnew-ext4"}, "EXT4", "vtnew-ext4"},
      {Trigger::ShownAgain, partition, {"mkfs.ext4", "-q", "-F", "-L", "vtshown-ext4"}, "EXT4", "vtshown-ext4"},
      {Trigger::F5, freeSpace, {"mkfs.exfat", "-L", "VTNEWEXF"}, "EXFAT", "VTNEWEXF"},
      {Trigger::WipeNow, partition, {"mkfs.fat", "-F", "16", "-s", "1", "-n", "VTNEWFAT"}, "FAT16", "VTNEWFAT"},
      {Trigger::WipeNow, freeSpace, {"mkfs.ext4", "-q", "-F", "-L", "vtagain-ext4"}, "EXT4", "vtagain-ext4"},
  };
  QString listed = QStringLiteral("VTPAGEFAT (");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (CWipePartitionPage* page : {partition, freeSpace}) {
      const int row = RowOf(page, listed);
      ASSERT_GE(row, 0);
      page->RadioOf(row)->click();
      ASSERT_TRUE(page->HasChoice());
    }
    // Away on other pages while another program formats it.
    if (c.trigger == Trigger::ShownAgain)
      for (CWipePartitionPage* page : {partition, freeSpace}) page->parentWidget()->hide();
    std::vector<std::string> mkfs = c.mkfs;
    mkfs.push_back(loop->Part(1));
    const auto made = testutil::Run(mkfs);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    CWipePartitionPage* other = c.page == partition ? freeSpace : partition;
    QString refusal;
    switch (c.trigger) {
      case Trigger::KernelWord:
        SendBusMsg(MSG_VOLUMES_CHANGED);
        break;
      case Trigger::ShownAgain:
        // As the page area shows a page: Activate, then on show.
        for (CWipePartitionPage* page : {c.page, other}) {
          page->Activate(-1, -1);
          page->parentWidget()->show();
        }
        break;
      case Trigger::F5:
        // Shown alone, as the page area shows a page.
        other->parentWidget()->hide();
        QApplication::setActiveWindow(env->Window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(env->Window()));
        QTest::keyClick(env->Window(), Qt::Key_F5);
        other->parentWidget()->show();
        break;
      case Trigger::WipeNow:
        AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
          refusal = box->TextLabel()->text();
          QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
        });
        WipeRow(c.page, RowOf(c.page, listed));
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("The selected partition/device changed after the list was made")))
            << refusal.toStdString();
        break;
    }
    listed = QString::fromLatin1(c.label) + QStringLiteral(" (");
    // Both pages list it anew (the other one after the first, when told).
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000 && (partition->IsScanning() || freeSpace->IsScanning() ||
                                        RowOf(partition, listed) < 0 || RowOf(freeSpace, listed) < 0))
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    for (CWipePartitionPage* page : {partition, freeSpace}) {
      const int row = RowOf(page, listed);
      std::string rows;
      for (int i = 0; i < page->Tree()->topLevelItemCount(); ++i)
        rows += page->Tree()->topLevelItem(i)->text(1).toStdString() + " " +
                page->Tree()->topLevelItem(i)->text(2).toStdString() + "; ";
      ASSERT_GE(row, 0) << "page " << page->Mode() << ": " << rows;
      EXPECT_EQ(page->Tree()->topLevelItem(row)->text(2), QString::fromLatin1(c.fileSystem));
      EXPECT_FALSE(page->HasChoice()) << "page " << page->Mode();
      EXPECT_FALSE(page->RadioOf(row)->isChecked()) << "page " << page->Mode();
    }
    // Chosen again: "Wipe Now" asks, naming it.
    QString asked, first;
    AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
      asked = box->TextLabel()->text();
      first = box->FirstButton()->text();
      QTest::mouseClick(box->SecondButton(), Qt::LeftButton);
    });
    WipeRow(c.page, RowOf(c.page, listed));
    EXPECT_EQ(first, QStringLiteral("Continue")) << asked.toStdString();
    EXPECT_TRUE(asked.contains(QString::fromLatin1(c.label))) << asked.toStdString();
  }
  EXPECT_EQ(runs, 0);
}

// The row of the volume whose file system the list names `fileSystem`; -1
// when none.
int RowOfType(CWipePartitionPage* page, const QString& fileSystem) {
  for (int i = 0; i < page->Tree()->topLevelItemCount(); ++i)
    if (page->Tree()->topLevelItem(i)->text(2) == fileSystem) return i;
  return -1;
}

// Lets the page's timers run until its row of `fileSystem` reads `free`
// in its Free Size column (or 20 seconds have passed); what it reads then.
QString WaitForFreeColumn(CWipePartitionPage* page, const QString& fileSystem, const QString& free) {
  QElapsedTimer waited;
  waited.start();
  QString now;
  while (waited.elapsed() < 20000) {
    const int row = page->IsScanning() ? -1 : RowOfType(page, fileSystem);
    now = row >= 0 ? page->Tree()->topLevelItem(row)->text(4) : QString();
    if (now == free) break;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return now;
}

// The active swap area on a partition: both lists read it "In use", and the
// partition page refuses it with a reason of its own (it holds the active
// swap area, which swapoff ends; no word of the free-space wipe, which
// refuses a swap area too), shown whole. Once the swap area is off, the
// shown list reads the partition's own free size again, without a rescan
// asked for.
TEST_F(WipePage, ActiveSwapAreaHasAReasonOfItsOwnAndIsFollowedWhenItGoes) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  VT_REQUIRE_TOOL("mkswap");
  VT_REQUIRE_TOOL("swapon");
  CountRunsOnly();
  const auto loop = AttachDisk();
  ASSERT_NE(loop, nullptr);
  const std::string swap = loop->Part(2);
  ASSERT_EQ(testutil::Run({"mkswap", swap}).exitCode, 0);
  std::shared_ptr<void> off(nullptr, [&](void*) {
    testutil::Run({"swapoff", swap});
    setenv("VANTOREL_DISKS", disk.c_str(), 1);
  });
  const auto on = testutil::Run({"swapon", swap});
  ASSERT_EQ(on.exitCode, 0) << "swapon is not allowed here: " << on.output;
  partition->parentWidget()->show();
  SendBusMsg(MSG_PARTITION_RESCAN);
  SendBusMsg(MSG_FREESPACE_RESCAN);
  WaitForLists({partition, freeSpace});
  const QString kSwap = QStringLiteral("SWAP");
  for (CWipePartitionPage* page : {partition, freeSpace}) {
    const int row = RowOfType(page, kSwap);
    ASSERT_GE(row, 0);
    EXPECT_EQ(page->Tree()->topLevelItem(row)->text(4), QStringLiteral("In use"));
    EXPECT_TRUE(page->Tree()->topLevelItem(row)->toolTip(1).contains(QStringLiteral("the active swap area")))
        << page->Tree()->topLevelItem(row)->toolTip(1).toStdString();
  }
  const struct {
    CWipePartitionPage* page;
    std::vector<QString> says, never;
  } cases[] = {
      {partition,
       {QStringLiteral("it holds the active swap area of this computer (%1)").arg(QString::fromStdString(swap)),
        QStringLiteral("swapoff")},
       {QStringLiteral("Wipe Free Space"), QStringLiteral("Erase Files"), QStringLiteral("/boot")}},
      {freeSpace, {QStringLiteral("swap area")}, {}},
  };
  for (const auto& c : cases) {
    QString shown;
    std::vector<std::string> cut = {"no box"};
    AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
      shown = box->TextLabel()->text();
      cut = wholetext::CutTexts(box);
      QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
    });
    WipeRow(c.page, RowOfType(c.page, kSwap));
    for (const QString& words : c.says) EXPECT_TRUE(shown.contains(words)) << shown.toStdString();
    for (const QString& words : c.never) EXPECT_FALSE(shown.contains(words)) << shown.toStdString();
    EXPECT_EQ(cut, std::vector<std::string>()) << wholetext::Lines(cut);
  }
  // Off: the shown list reads the partition as it is.
  ASSERT_EQ(testutil::Run({"swapoff", swap}).exitCode, 0);
  EXPECT_EQ(WaitForFreeColumn(partition, kSwap, QStringLiteral("Not mounted")), QStringLiteral("Not mounted"));
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(HistoryRows().empty());
}

// The lists follow what holds a volume as they follow the disks: the ext2
// partition held open exclusively reads "In use"; once its holder lets go,
// the shown page reads its free size again by itself, and so does the
// other page when it is shown. "Wipe Now" then asks, as for any volume.
TEST_F(WipePage, ListsFollowAHolderGoingAway) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  CountRunsOnly();
  const auto loop = AttachDisk();
  ASSERT_NE(loop, nullptr);
  int held = open(loop->Part(2).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(held, 0) << strerror(errno);
  std::shared_ptr<void> letGo(nullptr, [&](void*) {
    if (held >= 0) close(held);
  });
  partition->parentWidget()->show();
  SendBusMsg(MSG_PARTITION_RESCAN);
  SendBusMsg(MSG_FREESPACE_RESCAN);
  WaitForLists({partition, freeSpace});
  const QString kExt = QStringLiteral("EXT2");
  for (CWipePartitionPage* page : {partition, freeSpace}) {
    const int row = RowOfType(page, kExt);
    ASSERT_GE(row, 0);
    EXPECT_EQ(page->Tree()->topLevelItem(row)->text(4), QStringLiteral("In use"));
  }
  // Nothing changes while it is held.
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < CWipePartitionPage::kUsePollMs + 300) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(partition->IsScanning());
  EXPECT_EQ(partition->Tree()->topLevelItem(RowOfType(partition, kExt))->text(4), QStringLiteral("In use"));

  close(held);
  held = -1;
  EXPECT_EQ(WaitForFreeColumn(partition, kExt, QStringLiteral("Not mounted")), QStringLiteral("Not mounted"));
  const int row = RowOfType(partition, kExt);
  ASSERT_GE(row, 0);
  EXPECT_FALSE(partition->Tree()->topLevelItem(row)->toolTip(1).contains(QStringLiteral("in use")))
      << partition->Tree()->topLevelItem(row)->toolTip(1).toStdString();
  // The hidden page looks when it is shown.
  freeSpace->parentWidget()->show();
  EXPECT_EQ(WaitForFreeColumn(freeSpace, kExt, QStringLiteral("Not mounted")), QStringLiteral("Not mounted"));

  // "Wipe Now" asks now, naming the volume; Cancel runs nothing.
  QString asked, first;
  AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
    asked = box->TextLabel()->text();
    first = box->FirstButton()->text();
    QTest::mouseClick(box->SecondButton(), Qt::LeftButton);
  });
  WipeRow(partition, row);
  EXPECT_EQ(first, QStringLiteral("Continue")) << asked.toStdString();
  EXPECT_TRUE(asked.contains(QStringLiteral("vtpage-ext"))) << asked.toStdString();
  EXPECT_EQ(runs, 0);
}

// The refusals above, drawn at twice the scale.
TEST_F(WipePage, RefusalsShowWholeAtTwiceTheScale) {
  if (wholetext::AtTwiceTheScale()) GTEST_SKIP() << "the run at twice the scale itself";
  VT_REQUIRE_ROOT();
  EXPECT_EQ(wholetext::FailuresAtTwiceTheScale("WipePage.VolumesInUseReadSoInTheListsAndAreRefusedWithTheirHolder:"
                                               "WipePage.ActiveSwapAreaHasAReasonOfItsOwnAndIsFollowedWhenItGoes"),
            "");
}

}  // namespace

namespace {

// The page area builds the two pages from their factories; each scans when
// it is shown the first time, not before and not again on a later showing.
TEST_F(WipePage, PageAreaShowsTheDiskPagesAndEachScansOnFirstShow) {
  RegisterPageFactory(kPartitionPage, [] { return CreateWipePartitionPage(0); });
  RegisterPageFactory(kFreeSpacePage, [] { return CreateWipePartitionPage(1); });
  std::unique_ptr<CRightContent> area(new CRightContent);
  RegisterPageFactory(kPartitionPage, nullptr);
  RegisterPageFactory(kFreeSpacePage, nullptr);
  auto pageOf = [&](int index) {
    QWidget* host = area->Tab()->PageHost(index);
    return host ? dynamic_cast<CWipePartitionPage*>(host->layout()) : nullptr;
  };
  CWipePartitionPage* hdd = pageOf(kPartitionPage);
  CWipePartitionPage* free = pageOf(kFreeSpacePage);
  ASSERT_NE(hdd, nullptr);
  ASSERT_NE(free, nullptr);
  EXPECT_EQ(hdd->Mode(), 0);
  EXPECT_EQ(free->Mode(), 1);
  EXPECT_FALSE(hdd->IsScanning());
  area->ShowPage(kPartitionPage, 0, 0);
  EXPECT_TRUE(hdd->IsScanning());
  EXPECT_FALSE(free->IsScanning());
  WaitForLists({hdd});
  EXPECT_GT(hdd->Tree()->topLevelItemCount(), 0);
  area->ShowPage(kFreeSpacePage, 0, 0);
  EXPECT_TRUE(free->IsScanning());
  WaitForLists({free});
  area->ShowPage(kPartitionPage, 0, 0);
  EXPECT_FALSE(hdd->IsScanning()) << "a second showing does not scan again";
}

}  // namespace
