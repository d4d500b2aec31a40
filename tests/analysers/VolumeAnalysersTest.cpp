// The registration the program and vtctl make at start: one analyser per
// file-system family, each registered by its engine, in the order they look
// at a start; and storage answering "nothing recognised" until then.
// The analysers themselves are checked on real volumes by the partition
// image tests, and vtctl's registration by its own output there.
#include <gtest/gtest.h>

#include <vector>

#include "storage/CVolumeAnalyzeList.h"
#include "tests/support/MemoryDevice.h"
#include "storage/VolumeAnalyserRegistry.h"
#include "analysers/VolumeAnalysers.h"
#include "storage/VolumeTypeServices.h"

namespace {

// Each volume type, and whether its analyser reads boot sectors and labels:
// only FAT and NTFS are told from their boot sector alone.
struct TypeCase {
  EFileSystemType type;
  const char* name;
  bool readsBootSectors;
};
const TypeCase kTypes[] = {
    {EFileSystemType::NTFS, "NTFS", true},     {EFileSystemType::FAT12, "FAT12", true},
    {EFileSystemType::FAT16, "FAT16", true},   {EFileSystemType::FAT32, "FAT32", true},
    {EFileSystemType::exFAT, "exFAT", false},  {EFileSystemType::HFSPlus, "HFS+", false},
    {EFileSystemType::Ext2, "Ext2", false},    {EFileSystemType::Ext3, "Ext3", false},
};

// The type an analyser lists first: its place in the look order.
EFileSystemType FirstType(const VolumeAnalyser& a) { return a.types[0]; }

TEST(VolumeAnalysers, TheRootsRegistrationCoversEveryKind) {
  ClearVolumeAnalysers();
  RegisterVolumeAnalysers();
  RegisterVolumeAnalysers();  // a second call changes nothing
  const std::vector<VolumeAnalyser> all = GetVolumeAnalysers();
  // One analyser per family, looking in this order: NTFS, FAT, exFAT, HFS+,
  // Ext2.
  ASSERT_EQ(all.size(), 5u);
  const EFileSystemType order[] = {EFileSystemType::NTFS, EFileSystemType::FAT12, EFileSystemType::exFAT,
                                   EFileSystemType::HFSPlus, EFileSystemType::Ext2};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(FirstType(all[i]), order[i]) << i;
    EXPECT_TRUE(all[i].analyse) << i;
    if (i) {
      EXPECT_LT(all[i - 1].order, all[i].order);
    }
  }
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.name);
    int listing = 0;
    for (const VolumeAnalyser& a : all) listing += a.Lists(c.type);
    EXPECT_EQ(listing, 1);
    const VolumeAnalyser a = GetBootSectorAnalyser(c.type);
    EXPECT_EQ(a.Lists(c.type), c.readsBootSectors);
    EXPECT_TRUE(a.bootSectorType);  // NTFS's readers answer every other type
    EXPECT_TRUE(a.label);
  }
  // A type no analyser reads boot sectors of asks the first that does: NTFS's.
  EXPECT_TRUE(GetBootSectorAnalyser(EFileSystemType::Unknown).Lists(EFileSystemType::NTFS));

  // Over a blank device every analyser runs and none recognises anything.
  std::vector<unsigned char> zeros(64 * 512, 0);
  testutil::MemoryDevice blank(zeros);
  CVolumeAnalyzeList analysers(&blank, 0);
  ASSERT_FALSE(analysers.Analyzers().empty());
  EXPECT_EQ(analysers.GetRecognizedVolume()->GetFileSystemType(), EFileSystemType::Unknown);
}

TEST(VolumeAnalysers, WithoutRegistrationStorageRecognisesNothingAndStaysSafe) {
  ClearVolumeAnalysers();
  EXPECT_TRUE(GetVolumeAnalysers().empty());
  EXPECT_FALSE(GetBootSectorAnalyser(EFileSystemType::NTFS).bootSectorType);
  std::vector<unsigned char> zeros(64 * 512, 0);
  testutil::MemoryDevice blank(zeros);
  CVolumeAnalyzeList analysers(&blank, 0);
  EXPECT_TRUE(analysers.Analyzers().empty());
  EXPECT_EQ(analysers.GetRecognizedVolume(), nullptr);
  EXPECT_EQ(AnalyseVolumeType(&blank, EFileSystemType::FAT32), EFileSystemType::FAT32);
  EXPECT_EQ(DetectFileSystemFromBootSector(zeros.data(), 512), EFileSystemType::Unknown);
  EXPECT_EQ(GetBootSectorTotalSectors(zeros.data(), 512, EFileSystemType::NTFS), 0u);
  char label[100] = "untouched";
  EXPECT_FALSE(GetVolumeLabelByType(&blank, EFileSystemType::FAT16, label, sizeof label));
  EXPECT_STREQ(label, "untouched");

  // An empty registration at a place removes that analyser again.
  RegisterVolumeAnalysers();
  VolumeAnalyser ext2 = GetVolumeAnalysers().back();
  ASSERT_TRUE(ext2.Lists(EFileSystemType::Ext2));
  ext2.analyse = nullptr;
  RegisterVolumeAnalyser(ext2);
  const std::vector<VolumeAnalyser> left = GetVolumeAnalysers();
  ASSERT_EQ(left.size(), 4u);
  for (const VolumeAnalyser& a : left) EXPECT_FALSE(a.Lists(EFileSystemType::Ext2));
  EXPECT_TRUE(left.front().Lists(EFileSystemType::NTFS));
  ClearVolumeAnalysers();
}

}  // namespace
