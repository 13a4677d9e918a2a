// A read of a data file's LMDB pages straight from the file, for the
// integrity check and the salvage: bounded reads through the platform
// layer (never the map, so a damaged page is a finding, not a fault), the
// two meta pages, and a walk of one B-tree that checks each page as it
// reads it and steps over the subtrees it cannot read.
//
// The pages as LMDB 0.9.24 writes them in our build (64-bit page numbers
// and transaction ids on both builds, page size 4096): a 16-byte header
// (page number u64, pad u16, flags u16, then the lower and upper bounds of
// the free space u16 each, or on an overflow page its page count u32),
// then on branch and leaf pages an array of u16 node offsets. A node: data
// size (in a branch, the child's page number) in two u16 halves, flags (in
// a branch the page number's high bits), key size, key, then in a leaf its
// data: inline, an overflow run's first page (F_BIGDATA), or a named
// database's 48-byte record (F_SUBDATA).
#ifndef RM_ENGINE_STORE_WALK_H_
#define RM_ENGINE_STORE_WALK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/platform.h"

namespace rm {
namespace store_walk {

constexpr uint64_t kNoPage = ~uint64_t(0);
constexpr uint64_t kFirstTreePage = 2;  // pages 0 and 1 are the meta pages

// Page and node fields.
constexpr size_t kPagePgno = 0;
constexpr size_t kPagePad = 8;
constexpr size_t kPageFlags = 10;
constexpr size_t kPageLower = 12;
constexpr size_t kPageUpper = 14;
constexpr size_t kPageOverflowCount = 12;
constexpr size_t kPageHeader = 16;
constexpr uint16_t kBranch = 0x01;
constexpr uint16_t kLeaf = 0x02;
constexpr uint16_t kOverflow = 0x04;
constexpr uint16_t kMetaPage = 0x08;
constexpr uint16_t kLeaf2 = 0x20;
constexpr uint16_t kSubPage = 0x40;
constexpr size_t kNodeHeader = 8;
constexpr uint16_t kBigData = 0x01;
constexpr uint16_t kSubData = 0x02;
constexpr uint16_t kDupData = 0x04;
constexpr uint16_t kMaxKeySize = 511;

// A database record (48 bytes: in the meta page and in the main database).
constexpr size_t kDbRecordSize = 48;
constexpr uint16_t kDbDuplicates = 0x04;  // MDB_DUPSORT
struct DbRecord {
  uint32_t pad = 0;  // the free database's: the page size; DUPFIXED: the item size
  uint16_t flags = 0;
  uint16_t depth = 0;
  uint64_t branchPages = 0;
  uint64_t leafPages = 0;
  uint64_t overflowPages = 0;
  uint64_t entries = 0;
  uint64_t root = kNoPage;
};
DbRecord DecodeDbRecord(const uint8_t* p);

// One LMDB meta page, decoded, and whether it holds together by itself.
struct MetaPage {
  bool readable = false;  // the page could be read whole
  bool valid = false;     // magic, version, page size, page numbers
  std::string problem;    // what is wrong when not valid
  uint64_t txnId = 0;
  uint64_t lastPage = 0;
  uint64_t mapSize = 0;
  DbRecord freeDb, mainDb;
};

// Where a walk's pages come from and where what it finds goes.
class PageSource {
 public:
  // `pages`: the pages the file holds (its length in pages).
  PageSource(kdx::FileHandle f, uint64_t pages) : file_(f), pages_(pages) {}
  uint64_t pages() const { return pages_; }
  // Reads `count` pages from `pgno` into `out` (count * 4096 bytes); false
  // past the end of the file or on an I/O error (ioError() then true).
  bool Read(uint64_t pgno, uint64_t count, std::vector<uint8_t>* out);
  bool ioError() const { return ioError_; }
  MetaPage ReadMeta(int which);

 private:
  // The last single pages read, one slot per page number modulo the slot
  // count: lookups read the same branch pages again and again.
  static constexpr size_t kCacheSlots = 64;
  kdx::FileHandle file_;
  uint64_t pages_;
  bool ioError_ = false;
  std::vector<uint8_t> cache_;
  std::vector<uint64_t> cached_ = std::vector<uint64_t>(kCacheSlots, kNoPage);
};

// A leaf entry as a walk hands it on. `data` holds the value when it is
// inline, or the overflow run's bytes when the walk read them (readValues);
// `overflow` is the run's first page, else kNoPage.
struct Entry {
  uint64_t page = 0;
  const uint8_t* key = nullptr;
  size_t keySize = 0;
  uint16_t flags = 0;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  uint64_t overflow = kNoPage;
  bool valueRead = false;  // data/dataSize hold the whole value
};

// What a walk met, against what the database record says.
struct TreeCounts {
  uint64_t entries = 0, branchPages = 0, leafPages = 0, overflowPages = 0;
  bool complete = true;  // every page of the tree was read and passed
};

// A finding of a walk: the page (kNoPage for none) and what is wrong.
using FindingSink = std::function<void(uint64_t page, const std::string& text)>;

// The node checks of one branch or leaf page read from the file: its own
// number, its kind, bounds and node offsets, keys and inline data inside
// the page, children and overflow runs past the meta pages and at most
// `lastPage`. Empty when it passes, else what is wrong.
// `duplicates`: the database keeps duplicates (MDB_DUPSORT), so its leaf
// nodes may hold sub-pages or sub-databases of them.
std::string CheckTreePage(const uint8_t* p, uint64_t pgno, uint64_t lastPage, bool duplicates,
                          bool* leaf);

struct TreeWalk {
  PageSource* source = nullptr;
  uint64_t lastPage = 0;
  bool readValues = true;  // read overflow runs and hand on whole values
  bool checkOrder = true;  // each key after the one before it
  // The database's key order (LMDB's byte order unless set).
  int (*compare)(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) = nullptr;
  // Called for each page the walk reads and accepts (its first page for an
  // overflow run, with the run's length): false when the page is refused
  // (already reached), and the walk does not go into it.
  std::function<bool(uint64_t pgno, uint64_t count)> reach;
  std::function<void(const Entry&)> entry;  // each leaf entry, in key order
  FindingSink finding;
};

// Walks the tree of `db`; the pages it cannot read are findings and their
// subtrees are stepped over.
TreeCounts WalkTree(TreeWalk& walk, const DbRecord& db);

// Looks up `key` in the tree of `db` without marking anything: true with
// the value in *value when found and whole.
bool FindValue(PageSource& source, uint64_t lastPage, const DbRecord& db, const uint8_t* key,
               size_t keySize, std::vector<uint8_t>* value);

// Reads the value of the leaf node at byte offset `at` of page `p` (inline
// or its overflow run), checked: false when it cannot be read whole.
bool NodeValue(PageSource& source, uint64_t lastPage, const uint8_t* p, size_t at,
               std::vector<uint8_t>* value, uint64_t* overflow, uint64_t* runPages);

// LMDB's key order: bytes, then shorter first; and the free database's
// (8-byte integers in the byte order of the machine: little-endian).
int CompareKeys(const uint8_t* a, size_t an, const uint8_t* b, size_t bn);
int CompareIntegerKeys(const uint8_t* a, size_t an, const uint8_t* b, size_t bn);

}  // namespace store_walk
}  // namespace rm

#endif  // RM_ENGINE_STORE_WALK_H_
