// The carving formats' own rows against their analysers: every built-in
// type row is owned once, and each format's key (with the bytes its row
// says a header holds) is a header its own analyser claims.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scan/CRawFileInfo.h"
#include "scan/IRawFileAnalyser.h"
#include "carving/RawFileTypeTable.h"
#include "carving/formats/RawFormat.h"
#include "carving/formats/RawFormatList.h"

namespace {

// A sector of zeros holding `key` (when not null) and `holds`.
std::vector<uint8_t> Header(const RawFormatRow::KeyBytes* key, const std::vector<RawFormatRow::Piece>& holds) {
  std::vector<uint8_t> sector(4096, 0);
  if (key) std::memcpy(sector.data(), key->data(), key->size());
  for (const RawFormatRow::Piece& p : holds) std::memcpy(sector.data() + p.offset, p.bytes.data(), p.bytes.size());
  return sector;
}

}  // namespace

TEST(FormatRows, EachTypeRowIsOwnedOnceAndEachTypeIdSetOnce) {
  std::map<int, std::string> owner;
  const auto claim = [&owner](const RawTypeRow& row, const std::string& by) {
    EXPECT_TRUE(owner.emplace(row.id, by).second) << row.id << " claimed by " << by << " and " << owner[row.id];
    EXPECT_STREQ(GetRawFileExtension(row.id), row.extension) << row.id;
  };
  std::map<int, std::string> setBy;
  for (const RawFormatEntry& e : RawFormats()) {
    for (const RawTypeRow& row : e.format().types) claim(row, e.name);
    const int id = e.format().typeId;
    // Only the two HTML analysers share their type id.
    if (id <= 0) continue;
    if (!setBy.emplace(id, e.name).second) {
      EXPECT_EQ(setBy[id] + "/" + e.name, "FileHTMAnalyser/FileUnicodeHTMAnalyser");
    }
  }
  for (const RawTypeRow& row : RawTypeRowsOfNoFormat()) claim(row, "no format");
  for (const auto& set : setBy) EXPECT_EQ(owner.count(set.first), 1u) << set.second << " sets a type no row owns";
  EXPECT_EQ(owner.size(), static_cast<size_t>(kLastFixedRawFileType + 1));
  EXPECT_EQ(owner.rbegin()->first, kLastFixedRawFileType);
}

TEST(FormatRows, EachFormatClaimsItsOwnKey) {
  for (const RawFormatEntry& e : RawFormats()) {
    const RawFormatRow& row = e.format();
    if (row.selectedBy < 0) continue;  // the scripts' analyser: its keys are the scripts'
    std::unique_ptr<IRawFileAnalyser> analyser(e.make());
    std::vector<std::vector<uint8_t>> headers;
    for (const RawFormatRow::KeyOf& k : row.keys) headers.push_back(Header(&k.bytes, k.holds));
    if (row.keyless) {
      EXPECT_FALSE(row.keylessHolds.empty()) << e.name << ": a key-less format tells what its header holds";
      headers.push_back(Header(nullptr, row.keylessHolds));
    }
    EXPECT_FALSE(headers.empty()) << e.name;
    for (const std::vector<uint8_t>& sector : headers) {
      CRawFileInfo info;
      EXPECT_NE(analyser->MatchHeader(sector.data(), &info), 0)
          << e.name << " " << std::string(reinterpret_cast<const char*>(sector.data()), 4);
    }
  }
}
