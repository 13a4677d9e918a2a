// A read of a data file's LMDB pages straight from the file, for the
// integrity check and the salvage: bounded reads through the platform
// layer (never the map, so a damaged page is a finding, not a fault), the
// two meta pages, and a walk of one B-tree that checks each page as it
// reads it and steps over the subtrees it cannot read.
// The pages' layout is in page_layout.h.
#ifndef RM_ENGINE_STORE_WALK_H_
#define RM_ENGINE_STORE_WALK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/page_layout.h"
#include "frame/platform.h"

namespace rm {
namespace store_walk {

// A database record (page_layout.h), decoded.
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
// nodes may hold sub-pages or sub-databases of them; `fixedSize`, when not
// 0: the tree is a sub-database of duplicates of that size, whose leaves are
// LEAF2 pages of items.
std::string CheckTreePage(const uint8_t* p, uint64_t pgno, uint64_t lastPage, bool duplicates,
                          unsigned fixedSize, bool* leaf);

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
