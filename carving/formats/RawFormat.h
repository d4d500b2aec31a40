// A carving format's facts, declared by its analyser class beside its
// MatchHeader (as `static const RawFormatRow& Format()`): the file-type rows
// it owns (ids, extensions and descriptions of the type table), the keys the
// signature map offers it under (a sector's first four bytes), whether it is
// offered key-less, whether it stands in the full list, and the type ids a
// RAW search's selection chooses it by. The registry, the signature map and
// the type table are built from these rows through the one list of formats
// (RawFormatList.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One row of the file-type table.
// Texts as the program has always shown them, misspellings included (they
// stand in listings and stored settings).
struct RawTypeRow {
  int id;
  const char* extension;  // at most 8 characters, no dot
  const char* description;
};

class RawFormatRow {
 public:
  using KeyBytes = std::array<uint8_t, 4>;
  struct Piece {
    uint32_t offset;
    std::vector<uint8_t> bytes;
  };
  struct KeyOf {
    KeyBytes bytes;
    std::vector<Piece> holds;  // what else a header of this key holds
  };

  // A format whose analyser sets `typeId` and owns its type row.
  RawFormatRow(int typeId, const char* extension, const char* description)
      : typeId(typeId), selectedBy(typeId), types{{typeId, extension, description}} {}
  // A format whose analyser sets `typeId`, a row another format owns.
  static RawFormatRow Sharing(int typeId) { return RawFormatRow(typeId, typeId); }
  // A format whose analyser sets no type id of its own, chosen by a
  // selection of `id` (-1: never).
  static RawFormatRow SelectedBy(int id) { return RawFormatRow(-1, id); }

  // A further type row the analyser writes (a kind of its format).
  RawFormatRow& Type(int id, const char* extension, const char* description) {
    types.push_back({id, extension, description});
    return *this;
  }
  // A second type row that chooses it too.
  RawFormatRow& AlsoSelectedBy(int id, const char* extension, const char* description) {
    alsoSelectedBy = id;
    return Type(id, extension, description);
  }
  // A sector starting with these four bytes is offered to it.
  RawFormatRow& Key(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    keys.push_back({{a, b, c, d}, {}});
    return *this;
  }
  RawFormatRow& Key(const char (&text)[5]) {
    return Key(static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]), static_cast<uint8_t>(text[2]),
               static_cast<uint8_t>(text[3]));
  }
  // Offered every sector without a key when its type is selected (a format
  // without a fixed first word).
  RawFormatRow& Keyless() {
    keyless = true;
    return *this;
  }
  // Found through its keys only, never walked in the full list.
  RawFormatRow& OutsideFullList() {
    inFullList = false;
    return *this;
  }
  // Bytes that a header of its own holds beside the key given last (before
  // any key: a key-less header's bytes): with them a sector of zeros that
  // starts with that key is one its MatchHeader claims.
  RawFormatRow& Holds(uint32_t offset, std::vector<uint8_t> bytes) {
    (keys.empty() ? keylessHolds : keys.back().holds).push_back({offset, std::move(bytes)});
    return *this;
  }
  RawFormatRow& Holds(uint32_t offset, const char* text) {
    return Holds(offset, std::vector<uint8_t>(text, text + std::char_traits<char>::length(text)));
  }

  // Its files hold parts that begin as files of the family `id` do (the
  // type id of the family's first format): the search tells such parts
  // apart from files.
  RawFormatRow& PartsOfFamily(int id) {
    partFamily = id;
    return *this;
  }
  // A file whose size only its content tells, when `test` holds for its
  // first sector (the search sizes it after the others).
  RawFormatRow& SizedByContentWhen(bool (*test)(const uint8_t* sector)) {
    sizedByContent = test;
    return *this;
  }

  int typeId;              // the id its constructor sets (-1: none)
  int selectedBy;          // the id a selection names to choose it (-1: never)
  int alsoSelectedBy = 0;  // a second id that chooses it (0: none)
  bool inFullList = true;
  bool keyless = false;
  std::vector<RawTypeRow> types;
  std::vector<KeyOf> keys;
  std::vector<Piece> keylessHolds;  // what a key-less header holds
  int partFamily = 0;
  bool (*sizedByContent)(const uint8_t* sector) = nullptr;

 private:
  RawFormatRow(int typeId, int selectedBy) : typeId(typeId), selectedBy(selectedBy) {}
};
