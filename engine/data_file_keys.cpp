// The key store: one database per key (file_format.h). A unique key of at
// most kLongKeyPrefix bytes maps its normalised value to the record's
// position; any other key keeps the positions of a value as LMDB's sorted
// duplicates of 4 bytes. An insert's entries, each put with one descent
// (and with MDB_APPEND after the database's last key), the duplicate answer
// at the call, walks in key order, and the key values of a record. A key
// longer than kLongKeyPrefix keeps only its first bytes in its entries; the
// records that share them are ordered and compared by their whole values.
// Every entry read names a live record whose key value it holds and sorts
// after the entry before it, or the file is damaged. In a bulk build a
// key's entries go to its spool instead (data_file_bulk.cpp), and a read by
// that key builds its database first.
#include "engine/data_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/data_file_internal.h"
#include "engine/rm_status.h"

namespace rm {

using data_file_internal::Val;

namespace {

// Byte order of two LMDB keys, the shorter first when one begins the other.
int CompareKeys(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  int c = std::memcmp(a, b, an < bn ? an : bn);
  if (c != 0) return c;
  return an < bn ? -1 : an > bn ? 1 : 0;
}

}  // namespace

// ---- Layout -------------------------------------------------------------------

size_t DataFile::EntryKeySize(size_t k) const {
  return longKey_[k] ? kLongKeyPrefix : layout_.keys[k].length;
}

bool DataFile::SortedDuplicates(size_t k) const {
  return KeyDbFlags(layout_.keys[k].duplicates, layout_.keys[k].length) != 0;
}

// ---- Inserts ----------------------------------------------------------------

// The insert's normalised value and null state of each key, and its
// duplicate answer: a long unique key compares the records under its
// prefix; the entries of the other unique keys are put here (their put is
// the check), and taken out again when a later one finds its value there.
// RM_STATUS_DUPLICATE_KEY then, and nothing of the record stays written.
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
    if (null_[k] || !longKey_[k]) continue;
    bool eq = false;
    uint16_t st = FindEqual(k, norm_[k].data(), &eq, rc);
    if (st != RM_STATUS_OK || *rc != 0) return st;
    if (eq && !key.duplicates) return RM_STATUS_DUPLICATE_KEY;
    equal_[k] = eq;
  }
  // A key built in bulk answers from the values it holds; nothing is
  // changed until every unique key has answered.
  for (size_t k = 0; k < keys; ++k) {
    if (null_[k] || !Bulk(k) || SortedDuplicates(k)) continue;
    uint16_t st = RM_STATUS_OK;
    int held = BulkHolds(k, &st);
    if (held < 0) return st;
    if (held > 0) return RM_STATUS_DUPLICATE_KEY;
  }
  uint32_t pos = records_ + 1;
  for (size_t k = 0; k < keys; ++k) {
    if (null_[k] || SortedDuplicates(k) || Bulk(k)) continue;
    int r = PutEntry(k, pos, nullptr);
    if (r == MDB_KEYEXIST) {
      // Take out what this insert put before.
      for (size_t j = 0; j < k && *rc == 0; ++j) {
        if (null_[j] || SortedDuplicates(j) || Bulk(j)) continue;
        MDB_val ek = Val(norm_[j].data(), EntryKeySize(j));
        *rc = mdb_del(txn_, keyDbs_[j], &ek, nullptr);
        tails_[j].known = false;
      }
      return *rc == 0 ? RM_STATUS_DUPLICATE_KEY : RM_STATUS_OK;
    }
    if (r != 0) {
      *rc = r;
      return RM_STATUS_OK;
    }
  }
  for (size_t k = 0; k < keys; ++k)
    if (!null_[k] && Bulk(k) && !SortedDuplicates(k)) BulkAdd(k, pos);
  return RM_STATUS_OK;
}

// A long key: whether a record under the value's prefix holds the whole
// value. Its positions ascend, or the file is damaged.
uint16_t DataFile::FindEqual(size_t k, const uint8_t* norm, bool* equal, int* rc) {
  *equal = false;
  uint32_t length = layout_.keys[k].length;
  MDB_cursor* c = CursorOn(keyDbs_[k]);
  if (!c) return Fail(cursorRc_);
  MDB_val key = Val(norm, kLongKeyPrefix), v;
  int r = mdb_cursor_get(c, &key, &v, MDB_SET_KEY);
  uint32_t before = 0;
  while (r == 0) {
    uint32_t pos = 0;
    uint16_t st = EntryPosition(k, key, v, &pos);
    if (st != RM_STATUS_OK) return st;
    if (pos <= before || std::memcmp(key.mv_data, norm, kLongKeyPrefix) != 0)
      return RM_STATUS_FILE_DAMAGED;
    before = pos;
    if (std::memcmp(entryNorm_.data(), norm, length) == 0) {
      *equal = true;
      return RM_STATUS_OK;
    }
    r = mdb_cursor_get(c, &key, &v, MDB_NEXT_DUP);
  }
  if (r != MDB_NOTFOUND) *rc = r;
  return RM_STATUS_OK;
}

