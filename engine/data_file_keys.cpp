// The key store: one database per key, each entry the key's normalised
// value followed by the record's position. An insert's entries (checked
// first for an equal value of a unique key), walks in key order, and the
// key values of a record. A key longer than kMaxInlineKey keeps only its
// first bytes in its entries; the records that share them are ordered and
// compared by their whole values. Every entry read names a live record
// whose key value it holds, or the file is damaged.
#include "engine/data_file.h"

#include <cstring>
#include <vector>

#include "engine/data_file_internal.h"
#include "engine/rm_status.h"

namespace rm {

using data_file_internal::Val;

// ---- Inserts ----------------------------------------------------------------

// The insert's normalised value and null state of each key, and whether
// an equal value is there already: RM_STATUS_DUPLICATE_KEY for a key
// without duplicates. Nothing is written.
uint16_t DataFile::PrepareKeys(const uint8_t* data, int* rc) {
  size_t keys = layout_.keys.size();
  norm_.resize(keys);
  null_.assign(keys, 0);
  equal_.assign(keys, 0);
  for (size_t k = 0; k < keys; ++k) {
    const Key& key = layout_.keys[k];
    norm_[k].resize(key.length);
    NormalizeKey(layout_, key, data, norm_[k].data());
    null_[k] = KeyIsNull(layout_, key, data);
    if (null_[k]) continue;
    bool eq = false;
    uint16_t st = FindEqual(k, norm_[k].data(), &eq, rc);
    if (st != RM_STATUS_OK || *rc != 0) return st;
    if (eq && !key.duplicates) return RM_STATUS_DUPLICATE_KEY;
    equal_[k] = eq;
  }
  return RM_STATUS_OK;
}

uint16_t DataFile::FindEqual(size_t k, const uint8_t* norm, bool* equal, int* rc) {
  *equal = false;
  uint32_t length = layout_.keys[k].length;
  uint32_t head = longKey_[k] ? kMaxInlineKey : length;
  scratch_.assign(norm, norm + head);
  scratch_.resize(head + 4, 0);
  MDB_cursor* c = CursorOn(keyDbs_[k]);
  if (!c) return Fail(cursorRc_);
  MDB_val key = Val(scratch_.data(), scratch_.size()), v;
  int r = mdb_cursor_get(c, &key, &v, MDB_SET_RANGE);
  std::vector<uint8_t> other;
  while (r == 0) {
    if (key.mv_size != head + 4 || !InMap(key)) return RM_STATUS_FILE_DAMAGED;
    const uint8_t* p = static_cast<const uint8_t*>(key.mv_data);
    if (std::memcmp(p, norm, head) != 0) return RM_STATUS_OK;
    if (!longKey_[k]) {
      *equal = true;
      return RM_STATUS_OK;
    }
    // A long key: the records that share the kept bytes decide.
    uint32_t pos = GetPositionKey(p + head);
    if (pos == 0 || pos > records_) return RM_STATUS_FILE_DAMAGED;
    bool null = false;
    uint16_t st = NormalizedKeyOf(pos, k, &other, &null);
    if (st != RM_STATUS_OK) return st;
    if (std::memcmp(other.data(), norm, length) == 0) {
      *equal = true;
      return RM_STATUS_OK;
    }
    r = mdb_cursor_get(c, &key, &v, MDB_NEXT);
  }
  if (r != MDB_NOTFOUND) *rc = r;
  return RM_STATUS_OK;
}

// The entries of the record at `pos` in its keys (PrepareKeys ran for it),
// and the distinct counts of the values that are new.
uint16_t DataFile::AddKeyEntries(uint32_t pos, int* rc) {
  size_t keys = layout_.keys.size();
  for (size_t i = 0; i < keys; ++i) {
    if (null_[i]) continue;
    uint32_t head = longKey_[i] ? kMaxInlineKey : layout_.keys[i].length;
    scratch_.assign(norm_[i].begin(), norm_[i].begin() + head);
    scratch_.resize(head + 4);
    PutPositionKey(&scratch_[head], pos);
    // No value, but a pointer: LMDB copies the value's bytes from it.
    MDB_val ek = Val(scratch_.data(), scratch_.size()), ev = Val(scratch_.data(), 0);
    // The cursor that looked for an equal value stands on the page the entry goes to.
    MDB_cursor* c = CursorOn(keyDbs_[i]);
    int r = c ? mdb_cursor_put(c, &ek, &ev, 0) : cursorRc_;
    if (r != 0) {
      *rc = r;
      return RM_STATUS_OK;
    }
  }
  for (size_t i = 0; i < keys; ++i)
    if (!null_[i] && !equal_[i]) ++distinct_[i];
  return RM_STATUS_OK;
}

// ---- Reads --------------------------------------------------------------------

uint16_t DataFile::NormalizedKeyOf(uint32_t position, size_t k, std::vector<uint8_t>* out,
                                   bool* null) {
  const uint8_t* head = nullptr;
  uint16_t st = KeyBytesOf(position, &head);
  if (st != RM_STATUS_OK) return st;
  out->resize(layout_.keys[k].length);
  NormalizeKey(layout_, layout_.keys[k], head, out->data());
  *null = KeyIsNull(layout_, layout_.keys[k], head);
  return RM_STATUS_OK;
}

uint16_t DataFile::RawKeyOf(uint32_t position, size_t k, uint8_t* out, size_t room) {
  const uint8_t* head = nullptr;
  uint16_t st = KeyBytesOf(position, &head);
  if (st == RM_STATUS_OK) RawKey(layout_, layout_.keys[k], head, out, room);
  return st;
}

// The position of a key entry, checked: its length, a live position, and
// the record's own key value in it.
uint16_t DataFile::EntryPosition(size_t k, const MDB_val& key, uint32_t* position) {
  uint32_t head = longKey_[k] ? kMaxInlineKey : layout_.keys[k].length;
  if (key.mv_size != head + 4 || !InMap(key)) return RM_STATUS_FILE_DAMAGED;
  const uint8_t* p = static_cast<const uint8_t*>(key.mv_data);
  uint32_t pos = GetPositionKey(p + head);
  if (pos == 0 || pos > records_) return RM_STATUS_FILE_DAMAGED;
  std::vector<uint8_t>& norm = entryNorm_;
  bool null = false;
  uint16_t st = NormalizedKeyOf(pos, k, &norm, &null);
  if (st != RM_STATUS_OK) return st;
  if (null || std::memcmp(norm.data(), p, head) != 0) return RM_STATUS_FILE_DAMAGED;
  *position = pos;
  return RM_STATUS_OK;
}

// Long keys: entries that share their kept bytes (a run) are ordered by
// the records' whole key values. The least of the run that starts at or
// after `head` (and, when `afterKey` is given, that orders after it), else
// the least of the next run.
uint16_t DataFile::LongKeyNext(size_t k, const uint8_t* head, const std::vector<uint8_t>* afterKey,
                               uint32_t afterPosition, uint32_t* next) {
  *next = 0;
  MDB_cursor* c = CursorOn(keyDbs_[k]);
  if (!c) return Fail(cursorRc_);
  std::vector<uint8_t> probe(head, head + kMaxInlineKey);
  probe.resize(kMaxInlineKey + 4, 0);
  MDB_val key = Val(probe.data(), probe.size()), v;
  int rc = mdb_cursor_get(c, &key, &v, MDB_SET_RANGE);
  uint32_t length = layout_.keys[k].length;
  for (int run = 0; run < 2 && rc == 0; ++run) {
    if (key.mv_size != kMaxInlineKey + 4 || !InMap(key)) return RM_STATUS_FILE_DAMAGED;
    std::vector<uint8_t> runHead(static_cast<const uint8_t*>(key.mv_data),
                                 static_cast<const uint8_t*>(key.mv_data) + kMaxInlineKey);
    std::vector<uint8_t> best, norm;
    uint32_t bestPos = 0;
    while (rc == 0 && key.mv_size == kMaxInlineKey + 4 &&
           std::memcmp(key.mv_data, runHead.data(), kMaxInlineKey) == 0) {
      uint32_t pos = 0;
      uint16_t st = EntryPosition(k, key, &pos);
      if (st != RM_STATUS_OK) return st;
      norm = entryNorm_;
      bool after = true;
      if (afterKey && run == 0) {
        int cmp = std::memcmp(norm.data(), afterKey->data(), length);
        after = cmp > 0 || (cmp == 0 && pos > afterPosition);
      }
      if (after) {
        int cmp = bestPos ? std::memcmp(norm.data(), best.data(), length) : -1;
        if (cmp < 0 || (cmp == 0 && pos < bestPos)) {
          best = norm;
          bestPos = pos;
        }
      }
      rc = mdb_cursor_get(c, &key, &v, MDB_NEXT);
    }
    if (bestPos) {
      *next = bestPos;
      return RM_STATUS_OK;
    }
  }
  return rc == 0 || rc == MDB_NOTFOUND ? RM_STATUS_OK : Fail(rc);
}

uint16_t DataFile::KeyFirst(CursorSlot* slot, size_t k, uint32_t* next) {
  *next = 0;
  uint16_t st;
  if (!ReadTxn(&st)) return st;
  if (longKey_[k]) {
    std::vector<uint8_t> none(kMaxInlineKey, 0);
    return LongKeyNext(k, none.data(), nullptr, 0, next);
  }
  MDB_cursor* c = SlotCursor(slot, keyDbs_[k]);
  if (!c) return Fail(cursorRc_);
  MDB_val key, v;
  int rc = mdb_cursor_get(c, &key, &v, MDB_FIRST);
  if (rc == MDB_NOTFOUND) return RM_STATUS_OK;
  if (rc != 0) return Fail(rc);
  return EntryPosition(k, key, next);
}

uint16_t DataFile::KeyAfter(CursorSlot* slot, size_t k, uint32_t position, bool cursorAtPosition,
                            uint32_t* next) {
  *next = 0;
  uint16_t st;
  if (!ReadTxn(&st)) return st;
  std::vector<uint8_t> norm;
  MDB_cursor* c = longKey_[k] ? nullptr : SlotCursor(slot, keyDbs_[k]);
  MDB_val key, v;
  int rc;
  if (c && cursorAtPosition) {
    rc = mdb_cursor_get(c, &key, &v, MDB_NEXT);
  } else {
    bool null = false;
    st = NormalizedKeyOf(position, k, &norm, &null);
    if (st != RM_STATUS_OK) return st;
    if (longKey_[k]) return LongKeyNext(k, norm.data(), &norm, position, next);
    if (!c) return Fail(cursorRc_);
    std::vector<uint8_t> probe = norm;
    probe.resize(norm.size() + 4);
    PutPositionKey(&probe[norm.size()], position);
    key = Val(probe.data(), probe.size());
    rc = mdb_cursor_get(c, &key, &v, MDB_SET_RANGE);
    if (rc == 0 && key.mv_size == probe.size() && InMap(key) &&
        std::memcmp(key.mv_data, probe.data(), probe.size()) == 0)
      rc = mdb_cursor_get(c, &key, &v, MDB_NEXT);
  }
  if (rc == MDB_NOTFOUND) return RM_STATUS_OK;
  if (rc != 0) return Fail(rc);
  return EntryPosition(k, key, next);
}

}  // namespace rm
