// The record store: a record's value in the records database (its header
// and inline bytes) and its chunks, written by inserts and appends and
// read back checked (lengths, counts and CRC-32s add up, or the file is
// damaged): a record handed on is checked whole, every chunk of it, before
// any of its bytes. An insert's key entries are the key store's
// (data_file_keys.cpp).
#include "engine/data_file.h"

#include <algorithm>
#include <cstring>

#include "engine/checksum.h"
#include "engine/data_file_internal.h"
#include "engine/rm_status.h"
#include "frame/bytes.h"

namespace rm {

using data_file_internal::Val;
using kdx::GetU32;
using kdx::PutU32;

// ---- Writes -----------------------------------------------------------------

uint16_t DataFile::PutRecord(const uint8_t* data, uint32_t n, uint32_t* position, int* rc) {
  uint32_t pos = records_ + 1;
  uint16_t st = PrepareKeys(data, rc);
  if (st != RM_STATUS_OK || *rc != 0) return st;
  uint8_t pk[4];
  PutPositionKey(pk, pos);
  bool inlined = n <= kInlineMax;
  MDB_val k = Val(pk, 4), v = Val(nullptr, kRecordHeaderSize + (inlined ? n : 0));
  int r = mdb_put(txn_, recordsDb_, &k, &v, MDB_APPEND | MDB_RESERVE);
  if (r != 0) {
    *rc = r;
    return RM_STATUS_OK;
  }
  uint8_t* out = static_cast<uint8_t*>(v.mv_data);
  PutU32(out, kRecordLength, n);
  PutU32(out, kRecordChunks, inlined ? 0 : (n + kChunkMax - 1) / kChunkMax);
  PutU32(out, kRecordCrc, inlined ? Crc32(0, data, n) : 0);
  if (inlined) {
    if (n) std::memcpy(out + kRecordHeaderSize, data, n);
  } else {
    st = PutChunks(pos, 1, data, n, rc);
    if (st != RM_STATUS_OK || *rc != 0) return st;
  }
  st = AddKeyEntries(pos, rc);
  if (st != RM_STATUS_OK || *rc != 0) return st;
  records_ = pos;
  *position = pos;
  return RM_STATUS_OK;
}

uint16_t DataFile::PutChunks(uint32_t position, uint32_t first, const uint8_t* data, uint32_t n,
                             int* rc) {
  uint32_t chunk = first;
  for (uint32_t at = 0; at < n; ++chunk) {
    uint32_t take = std::min(n - at, kChunkMax);
    uint8_t key[8];
    PutPositionKey(key, position);
    PutPositionKey(key + 4, chunk);
    MDB_val k = Val(key, 8), v = Val(nullptr, kChunkHeaderSize + take);
    int r = mdb_put(txn_, chunksDb_, &k, &v, MDB_RESERVE);
    if (r != 0) {
      *rc = r;
      return RM_STATUS_OK;
    }
    uint8_t* out = static_cast<uint8_t*>(v.mv_data);
    PutU32(out, kChunkCrc, Crc32(0, data + at, take));
    std::memcpy(out + kChunkHeaderSize, data + at, take);
    at += take;
  }
  return RM_STATUS_OK;
}

uint16_t DataFile::GrowRecord(uint32_t position, const uint8_t* data, uint32_t n, int* rc) {
  RecordValue rec;
  uint16_t st = GetRecordValue(position, &rec);
  if (st != RM_STATUS_OK) return st;
  uint32_t length = rec.length, chunks = rec.chunks, inlineBytes = rec.inlineLength;
  cached_ = 0;
  recordsAt_ = 0;
  checked_ = 0;
  if (static_cast<uint64_t>(length) + n > kMaxRecordLength) return RM_STATUS_RECORD_LIMIT;
  if (n == 0) return RM_STATUS_OK;
  uint8_t pk[4];
  PutPositionKey(pk, position);
  MDB_val k = Val(pk, 4);
  if (chunks == 0 && inlineBytes + n <= kInlineMax) {
    // Still one value: written again with the new bytes.
    scratch_.assign(rec.inlineBytes, rec.inlineBytes + inlineBytes);
    scratch_.insert(scratch_.end(), data, data + n);
    MDB_val nv = Val(nullptr, kRecordHeaderSize + scratch_.size());
    int r = mdb_put(txn_, recordsDb_, &k, &nv, MDB_RESERVE);
    if (r != 0) {
      *rc = r;
      return RM_STATUS_OK;
    }
    uint8_t* out = static_cast<uint8_t*>(nv.mv_data);
    PutU32(out, kRecordLength, length + n);
    PutU32(out, kRecordChunks, 0);
    PutU32(out, kRecordCrc, Crc32(0, scratch_.data(), scratch_.size()));
    std::memcpy(out + kRecordHeaderSize, scratch_.data(), scratch_.size());
    return RM_STATUS_OK;
  }
  if (chunks == 0) {
    // The record leaves its value: the inline bytes become chunk 1.
    if (inlineBytes > 0) {
      std::vector<uint8_t> moved(rec.inlineBytes, rec.inlineBytes + inlineBytes);
      st = PutChunks(position, 1, moved.data(), inlineBytes, rc);
      if (st != RM_STATUS_OK || *rc != 0) return st;
      chunks = 1;
    }
    st = PutChunks(position, chunks + 1, data, n, rc);
    if (st != RM_STATUS_OK || *rc != 0) return st;
    chunks += (n + kChunkMax - 1) / kChunkMax;
  } else {
    uint8_t ck[8];
    PutPositionKey(ck, position);
    PutPositionKey(ck + 4, chunks);
    MDB_val lk = Val(ck, 8), lv;
    int r = mdb_get(txn_, chunksDb_, &lk, &lv);
    if (r != 0 || !InMap(lv) || lv.mv_size <= kChunkHeaderSize) return RM_STATUS_FILE_DAMAGED;
    uint32_t last = static_cast<uint32_t>(lv.mv_size - kChunkHeaderSize);
    if (last + n <= kChunkMax) {
      // A short last chunk takes the new bytes.
      scratch_.assign(static_cast<const uint8_t*>(lv.mv_data) + kChunkHeaderSize,
                      static_cast<const uint8_t*>(lv.mv_data) + lv.mv_size);
      scratch_.insert(scratch_.end(), data, data + n);
      std::vector<uint8_t> merged;
      merged.swap(scratch_);
      st = PutChunks(position, chunks, merged.data(), static_cast<uint32_t>(merged.size()), rc);
    } else {
      st = PutChunks(position, chunks + 1, data, n, rc);
      chunks += (n + kChunkMax - 1) / kChunkMax;
    }
    if (st != RM_STATUS_OK || *rc != 0) return st;
  }
  uint8_t header[kRecordHeaderSize];
  PutU32(header, kRecordLength, length + n);
  PutU32(header, kRecordChunks, chunks);
  PutU32(header, kRecordCrc, 0);
  MDB_val hv = Val(header, sizeof header);
  int r = mdb_put(txn_, recordsDb_, &k, &hv, 0);
  if (r != 0) *rc = r;
  return RM_STATUS_OK;
}

// ---- Reads --------------------------------------------------------------------

uint16_t DataFile::GetRecordValue(uint32_t position, RecordValue* out) {
  if (position == 0 || position > records_) return RM_STATUS_INVALID_POSITION;
  uint16_t st;
  if (!ReadTxn(&st)) return st;
  if (position == cached_) {
    *out = cache_;
    return RM_STATUS_OK;
  }
  // A walk in physical order steps the records cursor on; anything else seeks.
  MDB_cursor* c = CursorOn(recordsDb_);
  if (!c) return Fail(cursorRc_);
  uint8_t pk[4];
  PutPositionKey(pk, position);
  MDB_val k = Val(pk, 4), v;
  int rc = recordsAt_ && recordsAt_ + 1 == position ? mdb_cursor_get(c, &k, &v, MDB_NEXT)
                                                    : mdb_cursor_get(c, &k, &v, MDB_SET_KEY);
  recordsAt_ = 0;
  if (rc != 0) return Fail(rc == MDB_NOTFOUND ? MDB_CORRUPTED : rc);
  if (k.mv_size != 4 || !InMap(k) || GetPositionKey(static_cast<const uint8_t*>(k.mv_data)) != position)
    return RM_STATUS_FILE_DAMAGED;
  recordsAt_ = position;
  st = CheckRecordValue(v, out);
  if (st != RM_STATUS_OK) return st;
  // Kept until the transaction ends or the file is written: a read asks for
  // a record's length, bytes and key one after another.
  cache_ = *out;
  cached_ = position;
  return RM_STATUS_OK;
}

// A record's value (its header and inline bytes): inside the map, its
// lengths add up and its inline bytes match their CRC-32.
uint16_t DataFile::CheckRecordValue(const MDB_val& v, RecordValue* out) const {
  if (!InMap(v) || v.mv_size < kRecordHeaderSize) return RM_STATUS_FILE_DAMAGED;
  const uint8_t* p = static_cast<const uint8_t*>(v.mv_data);
  out->inlineBytes = p + kRecordHeaderSize;
  out->inlineLength = static_cast<uint32_t>(v.mv_size - kRecordHeaderSize);
  out->length = GetU32(p, kRecordLength);
  out->chunks = GetU32(p, kRecordChunks);
  out->crc = GetU32(p, kRecordCrc);
  if (out->length > kMaxRecordLength || out->chunks > out->length ||
      (out->chunks == 0 ? out->inlineLength != out->length : out->inlineLength >= out->length))
    return RM_STATUS_FILE_DAMAGED;
  if (out->inlineLength > 0 && Crc32(0, out->inlineBytes, out->inlineLength) != out->crc)
    return RM_STATUS_FILE_DAMAGED;
  return RM_STATUS_OK;
}

// A key walk's read-ahead: its records found in position order, so that
// the records cursor moves through the tree's pages in their order (a step
// to the next entries when the next position lies close ahead, a seek
// otherwise) instead of descending to a random place for each. Only where
// each value lies is kept: the step that takes a record checks it as every
// read does. A record this does not find is left out (value null), and the
// walk's own read of it meets what is wrong, at the step that reaches it.
void DataFile::FetchAhead(MDB_txn* t, std::vector<AheadRecord>* ahead) {
  constexpr uint32_t kStepGap = 64;  // about as long as a seek, stepped
  std::vector<uint64_t>& order = aheadOrder_;
  order.clear();
  for (size_t i = 0; i < ahead->size(); ++i)
    order.push_back(static_cast<uint64_t>((*ahead)[i].position) << 32 | i);
  std::sort(order.begin(), order.end());
  MDB_cursor* c = nullptr;
  if (mdb_cursor_open(t, recordsDb_, &c) != 0) return;
  uint32_t at = 0;  // where the cursor stands, 0 when unknown
  for (uint64_t o : order) {
    AheadRecord& a = (*ahead)[static_cast<size_t>(o & 0xFFFFFFFFu)];
    uint8_t pk[4];
    PutPositionKey(pk, a.position);
    MDB_val k = Val(pk, 4), v;
    int rc = MDB_NOTFOUND;
    if (at != 0 && a.position >= at && a.position - at <= kStepGap) {
      rc = a.position == at ? mdb_cursor_get(c, &k, &v, MDB_GET_CURRENT) : 0;
      while (rc == 0 && at < a.position && (rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) == 0) {
        if (k.mv_size != 4 || !InMap(k)) rc = MDB_NOTFOUND;
        else at = GetPositionKey(static_cast<const uint8_t*>(k.mv_data));
      }
    } else {
      rc = mdb_cursor_get(c, &k, &v, MDB_SET_KEY);
    }
    if (rc != 0 || k.mv_size != 4 || !InMap(k) ||
        GetPositionKey(static_cast<const uint8_t*>(k.mv_data)) != a.position)
      break;
    at = a.position;
    a.value = static_cast<const uint8_t*>(v.mv_data);
    a.size = static_cast<uint32_t>(v.mv_size);
  }
  mdb_cursor_close(c);
}

uint16_t DataFile::RecordLength(uint32_t position, uint32_t* length) {
  RecordValue r;
  uint16_t st = GetRecordValue(position, &r);
  if (st == RM_STATUS_OK) st = CheckChunks(position, r);
  if (st == RM_STATUS_OK) *length = r.length;
  return st;
}

// One chunk of a record that starts `start` bytes into it: its bytes and
// their count, checked to lie inside the map and inside the record (the
// last chunk ends the record). Its CRC-32 is the caller's to check.
uint16_t DataFile::GetChunk(uint32_t position, const RecordValue& r, uint32_t chunk,
                            uint32_t start, const uint8_t** bytes, uint32_t* size) {
  if (chunk < 1 || chunk > r.chunks) return RM_STATUS_FILE_DAMAGED;
  uint8_t ck[8];
  PutPositionKey(ck, position);
  PutPositionKey(ck + 4, chunk);
  MDB_val k = Val(ck, 8), cv;
  int rc = mdb_get(txn_, chunksDb_, &k, &cv);
  if (rc != 0) return Fail(rc == MDB_NOTFOUND ? MDB_CORRUPTED : rc);
  if (!InMap(cv) || cv.mv_size <= kChunkHeaderSize) return RM_STATUS_FILE_DAMAGED;
  *bytes = static_cast<const uint8_t*>(cv.mv_data);
  *size = static_cast<uint32_t>(cv.mv_size - kChunkHeaderSize);
  if (static_cast<uint64_t>(start) + *size > r.length ||
      (chunk == r.chunks && start + *size != r.length))
    return RM_STATUS_FILE_DAMAGED;
  return RM_STATUS_OK;
}

// Every chunk of a record, before the first of its bytes is handed on: a
// record whose chunks do not add up to its length or fail their CRC-32 is
// damaged as a whole, and none of it leaves the engine. Done once per
// record and transaction.
uint16_t DataFile::CheckChunks(uint32_t position, const RecordValue& r) {
  if (r.chunks == 0 || checked_ == position) return RM_STATUS_OK;
  uint32_t start = r.inlineLength;
  for (uint32_t chunk = 1; chunk <= r.chunks; ++chunk) {
    const uint8_t* c = nullptr;
    uint32_t size = 0;
    uint16_t st = GetChunk(position, r, chunk, start, &c, &size);
    if (st != RM_STATUS_OK) return st;
    if (Crc32(0, c + kChunkHeaderSize, size) != GetU32(c, kChunkCrc)) return RM_STATUS_FILE_DAMAGED;
    start += size;
  }
  checked_ = position;
  return RM_STATUS_OK;
}

uint16_t DataFile::ReadBytes(uint32_t position, uint32_t offset, uint8_t* out, uint32_t n,
                             PieceHint* hint) {
  RecordValue r;
  uint16_t st = GetRecordValue(position, &r);
  if (st == RM_STATUS_OK) st = CheckChunks(position, r);
  if (st != RM_STATUS_OK) return st;
  return CopyBytes(position, r, offset, out, n, hint);
}

// Bytes of a record, from its inline bytes and chunks. The CRC-32 of each
// chunk they come from is checked unless the whole record was.
uint16_t DataFile::CopyBytes(uint32_t position, const RecordValue& r, uint32_t offset,
                             uint8_t* out, uint32_t n, PieceHint* hint) {
  uint32_t length = r.length, chunks = r.chunks, inlineBytes = r.inlineLength;
  if (static_cast<uint64_t>(offset) + n > length) return RM_STATUS_FILE_DAMAGED;
  if (inlineBytes > 0 && offset < inlineBytes) {
    uint32_t take = std::min(n, inlineBytes - offset);
    std::memcpy(out, r.inlineBytes + offset, take);
    out += take;
    offset += take;
    n -= take;
  }
  if (n == 0) return RM_STATUS_OK;
  bool whole = checked_ == position;
  // The chunks: from the one the hint names when it lies at or before the offset.
  uint32_t chunk = 1, start = inlineBytes;
  if (hint && hint->position == position && hint->chunk >= 1 && hint->chunk <= chunks &&
      hint->chunkStart <= offset && hint->chunkStart >= inlineBytes) {
    chunk = hint->chunk;
    start = hint->chunkStart;
  }
  for (; n > 0; ++chunk) {
    const uint8_t* c = nullptr;
    uint32_t size = 0;
    uint16_t st = GetChunk(position, r, chunk, start, &c, &size);
    if (st != RM_STATUS_OK) return st;
    if (offset < start + size) {
      if (!whole && Crc32(0, c + kChunkHeaderSize, size) != GetU32(c, kChunkCrc))
        return RM_STATUS_FILE_DAMAGED;
      uint32_t take = std::min(n, start + size - offset);
      std::memcpy(out, c + kChunkHeaderSize + (offset - start), take);
      out += take;
      offset += take;
      n -= take;
      if (hint) {
        hint->position = position;
        hint->chunk = chunk;
        hint->chunkStart = start;
      }
    }
    start += size;
  }
  return RM_STATUS_OK;
}

// The first recordLength bytes of a record (where its keys lie): in place
// when the record keeps them inline, else copied.
uint16_t DataFile::KeyBytesOf(uint32_t position, const uint8_t** bytes) {
  RecordValue r;
  uint16_t st = GetRecordValue(position, &r);
  if (st != RM_STATUS_OK) return st;
  if (r.length < layout_.recordLength) return RM_STATUS_FILE_DAMAGED;
  if (r.inlineLength >= layout_.recordLength) {
    *bytes = r.inlineBytes;
    return RM_STATUS_OK;
  }
  keyBytes_.resize(layout_.recordLength);
  st = CopyBytes(position, r, 0, keyBytes_.data(), layout_.recordLength, nullptr);
  *bytes = keyBytes_.data();
  return st;
}

}  // namespace rm