// The last entry of key k's database in this transaction, read once.
int DataFile::LoadTail(size_t k, MDB_cursor* c) {
  KeyTail& t = tails_[k];
  if (t.known) return 0;
  MDB_val lk, ld;
  int r = mdb_cursor_get(c, &lk, &ld, MDB_LAST);
  if (r == MDB_NOTFOUND) {
    t.key.clear();
    t.empty = true;
  } else if (r != 0) {
    return r;
  } else {
    if (lk.mv_size != EntryKeySize(k) || !InMap(lk)) return MDB_CORRUPTED;
    t.key.assign(static_cast<const uint8_t*>(lk.mv_data),
                 static_cast<const uint8_t*>(lk.mv_data) + lk.mv_size);
    t.empty = false;
  }
  t.known = true;
  return 0;
}

// Puts key k's entry for the record at `pos`: after the database's last
// key with MDB_APPEND (MDB_APPENDDUP under the last value), else where it
// sorts. LMDB's answer: MDB_KEYEXIST for a unique key means an equal value
// is there. *isNew (for sorted duplicates) says whether the value is new.
int DataFile::PutEntry(size_t k, uint32_t pos, bool* isNew) {
  return PutEntryValue(k, norm_[k].data(), pos, isNew);
}

int DataFile::PutEntryValue(size_t k, const uint8_t* value, uint32_t pos, bool* isNew) {
  size_t n = EntryKeySize(k);
  bool dups = SortedDuplicates(k);
  MDB_cursor* c = CursorOn(keyDbs_[k]);
  if (!c) return cursorRc_;
  int r = LoadTail(k, c);
  if (r != 0) return r;
  KeyTail& t = tails_[k];
  int cmp = t.empty ? 1 : CompareKeys(value, n, t.key.data(), t.key.size());
  if (cmp == 0 && !dups) return MDB_KEYEXIST;
  uint8_t data[4];
  PutPositionKey(data, pos);
  unsigned flags = dups ? 0 : MDB_NOOVERWRITE;
  unsigned append = cmp > 0 ? MDB_APPEND : cmp == 0 ? MDB_APPENDDUP : 0;
  MDB_val mk = Val(value, n), md = Val(data, sizeof data);
  r = mdb_cursor_put(c, &mk, &md, flags | append);
  if (r == MDB_KEYEXIST && append) {
    // LMDB also refuses an append below the last key: the tail was not the
    // last one. Put where it sorts; that answer counts.
    t.known = false;
    append = 0;
    cmp = -1;
    md = Val(data, sizeof data);
    r = mdb_cursor_put(c, &mk, &md, flags);
  }
  if (r != 0) return r;
  if (cmp > 0) {
    t.key.assign(value, value + n);
    t.empty = false;
  }
  if (isNew) {
    *isNew = cmp > 0;
    if (cmp < 0) {
      size_t count = 0;
      r = mdb_cursor_count(c, &count);
      if (r != 0) return r;
      *isNew = count == 1;
    }
  }
  return 0;
}

