// Reading the key databases' entries for the integrity check (check_keys.h).
#include "engine/check_keys.h"

#include <vector>

#include "engine/file_format.h"
#include "frame/bytes.h"

namespace rm {

using kdx::GetU16;
using store_walk::Entry;

namespace {

// The items of a sub-page of duplicates (a LEAF2 page of fixed-size items,
// or a leaf page of nodes), each a big-endian position.
bool SubPagePositions(const uint8_t* p, size_t n, const std::function<void(uint32_t)>& item) {
  using namespace store_walk;
  if (n < kPageHeader) return false;
  uint16_t flags = GetU16(p, kPageFlags);
  unsigned lower = GetU16(p, kPageLower), upper = GetU16(p, kPageUpper);
  if (lower < kPageHeader || lower > upper || upper > n || (lower - kPageHeader) % 2 != 0)
    return false;
  unsigned count = (lower - kPageHeader) / 2;
  if (flags == (kLeaf2 | kLeaf | kSubPage)) {
    size_t size = GetU16(p, kPagePad);
    if (size != 4 || kPageHeader + count * size > n) return false;
    for (unsigned i = 0; i < count; ++i) item(GetPositionKey(p + kPageHeader + i * size));
    return true;
  }
  if (flags != (kLeaf | kSubPage)) return false;
  for (unsigned i = 0; i < count; ++i) {
    size_t at = GetU16(p, kPageHeader + 2 * i);
    if (at < upper || at + kNodeHeader + 4 > n || GetU16(p + at, 6) != 4) return false;
    item(GetPositionKey(p + at + kNodeHeader));
  }
  return true;
}

}  // namespace

bool DecodeKeyEntry(store_walk::PageSource& source, uint64_t lastPage, const Entry& e,
                    const std::function<void(const KeyPair&)>& pair,
                    const std::function<bool(uint64_t, uint64_t)>& reach, std::string* why) {
  using namespace store_walk;
  KeyPair kp;
  kp.page = e.page;
  if ((e.flags & kDupData) == 0) {
    // Today's layout: the value and the position in the key, no data.
    if (e.keySize < 5 || e.dataSize != 0 || e.flags != 0) {
      *why = "is not a key entry (its sizes)";
      return false;
    }
    kp.value = e.key;
    kp.valueLength = e.keySize - 4;
    kp.position = GetPositionKey(e.key + e.keySize - 4);
    pair(kp);
    return true;
  }
  // Duplicates: the key is the value, the data its positions.
  kp.value = e.key;
  kp.valueLength = e.keySize;
  auto item = [&](uint32_t position) {
    kp.position = position;
    pair(kp);
  };
  if ((e.flags & kSubData) == 0) {
    if (!e.valueRead || !SubPagePositions(e.data, e.dataSize, item)) {
      *why = "holds a damaged sub-page of duplicates";
      return false;
    }
    return true;
  }
  if (e.dataSize != kDbRecordSize) {
    *why = "holds a damaged record of duplicates";
    return false;
  }
  DbRecord sub = DecodeDbRecord(e.data);
  TreeWalk w;
  w.source = &source;
  w.lastPage = lastPage;
  w.reach = reach;
  bool ok = true;
  w.finding = [&](uint64_t, const std::string& text) {
    ok = false;
    *why = "holds duplicates on a damaged page: " + text;
  };
  w.entry = [&](const Entry& d) { item(d.keySize == 4 ? GetPositionKey(d.key) : 0); };
  WalkTree(w, sub);
  return ok;
}

store_walk::TreeCounts WalkKeyDatabase(store_walk::TreeWalk& walk, const store_walk::DbRecord& db,
                                       const std::function<void(const KeyPair&)>& pair) {
  std::function<void(uint64_t, const std::string&)> finding = walk.finding;
  walk.entry = [&](const Entry& e) {
    std::string why;
    if (!DecodeKeyEntry(*walk.source, walk.lastPage, e, pair, walk.reach, &why) && finding)
      finding(e.page, why);
  };
  return store_walk::WalkTree(walk, db);
}

}  // namespace rm
