// The meta records of a data file, the check of LMDB's meta pages that
// runs before LMDB is let near a file, and the look at their transaction
// ids with which an open beside a writer finds the newest state.
#include "engine/file_format.h"

#include <cstring>

#include "engine/checksum.h"
#include "engine/rm_status.h"
#include "frame/bytes.h"

namespace rm {

using kdx::GetU16;
using kdx::GetU32;
using kdx::GetU64;
using kdx::GetU8;
using kdx::PutU16;
using kdx::PutU32;
using kdx::PutU64;
using kdx::PutU8;

namespace {

// Converts the header and counts records of the meta database to and from bytes, and positions to
// and from the big-endian keys of the trees. Each record ends in a CRC-32 of the bytes before it,
// so an encoder writes it last and a decoder compares it before handing out values. The rest reads
// LMDB's two meta pages straight from the file: once in full to judge them, or just their
// transaction ids. No state is kept between calls, but both file readers move the handle's
// position.
constexpr size_t kDbPageSize = kDbPad;  // in the free database's record

}  // namespace

std::vector<uint8_t> EncodeHeader(const std::vector<uint8_t>& layout, const OwnerSeal& seal) {
  std::vector<uint8_t> h(kHeaderLayout + layout.size() + 4, 0);
  std::memcpy(&h[kHeaderMagic], kHeaderMagicBytes, sizeof kHeaderMagicBytes);
  PutU16(h.data(), kHeaderVersion, kFormatVersion);
  PutU32(h.data(), kHeaderLayoutLength, static_cast<uint32_t>(layout.size()));
  // Without an owner the flag, iteration count, salt and key keep the zeros the vector was filled
  // with.
  if (seal.present) {
    PutU8(h.data(), kHeaderOwnerFlag, 1);
    PutU32(h.data(), kHeaderIterations, seal.iterations);
    std::memcpy(&h[kHeaderSalt], seal.salt, kSaltSize);
    std::memcpy(&h[kHeaderKey], seal.key, kSealKeySize);
  }
  std::memcpy(&h[kHeaderLayout], layout.data(), layout.size());
  size_t at = kHeaderLayout + layout.size();
  PutU32(h.data(), at, Crc32(0, h.data(), at));
  return h;
}

uint16_t DecodeHeader(const uint8_t* p, size_t n, std::vector<uint8_t>* layout, OwnerSeal* seal) {
  if (n < kHeaderLayout + 4 ||
      std::memcmp(p + kHeaderMagic, kHeaderMagicBytes, sizeof kHeaderMagicBytes) != 0 ||
      GetU16(p, kHeaderVersion) != kFormatVersion)
    return RM_STATUS_FILE_DAMAGED;
  uint32_t s = GetU32(p, kHeaderLayoutLength);
  // Bounding s first keeps the sum small; the exact match then refuses both cut and padded
  // records. An empty layout gives n = 72 + 0 + 4 = 76.
  if (s > kMaxLayoutLength || n != kHeaderLayout + s + 4) return RM_STATUS_FILE_DAMAGED;
  if (Crc32(0, p, kHeaderLayout + s) != GetU32(p, kHeaderLayout + s)) return RM_STATUS_FILE_DAMAGED;
  uint8_t flag = GetU8(p, kHeaderOwnerFlag);
  if (flag > 1) return RM_STATUS_FILE_DAMAGED;
  *seal = OwnerSeal();
  seal->present = flag == 1;
  if (seal->present) {
    seal->iterations = GetU32(p, kHeaderIterations);
    if (seal->iterations < kMinSealIterations || seal->iterations > kMaxSealIterations)
      return RM_STATUS_FILE_DAMAGED;
    std::memcpy(seal->salt, p + kHeaderSalt, kSaltSize);
    std::memcpy(seal->key, p + kHeaderKey, kSealKeySize);
  }
  layout->assign(p + kHeaderLayout, p + kHeaderLayout + s);
  return RM_STATUS_OK;
}

std::vector<uint8_t> EncodeCounts(uint32_t records, const std::vector<uint32_t>& distinct,
                                  uint64_t txnId) {
  // With two keys the id lies at 8 + 4 * 2 = 16, the CRC-32 at 24, and the record has 28 bytes.
  size_t at = 8 + 4 * distinct.size();
  std::vector<uint8_t> c(at + 8 + 4);
  PutU32(c.data(), 0, records);
  PutU32(c.data(), 4, static_cast<uint32_t>(distinct.size()));
  for (size_t k = 0; k < distinct.size(); ++k) PutU32(c.data(), 8 + 4 * k, distinct[k]);
  PutU64(c.data(), at, txnId);
  PutU32(c.data(), at + 8, Crc32(0, c.data(), at + 8));
  return c;
}

uint16_t CountsTxnId(const uint8_t* p, size_t n, uint64_t* txnId) {
  if (n < 8 + 8 + 4) return RM_STATUS_FILE_DAMAGED;
  size_t keys = GetU32(p, 4);
  // Dividing keeps a huge stored count from overflowing 4 * keys where size_t has 32 bits. For n =
  // 28 the limit is (28 - 20) / 4 = 2 keys.
  if (keys > (n - 8 - 8 - 4) / 4 || n != 8 + 4 * keys + 8 + 4) return RM_STATUS_FILE_DAMAGED;
  if (Crc32(0, p, n - 4) != GetU32(p, n - 4)) return RM_STATUS_FILE_DAMAGED;
  *txnId = GetU64(p, n - 4 - 8);
  return RM_STATUS_OK;
}

uint16_t DecodeCounts(const uint8_t* p, size_t n, size_t keys, uint32_t* records,
                      std::vector<uint32_t>* distinct) {
  uint64_t txnId = 0;
  // CountsTxnId ties n to the stored key count, so both tests together prove that count equal to
  // `keys`.
  if (n != 8 + 4 * keys + 8 + 4 || CountsTxnId(p, n, &txnId) != RM_STATUS_OK)
    return RM_STATUS_FILE_DAMAGED;
  *records = GetU32(p, 0);
  distinct->assign(keys, 0);
  for (size_t k = 0; k < keys; ++k) {
    (*distinct)[k] = GetU32(p, 8 + 4 * k);
    // A key cannot have more distinct values than there are records. By now the outputs are partly
    // filled, so a caller must go by the status.
    if ((*distinct)[k] > *records) return RM_STATUS_FILE_DAMAGED;
  }
  return RM_STATUS_OK;
}

void PutPositionKey(uint8_t* out, uint32_t position) {
  // The high byte goes first so that bytewise comparison gives numeric order: 1 is 00 00 00 01 and
  // sorts before 256, 00 00 01 00.
  out[0] = static_cast<uint8_t>(position >> 24);
  out[1] = static_cast<uint8_t>(position >> 16);
  out[2] = static_cast<uint8_t>(position >> 8);
  out[3] = static_cast<uint8_t>(position);
}

uint32_t GetPositionKey(const uint8_t* p) {
  // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not
  // fit when shifted by 24.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint16_t CheckStoreFile(kdx::FileHandle f, int64_t fileSize, StoreMetas* out) {
  if (fileSize < static_cast<int64_t>(2 * kPageSize)) return RM_STATUS_FILE_DAMAGED;
  uint8_t pages[2][kMetaEnd];
  for (int i = 0; i < 2; ++i) {
    size_t got = 0;
    if (!kdx::FileSeek(f, int64_t(i) * kPageSize, kdx::SeekFrom::kStart, nullptr) ||
        !kdx::FileRead(f, pages[i], kMetaEnd, &got))
      return RM_STATUS_IO_ERROR;
    const uint8_t* m = pages[i];
    // A meta page starts with its own page number, so page i must hold i there. A short read
    // counts as damage, not as an I/O error.
    if (got != kMetaEnd || GetU64(m, 0) != static_cast<uint64_t>(i) ||
        !(GetU16(m, kPageFlags) & kMetaPage) || GetU32(m, kMetaMagic) != kStoreMagic ||
        GetU32(m, kMetaVersion) != kStoreVersion ||
        GetU32(m, kMetaFreeDb + kDbPageSize) != kPageSize)
      return RM_STATUS_FILE_DAMAGED;
  }
  // Runs after both pages have passed, so `out` stays untouched when either is refused above.
  for (int i = 0; i < 2; ++i) {
    const uint8_t* m = pages[i];
    StoreMeta& meta = out->page[i];
    meta.lastPage = GetU64(m, kMetaLastPage);
    meta.mapSize = GetU64(m, kMetaMapSize);
    meta.txnId = GetU64(m, kMetaTxnId);
    // The file holds every page it names; the main database is plain (its
    // flags choose LMDB's key comparison).
    meta.usable = meta.lastPage >= 1 &&
                  meta.lastPage < static_cast<uint64_t>(fileSize) / kPageSize &&
                  GetU16(m, kMetaMainDb + kDbFlags) == 0;
    for (size_t db : {kMetaFreeDb, kMetaMainDb}) {
      uint64_t root = GetU64(m, db + kDbRoot);
      // All ones marks an empty tree. Otherwise the root must lie past the two meta pages, 0 and
      // 1, and not beyond the last page.
      if (root != ~uint64_t(0) && (root < 2 || root > meta.lastPage)) meta.usable = false;
    }
  }
  // LMDB sizes its map from the page with the higher id as it opens the
  // file, whichever page is read afterwards: that page must be usable.
  out->newer = out->page[0].txnId < out->page[1].txnId ? 1 : 0;
  // An unusable older page does not fail the check; it is only marked in `out`.
  return out->page[out->newer].usable ? RM_STATUS_OK : RM_STATUS_FILE_DAMAGED;
}

// The ids come from two separate reads, so a commit may fall between them. On failure ids[0] may
// already be set.
bool StoreTxnIds(kdx::FileHandle f, uint64_t ids[2]) {
  for (int i = 0; i < 2; ++i) {
    uint8_t id[8];
    size_t got = 0;
    if (!kdx::FileSeek(f, int64_t(i) * kPageSize + kMetaTxnId, kdx::SeekFrom::kStart, nullptr) ||
        !kdx::FileRead(f, id, sizeof id, &got) || got != sizeof id)
      return false;
    ids[i] = GetU64(id, 0);
  }
  return true;
}

}  // namespace rm