// The entries of the record at `pos` in its keys of sorted duplicates
// (PrepareKeys put the others), and the distinct counts of the values that
// are new. Entries gathered for the commit (data_file_sorted.cpp) are
// counted as they are put.
uint16_t DataFile::AddKeyEntries(uint32_t pos, int* rc) {
  size_t keys = layout_.keys.size();
  std::vector<uint8_t>& fresh = fresh_;
  fresh.assign(keys, 0);
  for (size_t k = 0; k < keys; ++k) {
    if (null_[k]) continue;
    if (!SortedDuplicates(k)) {
      fresh[k] = 1;
      continue;
    }
    if (Bulk(k)) {
      // Its distinct values are counted as its database is built.
      BulkAdd(k, pos);
      continue;
    }
    // Put in key order before the commit, new values counted then.
    if (Gathers(k) && Gather(k, pos)) continue;
    bool isNew = false;
    int r = PutEntry(k, pos, longKey_[k] ? nullptr : &isNew);
    if (r != 0) {
      *rc = r;
      return RM_STATUS_OK;
    }
    fresh[k] = longKey_[k] ? !equal_[k] : isNew;
  }
  for (size_t k = 0; k < keys; ++k)
    if (fresh[k]) ++distinct_[k];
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

// The position of a key entry, checked: its sizes, a live position, and
// the record's own key value in it (its whole value in entryNorm_).
uint16_t DataFile::EntryPosition(size_t k, const MDB_val& key, const MDB_val& data,
                                 uint32_t* position) {
  size_t n = EntryKeySize(k);
  if (key.mv_size != n || data.mv_size != 4 || !InMap(key) || !InMap(data))
    return RM_STATUS_FILE_DAMAGED;
  uint32_t pos = GetPositionKey(static_cast<const uint8_t*>(data.mv_data));
  if (pos == 0 || pos > records_) return RM_STATUS_FILE_DAMAGED;
  bool null = false;
  uint16_t st = NormalizedKeyOf(pos, k, &entryNorm_, &null);
  if (st != RM_STATUS_OK) return st;
  if (null || std::memcmp(entryNorm_.data(), key.mv_data, n) != 0) return RM_STATUS_FILE_DAMAGED;
  *position = pos;
  return RM_STATUS_OK;
}

// An entry (its key and position) read after (`key`, `position`) in a walk
// must sort after it: a greater key, or under sorted duplicates the same key
// and a greater position. A seek from a record's value and position (which
// need not be an entry) finds the entry after it in that order.
bool DataFile::SortsAfter(size_t k, const uint8_t* key, uint32_t position, const MDB_val& next,
                          uint32_t nextPosition, bool stepped) const {
  int c = std::memcmp(next.mv_data, key, EntryKeySize(k));
  return c > 0 || (c == 0 && (SortedDuplicates(k) || !stepped) && nextPosition > position);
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
  MDB_val key = Val(head, kLongKeyPrefix), v;
  int rc = mdb_cursor_get(c, &key, &v, MDB_SET_RANGE);
  uint32_t length = layout_.keys[k].length;
  std::vector<uint8_t> runHead(head, head + kLongKeyPrefix), best, norm;
  for (int run = 0; run < 2 && rc == 0; ++run) {
    // Each run sorts after the one before (the first at or after `head`).
    if (key.mv_size != kLongKeyPrefix || !InMap(key)) return RM_STATUS_FILE_DAMAGED;
    int order = std::memcmp(key.mv_data, runHead.data(), kLongKeyPrefix);
    if (order < 0 || (order == 0 && run > 0)) return RM_STATUS_FILE_DAMAGED;
    runHead.assign(static_cast<const uint8_t*>(key.mv_data),
                   static_cast<const uint8_t*>(key.mv_data) + kLongKeyPrefix);
    uint32_t bestPos = 0, before = 0;
    for (; rc == 0; rc = mdb_cursor_get(c, &key, &v, MDB_NEXT_DUP)) {
      uint32_t pos = 0;
      uint16_t st = EntryPosition(k, key, v, &pos);
      if (st != RM_STATUS_OK) return st;
      if (pos <= before) return RM_STATUS_FILE_DAMAGED;
      before = pos;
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
    }
    if (rc != MDB_NOTFOUND) break;
    if (bestPos) {
      *next = bestPos;
      return RM_STATUS_OK;
    }
    rc = mdb_cursor_get(c, &key, &v, MDB_NEXT_NODUP);
  }
  return rc == 0 || rc == MDB_NOTFOUND ? RM_STATUS_OK : Fail(rc);
}

uint16_t DataFile::KeyFirst(CursorSlot* slot, size_t k, uint32_t* next) {
  *next = 0;
  uint16_t st = KeyReady(k);
  if (st != RM_STATUS_OK) return st;
  if (!ReadTxn(&st)) return st;
  if (longKey_[k]) {
    std::vector<uint8_t> none(kLongKeyPrefix, 0);
    return LongKeyNext(k, none.data(), nullptr, 0, next);
  }
  MDB_cursor* c = SlotCursor(slot, keyDbs_[k]);
  if (!c) return Fail(cursorRc_);
  MDB_val key, v;
  int rc = mdb_cursor_get(c, &key, &v, MDB_FIRST);
  slot->ahead.clear();  // a new walk reads ahead anew
  slot->aheadNext = 0;
  slot->aheadRun = 0;
  slot->counting = rc == 0;
  slot->walked = 1;
  slot->walkRecords = records_;
  if (rc == MDB_NOTFOUND) return WalkEnded(slot, k);
  if (rc != 0) return Fail(rc);
  return EntryPosition(k, key, v, next);
}

// A walk that reached the end of key `k`'s database: one that counted its
// entries from the first has met every entry the database holds, else 14.
uint16_t DataFile::WalkEnded(CursorSlot* slot, size_t k) {
  bool counted = slot->counting && slot->walkRecords == records_;
  slot->counting = false;
  if (!counted) return RM_STATUS_OK;
  MDB_stat s;
  int rc = mdb_stat(txn_, keyDbs_[k], &s);  // the walk's transaction
  if (rc != 0) return Fail(rc);
  return s.ms_entries == slot->walked ? RM_STATUS_OK : RM_STATUS_FILE_DAMAGED;
}

// ---- Read-ahead -----------------------------------------------------------------
//
// A walk by key meets its records at random places in the records
// database: each step looked its record up alone, a descent through pages
// no step before had touched. A walk that steps on reads the positions of
// the entries ahead of it (from the entry it stands on, a run that doubles
// from kAheadFirst up to kAheadMax) and fetches their records in position
// order, so the lookups follow the records tree page after page; each step
// then takes its record from the run when the entry it reached names it.
// The walk still reads, checks and counts every entry itself, and the
// records of the run pass the checks a read makes (CheckRecordValue)
// before any step hands them on. The run is read in a read transaction of
// its own on the same committed state, so a damaged page it meets fails
// that transaction only and is met again, as before, at the step that
// reaches it. Only a read transaction reads ahead (an open batch is read
// as it stands, step by step), and the run is dropped when the
// transaction ends or any handle writes.

namespace {
constexpr size_t kAheadFirst = 16;
constexpr size_t kAheadMax = 262144;  // 6 MiB of AheadRecord and order at most
constexpr size_t kPrefetchSteps = 8;

// Asks the processor to bring a value's first cache lines in (a hint: it
// reads nothing and cannot fault).
void PrefetchValue(const uint8_t* p, uint32_t size) {
  for (uint32_t at = 0; at < size && at < 256; at += 64) __builtin_prefetch(p + at);
}
}  // namespace

void DataFile::DropReadAhead() {
  for (CursorSlot* s : slots_) {
    std::vector<AheadRecord>().swap(s->ahead);
    s->aheadNext = 0;
    s->aheadRun = 0;
  }
  std::vector<uint64_t>().swap(aheadOrder_);
}

// A new run from the entry (`key`, `data`) the walk's cursor stands on.
void DataFile::ReadAhead(CursorSlot* slot, size_t k, const MDB_val& key, const MDB_val& data) {
  slot->ahead.clear();
  slot->aheadNext = 0;
  if (txnWrite_ || longKey_[k] || data.mv_size != 4 || !InMap(data)) return;
  size_t run = slot->aheadRun = slot->aheadRun == 0 ? kAheadFirst
                                                    : std::min(slot->aheadRun * 2, kAheadMax);
  uint32_t first = GetPositionKey(static_cast<const uint8_t*>(data.mv_data));
  MDB_txn* t = nullptr;
  if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t) != 0) return;
  MDB_cursor* c = nullptr;
  if (mdb_txn_id(t) == mdb_txn_id(txn_) && mdb_cursor_open(t, keyDbs_[k], &c) == 0) {
    MDB_val ek = key, ed = data;
    int rc = mdb_cursor_get(c, &ek, &ed, SortedDuplicates(k) ? MDB_GET_BOTH : MDB_SET_KEY);
    for (size_t i = 0; rc == 0 && i < run; ++i) {
      if (ed.mv_size != 4 || !InMap(ed)) break;
      uint32_t pos = GetPositionKey(static_cast<const uint8_t*>(ed.mv_data));
      if (pos == 0 || pos > records_ || (i == 0 && pos != first)) break;
      AheadRecord a;
      a.position = pos;
      slot->ahead.push_back(a);
      rc = mdb_cursor_get(c, &ek, &ed, MDB_NEXT);
    }
    mdb_cursor_close(c);
    FetchAhead(t, &slot->ahead);
  }
  mdb_txn_abort(t);
}

