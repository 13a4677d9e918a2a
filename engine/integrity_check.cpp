// The integrity check and the salvage (integrity_check.h).
//
// The check reads the file under a shared lock (no writer can change it
// meanwhile), page by page through the platform layer. It takes the newest
// consistent meta page: the newer one by transaction id when the two ids
// follow each other (LMDB writes the meta page of transaction t to page
// t mod 2, so healthy ids differ by one with those parities), else the one
// whose tree holds more records, then the one with the larger last page;
// and the older one when the newer one's meta records cannot be read. It
// then walks the free database, the main database, the meta database, the
// records, the chunks and each key database, marking every page it
// reaches in a map of one byte a page (which database reached it), so a
// page reached twice, or reached and also free, is found, and the pages
// neither reached nor free are counted as lost.
//
// The salvage runs the check quietly, then scans every page of the file
// that no tree reached for leaf pages of records (records whose positions
// the tree did not give), and writes the records in position order: the
// tree's, and where the tree gave none, the scan's. Where the scan finds a
// position more than once (copy-on-write leaves old versions of pages
// behind), a page that the meta page in use does not list as free wins
// over one it lists; among those, the longer record (records only grow, by
// appends) wins, then the one found first.
#include "engine/integrity_check.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/check_keys.h"
#include "engine/checksum.h"
#include "engine/engine_os.h"
#include "engine/file_format.h"
#include "engine/layout.h"
#include "engine/owner.h"
#include "engine/rm_status.h"
#include "engine/store_walk.h"
#include "frame/bytes.h"

namespace rm {

using kdx::GetU32;
using kdx::GetU64;
using namespace store_walk;

namespace {

// Which database reached a page (the page map's bytes).
enum : uint8_t {
  kTagNone = 0,
  kTagMeta = 1,
  kTagFree = 2,
  kTagMain = 3,
  kTagMetaDb = 4,
  kTagRecords = 5,
  kTagChunks = 6,
  kTagKey0 = 7,  // key N: kTagKey0 + N
};

std::string TagName(uint8_t tag) {
  switch (tag) {
    case kTagMeta: return "the meta pages";
    case kTagFree: return "free";
    case kTagMain: return "main";
    case kTagMetaDb: return "meta";
    case kTagRecords: return "records";
    case kTagChunks: return "chunks";
    default: return "key." + std::to_string(tag - kTagKey0);
  }
}

std::string Span(const char* what, uint64_t first, uint64_t last) {
  return first == last ? std::string(what) + " " + std::to_string(first)
                       : std::string(what) + "s " + std::to_string(first) + " to " + std::to_string(last);
}

struct Range {
  uint32_t first, last;
};

bool InRanges(const std::vector<Range>& r, uint32_t p) {
  auto it = std::upper_bound(r.begin(), r.end(), p,
                             [](uint32_t v, const Range& x) { return v < x.first; });
  return it != r.begin() && (it - 1)->last >= p;
}

void AddToRanges(std::vector<Range>* r, uint32_t p) {
  if (!r->empty() && r->back().last + 1 == p) r->back().last = p;
  else r->push_back({p, p});
}

uint64_t GetU64BigEndian(const uint8_t* p) {
  return static_cast<uint64_t>(GetPositionKey(p)) << 32 | GetPositionKey(p + 4);
}

struct Candidate {
  uint64_t page = 0;
  size_t at = 0;       // the node's offset in the page
  bool free = false;   // the meta page in use lists the page as free
  uint32_t length = 0;
};

class Checker {
 public:
  Checker(const CheckRequest& r, kdx::FileHandle f, uint64_t pages) : req_(r), src_(f, pages) {}
  uint16_t Run(RmCheckSummary* s);

 private:
  void Find(const std::string& db, uint64_t page, uint32_t position, const std::string& text);
  // The file's last page (0 for a file shorter than a page).
  uint64_t FileLast() const { return src_.pages() ? src_.pages() - 1 : 0; }
  bool Reach(uint8_t tag, uint64_t pgno, uint64_t count);
  TreeWalk Walk(uint8_t tag);
  bool MetaRecords(const MetaPage& m, uint32_t* records);
  int ChooseMeta();
  void WalkFree();
  void WalkMain();
  bool WalkMetaDb(bool* sealUnreadable);
  void WalkRecords();
  void WalkChunks();
  void WalkKey(size_t k);
  void CountPages(RmCheckSummary* s);
  bool ReadRecord(const uint8_t* value, size_t n, uint32_t position, uint32_t limit,
                  std::vector<uint8_t>* out, std::string* why, uint32_t* chunks);
  bool RecordEntry(const Entry& e, uint32_t* position) const;
  bool RecordAt(uint32_t position, uint32_t limit, std::vector<uint8_t>* out);
  bool ScannedValue(const std::map<uint64_t, Candidate>& from, uint64_t key, std::vector<uint8_t>* v);
  void ScanLeaves(size_t keySize, std::map<uint64_t, Candidate>* into,
                  const std::function<uint32_t(const uint8_t* key, const std::vector<uint8_t>& value,
                                               uint64_t* id)>& take);
  void Scan();
  uint16_t Emit();

