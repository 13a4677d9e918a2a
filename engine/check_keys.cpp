// Reading the key databases' entries for the integrity check (check_keys.h).
#include "engine/check_keys.h"

#include <vector>

#include "engine/file_format.h"
#include "engine/page_check.h"
#include "frame/bytes.h"

namespace rm {

using kdx::GetU16;
using store_walk::Entry;

// Turns the leaf entries of a key database into pairs of value and position. WalkKeyDatabase
// installs DecodeKeyEntry as the walk's entry callback, and the entry's flags select one of three
// forms: a single position, a sub-page of duplicates, or a sub-database that gets a walk of its
// own. A pair's value points at the entry's key bytes and is not a copy.
bool DecodeKeyEntry(store_walk::PageSource& source, uint64_t lastPage, const Entry& e,
                    const std::function<void(const KeyPair&)>& pair,
                    const std::function<bool(uint64_t, uint64_t)>& reach, std::string* why) {
  using namespace store_walk;
  KeyPair kp;
  kp.page = e.page;
  kp.value = e.key;
  kp.valueLength = e.keySize;
  if ((e.flags & kDupData) == 0) {
    // One position: the value's only one, or a unique key's.
    if (e.keySize < 1 || e.dataSize != 4 || e.flags != 0 || !e.valueRead) {
      *why = "is not a key entry (its sizes)";
      return false;
    }
    kp.position = GetPositionKey(e.data);
    pair(kp);
    return true;
  }
  // Duplicates: the positions of the value, in the data.
  auto item = [&](uint32_t position) {
    kp.position = position;
    pair(kp);
  };
  if ((e.flags & kSubData) == 0) {
    if (!e.valueRead || !CheckDupSubPage(e.data, e.dataSize)) {
      *why = "holds a damaged sub-page of duplicates";
      return false;
    }
    // The count relies on the sub-page check above. A lower bound 6 bytes past the header gives 3
    // positions, read at 0, 4 and 8 bytes after it.
    unsigned count = (GetU16(e.data, kPageLower) - kPageHeader) / 2;
    for (unsigned i = 0; i < count; ++i) item(GetPositionKey(e.data + kPageHeader + 4 * i));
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
  // A finding makes the result false but does not withdraw pairs already handed on.
  w.finding = [&](uint64_t, const std::string& text) {
    ok = false;
    *why = "holds duplicates on a damaged page: " + text;
  };
  // In the sub-database the positions are the keys; one that is not 4 bytes long is handed on as
  // 0.
  w.entry = [&](const Entry& d) { item(d.keySize == 4 ? GetPositionKey(d.key) : 0); };
  WalkTree(w, sub);
  return ok;
}

store_walk::TreeCounts WalkKeyDatabase(store_walk::TreeWalk& walk, const store_walk::DbRecord& db,
                                       const std::function<void(const KeyPair&)>& pair) {
  std::function<void(uint64_t, const std::string&)> finding = walk.finding;
  // This replaces any entry callback the caller had set.
  walk.entry = [&](const Entry& e) {
    std::string why;
    if (!DecodeKeyEntry(*walk.source, walk.lastPage, e, pair, walk.reach, &why) && finding)
      finding(e.page, why);
  };
  return store_walk::WalkTree(walk, db);
}

}  // namespace rm
