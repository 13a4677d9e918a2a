// LMDB 0.9.24's pages as this engine's build writes them, for the code that
// reads pages itself (the page check LMDB calls, the checks of the meta
// pages at open, the integrity walk): the same on both builds, since page
// numbers and transaction ids are 64-bit on both and the page size is 4096.
//
// A page: a 16-byte header (page number u64, pad u16 (a LEAF2 page's entry
// size), flags u16, then the lower and upper bounds of the free space u16
// each, or on an overflow page its page count u32), then on branch and
// leaf pages an array of u16 node offsets. A node: data size (in a branch,
// the child's page number) in two u16 halves, flags (in a branch the page
// number's high bits), key size, the key, then in a leaf its data: inline,
// an overflow run's first page (F_BIGDATA), a named database's 48-byte
// record (F_SUBDATA), or a key's duplicates (F_DUPDATA: a sub-page inline,
// or with F_SUBDATA a sub-database's record). The meta page (pages 0 and
// 1): the page header, then the meta fields below.
#ifndef RM_ENGINE_PAGE_LAYOUT_H_
#define RM_ENGINE_PAGE_LAYOUT_H_

#include <cstddef>
#include <cstdint>

namespace rm {

constexpr uint64_t kNoPage = ~uint64_t(0);
constexpr uint64_t kFirstTreePage = 2;  // pages 0 and 1 are the meta pages

// The page header.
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
constexpr uint16_t kDirty = 0x10;
constexpr uint16_t kLeaf2 = 0x20;
constexpr uint16_t kSubPage = 0x40;

// A node.
constexpr size_t kNodeLow = 0;
constexpr size_t kNodeHigh = 2;
constexpr size_t kNodeFlags = 4;
constexpr size_t kNodeKeySize = 6;
constexpr size_t kNodeHeader = 8;
constexpr uint16_t kBigData = 0x01;
constexpr uint16_t kSubData = 0x02;
constexpr uint16_t kDupData = 0x04;
constexpr uint16_t kMaxKeySize = 511;

// A database's record (48 bytes: in the meta page, in the main database,
// and as a sub-database of duplicates).
constexpr size_t kDbRecordSize = 48;
constexpr size_t kDbPad = 0;  // the free database's: the page size; DUPFIXED: the entry size
constexpr size_t kDbFlags = 4;
constexpr size_t kDbDepth = 6;
constexpr size_t kDbRoot = 40;
constexpr uint16_t kDbDuplicates = 0x04;  // MDB_DUPSORT
constexpr uint16_t kDupFixed = 0x10;      // MDB_DUPFIXED

// The meta page's fields, after the page header.
constexpr size_t kMetaMagic = 16;
constexpr uint32_t kStoreMagic = 0xBEEFC0DEu;
constexpr size_t kMetaVersion = 20;
constexpr uint32_t kStoreVersion = 1;
constexpr size_t kMetaMapSize = 32;
constexpr size_t kMetaFreeDb = 40;  // two database records of 48 bytes
constexpr size_t kMetaMainDb = 88;
constexpr size_t kMetaLastPage = 136;
constexpr size_t kMetaTxnId = 144;
constexpr size_t kMetaEnd = 152;

}  // namespace rm

#endif  // RM_ENGINE_PAGE_LAYOUT_H_