  const CheckRequest& req_;
  PageSource src_;
  MetaPage metas_[2];
  int chosen_ = -1;
  bool newest_ = false;  // the meta page in use is the newer one, their ids following each other
  uint64_t last_ = 0;
  std::vector<uint8_t> tags_;
  std::vector<bool> free_;
  bool quiet_ = false;     // findings are counted, not handed on
  bool held_ = true;       // findings wait until the owner name is known good
  std::vector<RmCheckFinding> heldFindings_;
  std::vector<std::string> heldTexts_;
  uint32_t findings_ = 0;
  bool incomplete_ = false;  // some tree could not be walked whole

  std::map<std::string, DbRecord> dbs_;
  bool haveHeader_ = false, haveCounts_ = false;
  std::vector<uint8_t> header_, counts_;
  uint64_t headerPage_ = kNoPage, countsPage_ = kNoPage;
  Layout layout_;
  OwnerSeal seal_;
  uint32_t recordCount_ = 0;
  // The highest position a record may have: the counts record's count when
  // the newest meta page is in use (positions run from 1 to it), else none.
  uint32_t cap_ = UINT32_MAX;
  std::vector<uint32_t> distinct_;

  const DbRecord* records_ = nullptr;
  const DbRecord* chunks_ = nullptr;
  // The salvage's: the chunks database of the other meta page, where a
  // chunk the tree in use does not reach is looked for too.
  std::vector<DbRecord> otherChunks_;
  // The salvage's: chunks on leaf pages no tree reached, by (position,
  // chunk), where a chunk no tree gives is looked for last.
  std::map<uint64_t, Candidate> scannedChunks_;
  uint32_t good_ = 0, highest_ = 0;
  uint64_t recordEntries_ = 0, namedChunks_ = 0;
  bool recordsWhole_ = false;
  std::vector<uint64_t> expected_;  // entries each key needs
  std::vector<Range> have_;         // positions the tree gave whole
  std::map<uint64_t, Candidate> found_;
  uint32_t written_ = 0, lost_ = 0;
};

void Checker::Find(const std::string& db, uint64_t page, uint32_t position, const std::string& text) {
  ++findings_;
  if (quiet_ || !req_.onFinding) return;
  RmCheckFinding f;
  f.database = nullptr;
  f.page = page;
  f.position = position;
  f.text = nullptr;
  if (held_) {
    heldTexts_.push_back(db);
    heldTexts_.push_back(text);
    heldFindings_.push_back(f);
    return;
  }
  f.database = db.c_str();
  f.text = text.c_str();
  req_.onFinding(req_.context, &f);
}

bool Checker::Reach(uint8_t tag, uint64_t pgno, uint64_t count) {
  for (uint64_t p = pgno; p < pgno + count; ++p) {
    if (p > last_) return false;
    if (tags_[p] != kTagNone) {
      Find(TagName(tag), p, 0, "page " + std::to_string(p) + " is reached again (it is a page of " +
                                   TagName(tags_[p]) + ")");
      return false;
    }
  }
  for (uint64_t p = pgno; p < pgno + count; ++p) tags_[p] = tag;
  return true;
}

TreeWalk Checker::Walk(uint8_t tag) {
  TreeWalk w;
  w.source = &src_;
  w.lastPage = last_;
  w.reach = [this, tag](uint64_t pgno, uint64_t count) { return Reach(tag, pgno, count); };
  w.finding = [this, tag](uint64_t page, const std::string& text) {
    incomplete_ = true;
    Find(TagName(tag), page, 0, page == kNoPage ? text : "page " + std::to_string(page) + " " + text);
  };
  return w;
}

// The record count of the counts record that meta page `m`'s tree holds.
bool Checker::MetaRecords(const MetaPage& m, uint32_t* records) {
  std::vector<uint8_t> v;
  if (!FindValue(src_, m.lastPage, m.mainDb, reinterpret_cast<const uint8_t*>(kMetaDb),
                 sizeof kMetaDb - 1, &v) ||
      v.size() != kDbRecordSize)
    return false;
  DbRecord meta = DecodeDbRecord(v.data());
  if (!FindValue(src_, m.lastPage, meta, reinterpret_cast<const uint8_t*>(kHeaderName),
                 sizeof kHeaderName - 1, &v))
    return false;
  if (!FindValue(src_, m.lastPage, meta, reinterpret_cast<const uint8_t*>(kCountsName),
                 sizeof kCountsName - 1, &v) ||
      v.size() < 12 || v.size() != 8 + 4 * static_cast<size_t>(GetU32(v.data(), 4)) + 4 ||
      Crc32(0, v.data(), v.size() - 4) != GetU32(v.data(), v.size() - 4))
    return false;
  *records = GetU32(v.data(), 0);
  return true;
}

int Checker::ChooseMeta() {
  for (int i = 0; i < 2; ++i) {
    metas_[i] = src_.ReadMeta(i);
    if (!metas_[i].valid)
      Find("meta page " + std::to_string(i), static_cast<uint64_t>(i), 0,
           metas_[i].problem);
  }
  if (!metas_[0].valid && !metas_[1].valid) return -1;
  if (!metas_[0].valid || !metas_[1].valid) return metas_[0].valid ? 0 : 1;
  uint64_t a = metas_[0].txnId, b = metas_[1].txnId;
  bool follow = (a == 0 && b == 0) || (b == a + 1 && b % 2 == 1) || (a == b + 1 && a % 2 == 0);
  int order[2] = {a >= b ? 0 : 1, a >= b ? 1 : 0};
  uint32_t counts[2] = {0, 0};
  bool readable[2];
  for (int i = 0; i < 2; ++i) readable[i] = MetaRecords(metas_[i], &counts[i]);
  if (!follow) {
    Find("file", kNoPage, 0,
         "the meta pages' transaction ids " + std::to_string(a) + " and " + std::to_string(b) +
             " do not follow each other");
    auto newer = [&](int x, int y) {
      if (readable[x] != readable[y]) return readable[x];
      if (counts[x] != counts[y]) return counts[x] > counts[y];
      return metas_[x].lastPage > metas_[y].lastPage;
    };
    if (newer(1, 0)) {
      order[0] = 1;
      order[1] = 0;
    } else if (newer(0, 1)) {
      order[0] = 0;
      order[1] = 1;
    }
  }
  newest_ = follow;
  for (int i : order) {
    if (readable[i]) {
      newest_ = newest_ && i == order[0];
      if (i != order[0])
        Find("meta page " + std::to_string(order[0]), static_cast<uint64_t>(order[0]), 0,
             "names a tree whose meta records cannot be read");
      return i;
    }
  }
  return order[0];
}

void Checker::WalkFree() {
  TreeWalk w = Walk(kTagFree);
  w.compare = CompareIntegerKeys;
  w.entry = [&](const Entry& e) {
    auto at = [&]() { return "page " + std::to_string(e.page) + " "; };
    if (e.keySize != 8 || !e.valueRead || e.dataSize < 8 || e.dataSize % 8 != 0 ||
        GetU64(e.data, 0) != e.dataSize / 8 - 1) {
      incomplete_ = true;
      return Find("free", e.page, 0, at() + "holds an entry that is not a list of pages");
    }
    uint64_t before = last_ + 1;
    for (size_t i = 8; i < e.dataSize; i += 8) {
      uint64_t p = GetU64(e.data, i);
      if (p < kFirstTreePage || p >= before) {
        incomplete_ = true;
        return Find("free", e.page, 0, at() + "lists page " + std::to_string(p) + " out of order or outside the file");
      }
      before = p;
      if (free_[p]) Find("free", e.page, 0, at() + "lists page " + std::to_string(p) + " twice");
      free_[p] = true;
    }
  };
  WalkTree(w, metas_[chosen_].freeDb);
}

void Checker::WalkMain() {
  TreeWalk w = Walk(kTagMain);
  w.entry = [&](const Entry& e) {
    std::string name(reinterpret_cast<const char*>(e.key), e.keySize);
    if (e.flags != kSubData || e.dataSize != kDbRecordSize) {
      incomplete_ = true;
      return Find("main", e.page, 0, "page " + std::to_string(e.page) + " holds an entry that is not a database");
    }
    DbRecord d = DecodeDbRecord(e.data);
    // A key's database has its own flags, checked with the key (WalkKey).
    bool keyDb = name.compare(0, 4, "key.") == 0;
    if (d.flags != (keyDb ? (d.flags & (kDbDuplicates | kDupFixed)) : 0))
      Find("main", e.page, 0, "page " + std::to_string(e.page) + ": the database " + name +
                                  " has flags " + std::to_string(d.flags));
    dbs_[name] = d;
  };
  WalkTree(w, metas_[chosen_].mainDb);
}

bool Checker::WalkMetaDb(bool* sealUnreadable) {
  auto it = dbs_.find(kMetaDb);
  if (it == dbs_.end()) {
    Find("main", kNoPage, 0, "the meta database is missing");
  } else {
    TreeWalk w = Walk(kTagMetaDb);
    w.entry = [&](const Entry& e) {
      std::string name(reinterpret_cast<const char*>(e.key), e.keySize);
      if (name == kBuildName)
        return Find("meta", e.page, 0,
                    "the build mark: a bulk build stopped before its keys were built");
      std::vector<uint8_t>* v = name == kHeaderName ? &header_ : name == kCountsName ? &counts_ : nullptr;
      if (!v) return Find("meta", e.page, 0, "page " + std::to_string(e.page) + " holds an unknown record");
      v->assign(e.data, e.data + e.dataSize);
      (name == kHeaderName ? haveHeader_ : haveCounts_) = true;
      (name == kHeaderName ? headerPage_ : countsPage_) = e.page;
    };
    WalkTree(w, it->second);
  }
  std::vector<uint8_t> stored;
  haveHeader_ = haveHeader_ && DecodeHeader(header_.data(), header_.size(), &stored, &seal_) == RM_STATUS_OK &&
                ParseLayout(stored.data(), stored.size(), &layout_) == RM_STATUS_OK;
  *sealUnreadable = !haveHeader_;
  if (!haveHeader_) {
    Find("meta", headerPage_, 0,
         "the header record (the layout and the owner seal) cannot be read: keys are not checked");
    layout_.keys.clear();
  }
  if (haveHeader_ && !OwnerMatches(seal_, req_.owner, req_.ownerLength)) return false;
  haveCounts_ = haveHeader_ && haveCounts_ &&
                DecodeCounts(counts_.data(), counts_.size(), layout_.keys.size(), &recordCount_,
                             &distinct_) == RM_STATUS_OK;
  if (haveCounts_ && newest_) cap_ = recordCount_;
  if (!haveCounts_) {
    recordCount_ = 0;
    Find("meta", countsPage_, 0, "the counts record cannot be read");
  }
  return true;
}

// Checks a record's value and gathers its bytes (at most `limit` of them;
// chunks past that are not read): the header's length and chunk count, the
// inline bytes' CRC-32, each chunk's CRC-32 and length.
bool Checker::ReadRecord(const uint8_t* p, size_t n, uint32_t position, uint32_t limit,
                         std::vector<uint8_t>* out, std::string* why, uint32_t* chunkCount) {
  out->clear();
  if (n < kRecordHeaderSize) {
    *why = "its value is shorter than a record header";
    return false;
  }
  uint32_t length = GetU32(p, kRecordLength), chunks = GetU32(p, kRecordChunks);
  uint32_t inlineLength = static_cast<uint32_t>(n - kRecordHeaderSize);
  *chunkCount = chunks;
  if (length > kMaxRecordLength || chunks > length ||
      (chunks == 0 ? inlineLength != length : inlineLength >= length)) {
    *why = "its header's length and chunk count do not add up";
    return false;
  }
  if (inlineLength > 0 && Crc32(0, p + kRecordHeaderSize, inlineLength) != GetU32(p, kRecordCrc)) {
    *why = "its bytes do not match their CRC-32";
    return false;
  }
  out->assign(p + kRecordHeaderSize, p + n);
  if (chunks > 0 && !chunks_ && otherChunks_.empty() && scannedChunks_.empty()) {
    *why = "its chunks cannot be read (the chunks database is lost)";
    return false;
  }
  std::vector<uint8_t> v;
  for (uint32_t c = 1; c <= chunks && out->size() < limit; ++c) {
    uint8_t key[8];
    PutPositionKey(key, position);
    PutPositionKey(key + 4, c);
    bool got = chunks_ && FindValue(src_, last_, *chunks_, key, 8, &v);
    for (size_t t = 0; !got && t < otherChunks_.size(); ++t)
      got = FindValue(src_, FileLast(), otherChunks_[t], key, 8, &v);
    if (!got) got = ScannedValue(scannedChunks_, uint64_t(position) << 32 | c, &v);
    if (!got || v.size() <= kChunkHeaderSize) {
      *why = "its chunk " + std::to_string(c) + " cannot be read";
      return false;
    }
    size_t size = v.size() - kChunkHeaderSize;
    if (out->size() + size > length || (c == chunks && out->size() + size != length)) {
      *why = "its chunk " + std::to_string(c) + " has a wrong length";
      return false;
    }
    if (Crc32(0, v.data() + kChunkHeaderSize, size) != GetU32(v.data(), kChunkCrc)) {
      *why = "its chunk " + std::to_string(c) + " does not match its CRC-32";
      return false;
    }
    out->insert(out->end(), v.begin() + kChunkHeaderSize, v.end());
  }
  if (haveHeader_ && out->size() >= length &&
      (layout_.variable ? length < layout_.recordLength : length != layout_.recordLength)) {
    *why = "its length " + std::to_string(length) + " does not fit the file's record length";
    return false;
  }
  return true;
}

// Whether a records tree entry can be a record: a 4-byte position from 1
// to the cap, a plain or overflow value. *position gets the key's position.
bool Checker::RecordEntry(const Entry& e, uint32_t* position) const {
  if (e.keySize != 4) return false;
  *position = GetPositionKey(e.key);
  return *position != 0 && *position <= cap_ && (e.flags & ~kBigData) == 0;
}

// The record at `position` through the records tree, checked.
bool Checker::RecordAt(uint32_t position, uint32_t limit, std::vector<uint8_t>* out) {
  if (!records_) return false;
  uint8_t key[4];
  PutPositionKey(key, position);
  std::vector<uint8_t> v;
  std::string why;
  uint32_t chunks;
  return FindValue(src_, last_, *records_, key, 4, &v) &&
         ReadRecord(v.data(), v.size(), position, limit, out, &why, &chunks);
}

void Checker::WalkRecords() {
  expected_.assign(layout_.keys.size(), 0);
  if (!records_) {
    incomplete_ = true;
    return Find("main", kNoPage, 0, "the records database is missing");
  }
  TreeWalk w = Walk(kTagRecords);
  std::vector<uint8_t> bytes;
  w.entry = [&](const Entry& e) {
    ++recordEntries_;
    uint32_t p = 0;
    if (!RecordEntry(e, &p))
      return Find("records", e.page, 0,
                  "page " + std::to_string(e.page) + " holds an entry that is not a record" +
                      (p > cap_ ? " (position " + std::to_string(p) + " lies past the counts record's " +
                                      std::to_string(recordCount_) + ")"
                                : ""));
    highest_ = std::max(highest_, p);
    std::string why;
    uint32_t chunks = 0;
    bool ok = ReadRecord(e.data, e.dataSize, p, kMaxRecordLength, &bytes, &why, &chunks);
    namedChunks_ += chunks;
    if (!ok)
      return Find("records", e.page, p, "page " + std::to_string(e.page) + ": record " +
                                            std::to_string(p) + ": " + why);
    ++good_;
    AddToRanges(&have_, p);
    for (size_t k = 0; k < layout_.keys.size(); ++k)
      if (!KeyIsNull(layout_, layout_.keys[k], bytes.data())) ++expected_[k];
  };
  bool before = incomplete_;
  incomplete_ = false;
  WalkTree(w, *records_);
  recordsWhole_ = !incomplete_;
  incomplete_ = incomplete_ || before;
}

void Checker::WalkChunks() {
  if (!chunks_) {
    incomplete_ = true;
    return Find("main", kNoPage, 0, "the chunks database is missing");
  }
  TreeWalk w = Walk(kTagChunks);
  w.readValues = false;  // each chunk's bytes are checked with its record
  uint64_t entries = 0;
  w.entry = [&](const Entry& e) {
    ++entries;
    if (e.keySize != 8 || GetPositionKey(e.key) == 0 || GetPositionKey(e.key + 4) == 0)
      Find("chunks", e.page, 0, "page " + std::to_string(e.page) + " holds an entry that is not a chunk");
  };
  bool before = incomplete_;
  incomplete_ = false;
  WalkTree(w, *chunks_);
  if (!incomplete_ && recordsWhole_ && entries != namedChunks_)
    Find("chunks", kNoPage, 0, "the chunks database holds " + std::to_string(entries) +
                                   " chunks; the records name " + std::to_string(namedChunks_));
  incomplete_ = incomplete_ || before;
}

void Checker::WalkKey(size_t k) {
  std::string name = "key." + std::to_string(k);
  auto it = dbs_.find(name);
  if (it == dbs_.end()) {
    incomplete_ = true;
    return Find("main", kNoPage, 0, "the database " + name + " is missing");
  }
  const Key& key = layout_.keys[k];
  uint16_t flags = KeyDbFlags(key.duplicates, key.length);
  if (it->second.flags != flags) {
    incomplete_ = true;
    return Find("main", kNoPage, 0, "the database " + name + " has flags " +
                                        std::to_string(it->second.flags) + "; its key needs " +
                                        std::to_string(flags));
  }
  size_t stored = std::min<size_t>(key.length, kLongKeyPrefix);
  bool longKey = key.length > kLongKeyPrefix;
  std::vector<uint8_t> rec, norm(key.length), prev;
  // A long key's entries that share their stored bytes come in position
  // order: their whole values, to count the distinct ones among them.
  std::set<std::vector<uint8_t>> run;
  uint64_t entries = 0, distinct = 0;
  TreeWalk w = Walk(static_cast<uint8_t>(kTagKey0 + k));
  bool before = incomplete_;
  incomplete_ = false;
  WalkKeyDatabase(w, it->second, [&](const KeyPair& e) {
    ++entries;
    auto bad = [&](const char* what) {
      Find(name, e.page, e.position,
           "page " + std::to_string(e.page) + ": the entry of record " + std::to_string(e.position) + what);
    };
    if (!RecordAt(e.position, layout_.recordLength, &rec) || rec.size() < layout_.recordLength)
      return bad(" names no record that reads whole");
    if (KeyIsNull(layout_, key, rec.data())) return bad(" is there, but the record's key value is null");
    NormalizeKey(layout_, key, rec.data(), norm.data());
    if (e.valueLength != stored || std::memcmp(e.value, norm.data(), stored) != 0)
      return bad(" holds another key value than the record");
    if (longKey) {
      if (entries == 1 || std::memcmp(prev.data(), norm.data(), stored) != 0) run.clear();
      if (run.insert(norm).second) ++distinct;
      else if (!key.duplicates) bad(" repeats the value of another entry in a unique key");
    } else if (norm != prev || entries == 1) {
      ++distinct;
    } else if (!key.duplicates) {
      bad(" repeats the value before it in a unique key");
    }
    prev = norm;
  });
  if (!incomplete_ && recordsWhole_) {
    if (entries != expected_[k])
      Find(name, kNoPage, 0, name + " holds " + std::to_string(entries) + " entries; the records need " +
                                 std::to_string(expected_[k]));
    else if (haveCounts_ && distinct != distinct_[k])
      Find(name, kNoPage, 0, name + " holds " + std::to_string(distinct) +
                                 " distinct values; the counts record says " + std::to_string(distinct_[k]));
  }
  incomplete_ = incomplete_ || before;
}

void Checker::CountPages(RmCheckSummary* s) {
  uint64_t lostFirst = 0;
  for (uint64_t p = 0; p <= last_ + 1; ++p) {
    bool lost = p >= kFirstTreePage && p <= last_ && tags_[p] == kTagNone && !free_[p];
    if (p <= last_ && tags_[p] != kTagNone) ++s->treePages;
    if (p <= last_ && free_[p]) ++s->freePages;
    if (p <= last_ && tags_[p] != kTagNone && free_[p])
      Find(TagName(tags_[p]), p, 0, "page " + std::to_string(p) + " is also in the free list");
    if (lost) {
      if (!lostFirst) lostFirst = p;
      ++s->lostPages;
    } else if (lostFirst) {
      if (!incomplete_) Find("file", lostFirst, 0, Span("page", lostFirst, p - 1) + " in no tree and not free");
      lostFirst = 0;
    }
  }
}

// Whether candidate `c` is a better version than the one kept, `kept`:
// on a page not listed as free over one listed, then the longer.
bool Better(const Candidate& c, const Candidate& kept) {
  return (!c.free && kept.free) || (c.free == kept.free && c.length > kept.length);
}

void Keep(std::map<uint64_t, Candidate>* in, uint64_t key, const Candidate& c) {
  auto it = in->find(key);
  if (it == in->end()) (*in)[key] = c;
  else if (Better(c, it->second)) it->second = c;
}

// The value of a scanned leaf node.
bool Checker::ScannedValue(const std::map<uint64_t, Candidate>& from, uint64_t key,
                           std::vector<uint8_t>* v) {
  auto it = from.find(key);
  std::vector<uint8_t> page;
  uint64_t first, runPages;
  return it != from.end() && src_.Read(it->second.page, 1, &page) &&
         NodeValue(src_, FileLast(), page.data(), it->second.at, v, &first, &runPages);
}

// The salvage's scan: every page no tree reached (and the records tree's
// own pages, whose nodes the walk may have stepped over), read as a leaf of
// the chunks (first: records look their chunks up) and of the records. Each
// node whose key has `keySize` bytes and whose value reads goes to `take`,
// which returns the length of what it keeps (0: nothing).
void Checker::ScanLeaves(size_t keySize, std::map<uint64_t, Candidate>* into,
                         const std::function<uint32_t(const uint8_t* key, const std::vector<uint8_t>& value,
                                                      uint64_t* id)>& take) {
  std::vector<uint8_t> page, value;
  uint64_t fileLast = FileLast();
  for (uint64_t pgno = kFirstTreePage; pgno <= fileLast; ++pgno) {
    bool leaf = false;
    if ((pgno <= last_ && tags_[pgno] != kTagNone && tags_[pgno] != kTagRecords) ||
        !src_.Read(pgno, 1, &page) ||
        !CheckTreePage(page.data(), pgno, fileLast, false, 0, &leaf).empty() || !leaf)
      continue;
    const uint8_t* p = page.data();
    unsigned count = (kdx::GetU16(p, kPageLower) - kPageHeader) / 2;
    for (unsigned i = 0; i < count; ++i) {
      size_t at = kdx::GetU16(p, kPageHeader + 2 * i);
      if (kdx::GetU16(p + at, 6) != keySize) break;  // a leaf of another database
      uint64_t first, runPages, id = 0;
      if (!NodeValue(src_, fileLast, p, at, &value, &first, &runPages)) continue;
      Candidate c;
      c.length = take(p + at + kNodeHeader, value, &id);
      if (c.length == 0) continue;
      c.page = pgno;
      c.at = at;
      c.free = pgno <= last_ && free_[pgno];
      Keep(into, id, c);
    }
  }
}

void Checker::Scan() {
  ScanLeaves(8, &scannedChunks_, [](const uint8_t* key, const std::vector<uint8_t>& v, uint64_t* id) {
    *id = GetU64BigEndian(key);
    bool whole = v.size() > kChunkHeaderSize &&
                 Crc32(0, v.data() + kChunkHeaderSize, v.size() - kChunkHeaderSize) == GetU32(v.data(), kChunkCrc);
    return whole ? static_cast<uint32_t>(v.size()) : 0u;
  });
  std::vector<uint8_t> bytes;
  ScanLeaves(4, &found_, [&](const uint8_t* key, const std::vector<uint8_t>& v, uint64_t* id) {
    uint32_t position = GetPositionKey(key), chunks;
    std::string why;
    *id = position;
    if (position == 0 || position > cap_ || InRanges(have_, position) ||
        !ReadRecord(v.data(), v.size(), position, kMaxRecordLength, &bytes, &why, &chunks))
      return 0u;
    return std::max<uint32_t>(1, static_cast<uint32_t>(bytes.size()));
  });
}

// The salvage's output: the tree's records and the scan's, in position order.
uint16_t Checker::Emit() {
  std::vector<uint8_t> bytes, page, value;
  uint32_t next = 1;  // the lowest position not yet written or given up
  bool stopped = false;
  auto lose = [&](uint32_t upTo) {  // positions next .. upTo-1 were not written
    if (upTo > next) {
      lost_ += upTo - next;
      Find("records", kNoPage, next, Span("position", next, upTo - 1) + " not recovered");
    }
  };
  auto write = [&](uint32_t position, const std::vector<uint8_t>& b) {
    if (stopped || position < next) return;
    // The scan's records before this one come first.
    for (auto it = found_.begin(); it != found_.end() && it->first < position && !stopped;) {
      uint32_t p = it->first;
      Candidate c = it->second;
      it = found_.erase(it);
      if (p < next) continue;
      uint64_t first, runPages;
      std::string why;
      uint32_t chunks;
      if (!src_.Read(c.page, 1, &page) ||
          !NodeValue(src_, FileLast(), page.data(), c.at, &value, &first, &runPages) ||
          !ReadRecord(value.data(), value.size(), p, kMaxRecordLength, &bytes, &why, &chunks))
        continue;
      lose(p);
      if (req_.onRecord(req_.context, p, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0)
        stopped = true;
      ++written_;
      next = p + 1;
    }
    if (stopped || position == UINT32_MAX) return;
    lose(position);
    if (req_.onRecord(req_.context, position, b.data(), static_cast<uint32_t>(b.size())) != 0)
      stopped = true;
    ++written_;
    next = position + 1;
  };
  if (records_) {
    // The tree again, through the pages the check gave the records.
    std::vector<bool> seen(last_ + 1, false);
    TreeWalk w;
    w.source = &src_;
    w.lastPage = last_;
    w.reach = [&](uint64_t pgno, uint64_t n) {
      for (uint64_t p = pgno; p < pgno + n; ++p)
        if (p > last_ || tags_[p] != kTagRecords || seen[p]) return false;
      for (uint64_t p = pgno; p < pgno + n; ++p) seen[p] = true;
      return true;
    };
    w.entry = [&](const Entry& e) {
      std::string why;
      uint32_t chunks;
      uint32_t p = 0;
      if (stopped || !RecordEntry(e, &p)) return;
      if (ReadRecord(e.data, e.dataSize, p, kMaxRecordLength, &bytes, &why, &chunks)) {
        std::vector<uint8_t> mine;
        mine.swap(bytes);
        write(p, mine);
      }
    };
    WalkTree(w, *records_);
  }
  write(UINT32_MAX, bytes);  // the scan's records after the tree's
  if (stopped) return RM_CHECK_STOPPED;
  uint32_t end = std::max(recordCount_, highest_);
  if (end >= next) lose(end + 1);
  return RM_STATUS_OK;
}

uint16_t Checker::Run(RmCheckSummary* s) {
  bool salvage = (req_.flags & RM_CHECK_SALVAGE) != 0;
  quiet_ = salvage;
  s->filePages = src_.pages();
  chosen_ = ChooseMeta();
  if (src_.ioError()) return RM_STATUS_IO_ERROR;
  bool sealUnreadable = true;
  if (chosen_ >= 0) {
    s->metaPage = static_cast<uint32_t>(chosen_);
    last_ = metas_[chosen_].lastPage;
    s->lastPage = last_;
    tags_.assign(static_cast<size_t>(last_ + 1), kTagNone);
    free_.assign(static_cast<size_t>(last_ + 1), false);
    tags_[0] = tags_[1] = kTagMeta;
    WalkFree();
    WalkMain();
    if (!WalkMetaDb(&sealUnreadable)) return RM_STATUS_OWNER_MISMATCH;
  } else {
    Find("file", kNoPage, 0, "neither meta page can be read: the file's trees are lost");
  }
  if (sealUnreadable && salvage && !(req_.flags & RM_CHECK_SKIP_SEAL)) return RM_CHECK_SEAL_UNREADABLE;
  // The owner name is good (or the seal cannot tell): findings go out now.
  held_ = false;
  for (size_t i = 0; i < heldFindings_.size(); ++i) {
    heldFindings_[i].database = heldTexts_[2 * i].c_str();
    heldFindings_[i].text = heldTexts_[2 * i + 1].c_str();
    req_.onFinding(req_.context, &heldFindings_[i]);
  }
  if (chosen_ >= 0) {
    auto r = dbs_.find(kRecordsDb);
    auto c = dbs_.find(kChunksDb);
    records_ = r == dbs_.end() ? nullptr : &r->second;
    chunks_ = c == dbs_.end() ? nullptr : &c->second;
    WalkRecords();
    WalkChunks();
    for (size_t k = 0; k < layout_.keys.size(); ++k) WalkKey(k);
    for (const auto& d : dbs_) {
      const std::string& n = d.first;
      bool known = n == kMetaDb || n == kRecordsDb || n == kChunksDb;
      for (size_t k = 0; k < layout_.keys.size() && !known; ++k) known = n == "key." + std::to_string(k);
      if (!known && haveHeader_) Find("main", kNoPage, 0, "the main database names an unknown database");
    }
    if (haveCounts_ && recordsWhole_ && (recordEntries_ != recordCount_ || highest_ != recordCount_))
      Find("meta", countsPage_, 0,
           "the counts record says " + std::to_string(recordCount_) + " records; the records database holds " +
               std::to_string(recordEntries_) + " (positions up to " + std::to_string(highest_) + ")");
    CountPages(s);
  }
  if (src_.ioError()) return RM_STATUS_IO_ERROR;
  s->recordCount = recordCount_;
  s->keys = static_cast<uint32_t>(layout_.keys.size());
  uint16_t st = RM_STATUS_OK;
  if (salvage) {
    quiet_ = false;
    int other = 1 - chosen_;
    std::vector<uint8_t> v;
    if (chosen_ >= 0 && metas_[other].valid &&
        FindValue(src_, FileLast(), metas_[other].mainDb,
                  reinterpret_cast<const uint8_t*>(kChunksDb), sizeof kChunksDb - 1, &v) &&
        v.size() == kDbRecordSize)
      otherChunks_.push_back(DecodeDbRecord(v.data()));
    uint32_t checkFindings = findings_;
    Scan();
    st = Emit();
    s->findings = checkFindings;
    s->records = written_;
    s->damaged = lost_;
    if (src_.ioError()) return RM_STATUS_IO_ERROR;
    if (st == RM_STATUS_OK && lost_ > 0) st = RM_STATUS_FILE_DAMAGED;
    return st;
  }
  s->findings = findings_;
  s->records = good_;
  uint32_t end = std::max(recordCount_, highest_);
  s->damaged = end > good_ ? end - good_ : 0;
  return findings_ > 0 ? RM_STATUS_FILE_DAMAGED : RM_STATUS_OK;
}

}  // namespace

uint16_t RunCheck(const CheckRequest& request, RmCheckSummary* summary) {
  *summary = RmCheckSummary();
  if (!request.path || !request.path[0]) return RM_STATUS_FILE_NOT_FOUND;
  if ((request.flags & RM_CHECK_SALVAGE) && !request.onRecord) return RM_STATUS_INVALID_OPERATION;
  kdx::FileHandle f = kdx::FileOpen(request.path, kdx::FileMode::kRead);
  if (f == kdx::kNoFile) return LastOpenStatus(false);
  uint16_t st = FileTryLock(f, FileLock::kChecker);
  int64_t size = 0;
  if (st == RM_STATUS_OK && !kdx::FileSize(f, &size)) st = RM_STATUS_IO_ERROR;
  if (st == RM_STATUS_OK) {
    try {
      Checker c(request, f, static_cast<uint64_t>(size) / kPageSize);
      st = c.Run(summary);
    } catch (const std::bad_alloc&) {
      st = RM_STATUS_OUT_OF_MEMORY;
    }
  }
  kdx::FileClose(f);
  return st;
}

}  // namespace rm
