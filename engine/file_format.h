// The data file on disk: one LMDB environment in a single file (no lock
// file; the engine locks the data file itself). Its named databases:
//
//   "meta"     two records: "header" (written once, at create) and "counts"
//              (rewritten by every commit); a third, "build" (empty), while
//              a bulk build has entries not yet in its key databases: a
//              file that holds it is refused
//   "records"  key: the position, big-endian u32 (a cursor walk is physical
//              order); value: u32 record length, u32 count of extra chunks,
//              u32 CRC-32 of the inline bytes, then the inline bytes (the
//              whole record while it has no extra chunks, else none)
//   "chunks"   key: position and chunk number (from 1), big-endian u32 each;
//              value: u32 CRC-32 of the bytes, then the bytes (1 to
//              kChunkMax) that continue the record in chunk order
//   "key.N"    for the N-th key (from 0): key: the normalised key value (a
//              key longer than kLongKeyPrefix keeps its first kLongKeyPrefix
//              bytes); value: the record's big-endian position. A unique key
//              of at most kLongKeyPrefix bytes is a plain database (one
//              position a value); any other key has MDB_DUPSORT|MDB_DUPFIXED
//              (the positions of a value, ascending: insertion order)
//
// Header record, little-endian:
//   0   8 bytes  magic "KDXDATA" 0x1A
//   8   u16      format version (3; files of version 2, whose key entries
//                 were the value followed by the position and whose counts
//                 record had no transaction id, are refused)
//   10  u16      0
//   12  u32      layout length S (at most 33455)
//   16  u8       1 when the file has an owner name, else 0; 17..19 zero
//   20  u32      owner seal: PBKDF2 iteration count (0 without owner)
//   24  16 bytes owner seal: salt
//   40  32 bytes owner seal: derived key
//   72  S bytes  the layout: FileSpec, segments, ACS definitions
//   72+S u32     CRC-32 of bytes 0 .. 72+S-1
// Counts record, little-endian:
//   0   u32      record count (positions 1 .. count are the records)
//   4   u32      key count K
//   8   K x u32  distinct values of each key
//   8+4K u64     id of the LMDB transaction that wrote it (its meta page
//                carries the same id)
//   16+4K u32    CRC-32 of bytes 0 .. 16+4K-1
#ifndef RM_ENGINE_FILE_FORMAT_H_
#define RM_ENGINE_FILE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/owner.h"
#include "engine/page_layout.h"
#include "frame/platform.h"

namespace rm {

constexpr size_t kHeaderMagic = 0;
constexpr size_t kHeaderVersion = 8;
constexpr size_t kHeaderLayoutLength = 12;
constexpr size_t kHeaderOwnerFlag = 16;
constexpr size_t kHeaderIterations = 20;
constexpr size_t kHeaderSalt = 24;
constexpr size_t kHeaderKey = 40;
constexpr size_t kHeaderLayout = 72;
constexpr uint16_t kFormatVersion = 3;
constexpr uint32_t kMaxLayoutLength = 33455;
// A seal outside this range is damage: a hostile file must not make every
// open derive for seconds.
constexpr uint32_t kMinSealIterations = 10000;
constexpr uint32_t kMaxSealIterations = 1000000;

// The file's first page is LMDB's meta page (page_layout.h): a host may read
// its magic (kMetaMagic, kStoreMagic) to tell a data file from other files.

constexpr size_t kRecordLength = 0;  // record value: total length
constexpr size_t kRecordChunks = 4;  //   extra chunks
constexpr size_t kRecordCrc = 8;     //   CRC-32 of the inline bytes
constexpr size_t kRecordHeaderSize = 12;
constexpr size_t kChunkCrc = 0;
constexpr size_t kChunkHeaderSize = 4;

constexpr uint32_t kMaxRecordLength = 256u << 20;  // 256 MiB
// Chunk values stay at most 64 KiB; a record longer than kInlineMax keeps
// all its bytes in chunks.
constexpr uint32_t kChunkMax = 65536 - kChunkHeaderSize;
constexpr uint32_t kInlineMax = 65536 - kRecordHeaderSize;
// LMDB keys and sorted duplicates are at most 511 bytes: a longer key value
// keeps this many of its first bytes as the LMDB key.
constexpr uint32_t kLongKeyPrefix = 511;

// The flags of a key's database, the only ones its open accepts: a unique
// key that LMDB holds whole is plain; the positions of any other key's
// values are sorted duplicates of fixed size (MDB_DUPSORT | MDB_DUPFIXED).
inline uint16_t KeyDbFlags(bool duplicates, uint32_t length) {
  return !duplicates && length <= kLongKeyPrefix ? 0 : uint16_t(kDbDuplicates | kDupFixed);
}

// The header record's first bytes (kHeaderMagic), which a host may look for.
inline constexpr uint8_t kHeaderMagicBytes[8] = {'K', 'D', 'X', 'D', 'A', 'T', 'A', 0x1A};

inline constexpr char kMetaDb[] = "meta";
inline constexpr char kRecordsDb[] = "records";
inline constexpr char kChunksDb[] = "chunks";
inline constexpr char kHeaderName[] = "header";
inline constexpr char kCountsName[] = "counts";
inline constexpr char kBuildName[] = "build";

// The header record for a layout and an owner seal.
std::vector<uint8_t> EncodeHeader(const std::vector<uint8_t>& layout, const OwnerSeal& seal);
// Checks a header record; RM_STATUS_FILE_DAMAGED unless it is whole.
uint16_t DecodeHeader(const uint8_t* p, size_t n, std::vector<uint8_t>* layout, OwnerSeal* seal);

std::vector<uint8_t> EncodeCounts(uint32_t records, const std::vector<uint32_t>& distinct,
                                  uint64_t txnId);
uint16_t DecodeCounts(const uint8_t* p, size_t n, size_t keys, uint32_t* records,
                      std::vector<uint32_t>* distinct);
// The transaction id of a counts record of any key count;
// RM_STATUS_FILE_DAMAGED unless the record is whole.
uint16_t CountsTxnId(const uint8_t* p, size_t n, uint64_t* txnId);

// Big-endian position keys.
void PutPositionKey(uint8_t* out, uint32_t position);
uint32_t GetPositionKey(const uint8_t* p);

// LMDB's page size for our files, on every build.
constexpr uint32_t kPageSize = 4096;

// LMDB's two meta pages at the start of a file, checked before LMDB reads
// the file: both carry LMDB's magic, data version and our page size
// (RM_STATUS_FILE_DAMAGED otherwise, also for a file too short to hold
// them; RM_STATUS_IO_ERROR when reading fails). A page is `usable` when the
// file holds every page it names and its roots lie there; the one with the
// higher id, which LMDB sizes its map from as it opens the file, must be.
struct StoreMeta {
  bool usable = false;
  uint64_t lastPage = 0;
  uint64_t mapSize = 0;
  uint64_t txnId = 0;
};
struct StoreMetas {
  StoreMeta page[2];
  int newer = 0;  // the page LMDB takes: the higher id (page 0 when equal)
};
uint16_t CheckStoreFile(kdx::FileHandle f, int64_t fileSize, StoreMetas* out);
// The transaction ids of both meta pages as the file holds them now; false
// when they cannot be read.
bool StoreTxnIds(kdx::FileHandle f, uint64_t ids[2]);

}  // namespace rm

#endif  // RM_ENGINE_FILE_FORMAT_H_