// The step that reached the entry (`key`, `data`): its record from the run
// when the run's next names it and its value passes a read's checks (a new
// run when this one is used up). The value a few steps ahead is asked of
// the memory meanwhile.
void DataFile::UseReadAhead(CursorSlot* slot, size_t k, const MDB_val& key, const MDB_val& data) {
  if (data.mv_size != 4 || !InMap(data)) return;
  if (slot->aheadNext >= slot->ahead.size()) ReadAhead(slot, k, key, data);
  if (slot->aheadNext >= slot->ahead.size()) return;
  if (slot->aheadNext + kPrefetchSteps < slot->ahead.size()) {
    const AheadRecord& later = slot->ahead[slot->aheadNext + kPrefetchSteps];
    if (later.value) PrefetchValue(later.value, later.size);
  }
  const AheadRecord& a = slot->ahead[slot->aheadNext++];
  if (a.position != GetPositionKey(static_cast<const uint8_t*>(data.mv_data))) {
    // The walk went elsewhere: the run is of no use.
    slot->ahead.clear();
    slot->aheadNext = 0;
    return;
  }
  RecordValue r;
  if (a.value && CheckRecordValue(Val(a.value, a.size), &r) == RM_STATUS_OK) {
    cache_ = r;
    cached_ = a.position;
  }
}

uint16_t DataFile::KeyAfter(CursorSlot* slot, size_t k, uint32_t position, bool cursorAtPosition,
                            uint32_t* next) {
  *next = 0;
  uint16_t st = KeyReady(k);
  if (st != RM_STATUS_OK) return st;
  if (!ReadTxn(&st)) return st;
  std::vector<uint8_t>& from = walkFrom_;
  MDB_cursor* c = longKey_[k] ? nullptr : SlotCursor(slot, keyDbs_[k]);
  size_t n = EntryKeySize(k);
  MDB_val key, v;
  int rc = MDB_NOTFOUND;
  bool stepped = false;
  bool counting = slot->counting && slot->walkRecords == records_;
  slot->counting = false;
  if (c && cursorAtPosition) {
    // The cursor stands on the current record's entry: the next one.
    rc = mdb_cursor_get(c, &key, &v, MDB_GET_CURRENT);
    if (rc == 0 && key.mv_size == n && v.mv_size == 4 && InMap(key) && InMap(v) &&
        GetPositionKey(static_cast<const uint8_t*>(v.mv_data)) == position) {
      from.assign(static_cast<const uint8_t*>(key.mv_data),
                  static_cast<const uint8_t*>(key.mv_data) + n);
      rc = mdb_cursor_get(c, &key, &v, MDB_NEXT);
      stepped = true;
      slot->counting = counting;
    }
  }
  if (!stepped) {
    // The first entry after (the record's value, its position).
    bool null = false;
    st = NormalizedKeyOf(position, k, &from, &null);
    if (st != RM_STATUS_OK) return st;
    if (longKey_[k]) {
      std::vector<uint8_t> whole = from;
      return LongKeyNext(k, whole.data(), &whole, position, next);
    }
    if (!c) return Fail(cursorRc_);
    from.resize(n);
    key = Val(from.data(), n);
    rc = mdb_cursor_get(c, &key, &v, MDB_SET_RANGE);
    if (rc == 0 && key.mv_size == n && InMap(key) && std::memcmp(key.mv_data, from.data(), n) == 0) {
      if (SortedDuplicates(k)) {
        // Under the same value: the first position past the record's.
        uint8_t at[4];
        PutPositionKey(at, position);
        key = Val(from.data(), n);
        v = Val(at, sizeof at);
        rc = mdb_cursor_get(c, &key, &v, MDB_GET_BOTH_RANGE);
        if (rc == 0) {
          bool same = v.mv_size == 4 && InMap(v) &&
                      GetPositionKey(static_cast<const uint8_t*>(v.mv_data)) == position;
          // That entry, or the one after it (with its key: this get sets none).
          rc = mdb_cursor_get(c, &key, &v, same ? MDB_NEXT : MDB_GET_CURRENT);
        } else if (rc == MDB_NOTFOUND) {
          // Every position of the value lies before: the next value.
          key = Val(from.data(), n);
          rc = mdb_cursor_get(c, &key, &v, MDB_SET_KEY);
          if (rc == 0) rc = mdb_cursor_get(c, &key, &v, MDB_NEXT_NODUP);
        }
      } else if (v.mv_size == 4 && InMap(v) &&
                 GetPositionKey(static_cast<const uint8_t*>(v.mv_data)) <= position) {
        rc = mdb_cursor_get(c, &key, &v, MDB_NEXT);
      }
    }
  }
  if (rc == MDB_NOTFOUND) return WalkEnded(slot, k);
  if (rc != 0) return Fail(rc);
  if (stepped) UseReadAhead(slot, k, key, v);
  uint32_t found = 0;
  st = EntryPosition(k, key, v, &found);
  if (st != RM_STATUS_OK) return st;
  if (!SortsAfter(k, from.data(), position, key, found, stepped)) return RM_STATUS_FILE_DAMAGED;
  ++slot->walked;
  *next = found;
  return RM_STATUS_OK;
}

}  // namespace rm
