// One data file as the process holds it while it is open: the layout and
// owner seal, the counts, and the LMDB environment that stores the records
// and keys (file_format.h). Shared by every position block open on the
// file; the caller holds `mu` around every member call.
//
// Transactions: the file has at most one transaction at a time. Reads run
// in a read transaction, or in the write transaction while inserts are
// pending, so a handle reads its own inserts. Until its first write an
// open reads the state that was newest when it opened, however many
// commits a writer in another process makes meanwhile; that state is
// published, so the writer keeps its pages. Inserts and appends gather in
// one write transaction (a batch) that commits when it holds kBatchOps
// operations or kBatchBytes bytes or has dirtied kBatchPages pages, after
// kBatchSeconds, at every handle's close, and before an operation that
// might not fit the room left in the map (the map grows ahead of the
// batches, so no batch is undone for room); the last close syncs and gives
// back the file's unused tail. The operations of the open batch are kept,
// so that when LMDB refuses one part way the batch is done again without
// it and committed.
//
// Damage: LMDB trusts its own pages, so what the file reads is checked
// before it is believed. At open, the meta pages and the file's length
// (CheckStoreFile), each meta page against the transaction id its tree's
// counts record carries (ChooseMeta), the meta records, the databases and
// their entry counts; at every read, that a value lies inside the mapped
// file, that a record's header, inline bytes and every chunk add up to its
// length and match their CRC-32s before any of it is handed on, and that a
// key entry has its length and names a record whose key it holds and sorts
// after the entry before it in a walk. A mismatch is RM_STATUS_FILE_DAMAGED.
// Nothing ever shortens or rewrites a file to repair it; a file is written
// only by inserts and appends, in LMDB transactions, and cut after its
// last used page by the last close of an open that wrote it.
//
// The members are defined by concern: data_file.cpp (open, transactions,
// cursors, stat, close), data_file_batch.cpp (batches), data_file_map.cpp
// (map size and growth), data_file_records.cpp (record values and chunks),
// data_file_keys.cpp (key entries and key order), data_file_bulk.cpp (bulk
// builds of the key databases), data_file_create.cpp (CreateDataFile).
#ifndef RM_ENGINE_DATA_FILE_H_
#define RM_ENGINE_DATA_FILE_H_

#include <lmdb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/file_format.h"
#include "engine/key_spool.h"
#include "engine/layout.h"
#include "engine/owner.h"
#include "engine/page_check.h"
#include "engine/unique_values.h"
#include "frame/platform.h"

namespace rm {

// A record's value in the records database, checked.
struct RecordValue {
  const uint8_t* inlineBytes = nullptr;
  uint32_t inlineLength = 0;
  uint32_t length = 0;  // the whole record
  uint32_t chunks = 0;  // extra chunks
  uint32_t crc = 0;     // of the inline bytes
};

// A record a key walk read ahead: its position and, when it was found,
// where its value lies in the map (not yet checked).
struct AheadRecord {
  uint32_t position = 0;
  uint32_t size = 0;
  const uint8_t* value = nullptr;
};

// A handle's cursor, owned by the file: closed whenever the transaction it
// belongs to ends.
struct CursorSlot {
  MDB_cursor* cursor = nullptr;
  MDB_dbi dbi = 0;
  // A key walk from the first entry, step by step with this cursor and no
  // insert in between: the entries it has met, to be the database's count
  // when it reaches the end (a branch that names a stale copy of a leaf
  // reads in order but loses entries).
  bool counting = false;
  uint64_t walked = 0;
  uint32_t walkRecords = 0;  // the file's records when the walk began
  // The walk's read-ahead (data_file_keys.cpp): the records of the next
  // entries in key order, found in position order; `aheadNext` of them
  // used. Dropped when the transaction ends or the file is written.
  std::vector<AheadRecord> ahead;
  size_t aheadNext = 0;
  size_t aheadRun = 0;  // how many the next read-ahead takes
};

// Where a handle's piece reads stand in a record's chunks.
struct PieceHint {
  uint32_t position = 0;
  uint32_t chunk = 0;       // chunk number, 0 when none is known
  uint32_t chunkStart = 0;  // record offset of that chunk's first byte
};

class DataFile {
 public:
  static constexpr uint32_t kBatchOps = 300000;
  static constexpr size_t kBatchBytes = 32u << 20;
  static constexpr uint64_t kBatchPages = 65536;  // 256 MiB of pages dirtied
  static constexpr int kBatchSeconds = 1;

  DataFile() = default;
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens the file at `path` for reading (LMDB opens it for writing at the
  // first insert). Returns 0, RM_STATUS_FILE_NOT_FOUND, RM_STATUS_FILE_IN_USE,
  // RM_STATUS_FILE_DAMAGED, RM_STATUS_RECORD_LIMIT (larger than this
  // platform maps), RM_STATUS_OUT_OF_MEMORY, RM_STATUS_IO_ERROR.
  uint16_t Load(const char* path);

  // Adds a record (it gets the next position). Returns 0,
  // RM_STATUS_DUPLICATE_KEY, RM_STATUS_INVALID_RECORD_LENGTH,
  // RM_STATUS_RECORD_LIMIT, RM_STATUS_READ_ONLY, RM_STATUS_IO_ERROR.
  uint16_t Insert(const uint8_t* data, uint32_t n, uint32_t* position);
  // Adds bytes at the end of an existing record of a variable-length file.
  uint16_t Append(uint32_t position, const uint8_t* data, uint32_t n);

  // Commits the open batch.
  uint16_t Flush();
  // Commits, syncs and closes the file; the object is unusable afterwards.
  uint16_t Shut();

  // The statistics buffer: its size, and its first `room` bytes into `out`.
  size_t StatSize() const { return layout_.stored.size(); }
  void Stat(uint8_t* out, size_t room) const;

  const Layout& layout() const { return layout_; }
  const OwnerSeal& seal() const { return seal_; }
  uint32_t recordCount() const { return records_; }

  // A record's length, and `n` of its bytes from `offset` into `out`
  // (offset + n within the record). RM_STATUS_FILE_DAMAGED when what the
  // file holds does not add up. Both check the whole record first (every
  // chunk's length and CRC-32), so that no byte of a damaged record is
  // handed on.
  uint16_t RecordLength(uint32_t position, uint32_t* length);
  uint16_t ReadBytes(uint32_t position, uint32_t offset, uint8_t* out, uint32_t n,
                     PieceHint* hint);

  // Key order. The first record of key `k`, or the one after `position`
  // (which need not be in the key); *next = 0 at the end.
  uint16_t KeyFirst(CursorSlot* slot, size_t k, uint32_t* next);
  uint16_t KeyAfter(CursorSlot* slot, size_t k, uint32_t position, bool cursorAtPosition,
                    uint32_t* next);
  // The raw key bytes of a record, at most `room`.
  uint16_t RawKeyOf(uint32_t position, size_t k, uint8_t* out, size_t room);

  void AddSlot(CursorSlot* slot);
  void DropSlot(CursorSlot* slot);

  // Bulk builds (data_file_bulk.cpp): a file that opened empty, for a
  // builder that alone sees it, spools its key entries and builds each
  // key database by appends at the last close (or at the first read that
  // needs it). Stat needs the distinct values of the keys with duplicates.
  void BuildInBulk();
  uint16_t KeysForStat();
  // Every key of sorted duplicates ready for a read (KeyReady).
  uint16_t KeysReady();

  // Registry state, guarded by the registry's lock.
  std::mutex mu;
  std::string identity;
  int refs = 0;
  bool ready = false;          // loaded (or failed: loadStatus)
  uint16_t loadStatus = 0;     // what a waiter gets when the load failed
  bool placeholder = false;    // stands for a file being created
  bool closing = false;        // the last reference is gone; being closed

 private:
  // ---- data_file.cpp: the environment, transactions and cursors
  // mapSize 0: the file's length.
  uint16_t OpenEnv(bool writable, uint64_t mapSize = 0);
  void CloseEnv();
  // moved: the newest state is not the one this open read (its counts are read).
  uint16_t OpenDatabases(bool moved = false);
  uint16_t ChooseMeta();
  uint16_t TreeTxnId(int page, uint64_t* id);
  MDB_txn* ReadTxn(uint16_t* st);
  MDB_cursor* CursorOn(MDB_dbi dbi);
  MDB_cursor* SlotCursor(CursorSlot* slot, MDB_dbi dbi);
  void CloseCursors();
  bool InMap(const MDB_val& v) const;
  void LocateMap(const void* inside);
  // The free-page list, before the first write transaction (page_check.h).
  uint16_t CheckFreePages();
  uint16_t Fail(int rc);
  // Readers beside a writer: the open of the newest state, published
  // (engine_os.h) before its pages are read; the end of that publication;
  // the writer's question to LMDB's page allocator (the oldest state read).
  uint16_t OpenState();
  void Unpublish();
  static uint64_t OldestRead(MDB_env* env, uint64_t txnId, void* ctx);

  Layout layout_;
  OwnerSeal seal_;
  std::string path_;
  kdx::FileHandle file_ = kdx::kNoFile;  // holds the lock
  bool readOnly_ = false;                // the file could only be opened for reading
  StoreMetas metas_;                     // LMDB's meta pages as the open found them
  uint64_t txnId_ = 0;                   // the id of the commit the file is read at
  bool salvageOnly_ = false;             // read from its older meta page: no writes
  bool writerLock_ = false;              // the lock is raised: no other open holds the file
  MDB_env* env_ = nullptr;
  bool envWritable_ = false;
  bool freeListChecked_ = false;
  int cursorRc_ = 0;  // why the last cursor could not be opened
  PageChecks pageChecks_;  // the pages of this file checked so far
  const uint8_t* map_ = nullptr;
  uint64_t mapSize_ = 0;
  MDB_dbi metaDb_ = 0, recordsDb_ = 0, chunksDb_ = 0;
  std::vector<MDB_dbi> keyDbs_;
  std::vector<bool> longKey_;
  MDB_txn* txn_ = nullptr;
  bool txnWrite_ = false;
  std::vector<CursorSlot*> slots_;
  std::vector<MDB_cursor*> cursors_;  // the file's own, by database
  uint32_t records_ = 0;
  std::vector<uint32_t> distinct_;
  bool published_ = false;  // the state read is published: txnId_ (the state read when opened)
  uint64_t publishedId_ = 0;
  uint64_t oldestFor_ = 0;  // the write transaction OldestRead answered last
  uint64_t oldest_ = 0;     // and its answer

  // ---- data_file_batch.cpp: batches
  struct Snapshot {
    uint32_t records = 0;
    std::vector<uint32_t> distinct;
  };
  enum : uint8_t { kOpInsert = 1, kOpAppend = 2 };

  uint16_t BeginWrite();
  uint16_t BeginTxn();
  uint16_t CommitWrite();
  void AbortWrite();
  uint16_t Replay();
  uint16_t Write(uint8_t type, uint32_t position, const uint8_t* data, uint32_t n,
                 uint32_t* inserted);
  uint16_t Apply(uint8_t type, uint32_t position, const uint8_t* data, uint32_t n,
                 uint32_t* inserted, int* rc);

  bool failed_ = false;  // a batch was lost: no more writes
  Snapshot batchStart_;
  std::vector<uint8_t> ops_;  // the open batch: type, position, length, bytes
  uint32_t opCount_ = 0;
  uint32_t batchAppends_ = 0;  // appends in the open batch
  uint64_t txnStartPages_ = 0;  // the pages the file used when the transaction began
  uint64_t usedBefore_ = 0;   // the file's used bytes when the last batch began
  uint64_t batchGrowth_ = 0;  // what the last batch added to them
  uint32_t batchOps_ = kBatchOps;  // RMAPI32_BATCH_OPS lowers it, for tests
  std::chrono::steady_clock::time_point batchTime_;

  // ---- data_file_map.cpp: map size, room and growth
  void SetWriteLimit();
  uint16_t FullStatus() const;
  uint64_t UsedPages() const;
  // The most pages an operation, or the commit of a batch that has
  // dirtied `dirtied` pages, may take; where the open transaction may have
  // reached; whether an operation of `need` pages and then the commit
  // still fit the map.
  // (`had`: the length of the record an append grows.)
  // (`runs`: of them, the pages of values longer than a page, which LMDB
  // takes from the free list only where it finds them in one run.)
  uint64_t PutPages(MDB_dbi dbi) const;
  uint64_t OperationPages(uint8_t type, uint32_t n, uint32_t had, uint64_t* runs) const;
  uint64_t CommitPages(uint64_t dirtied) const;
  uint64_t TxnEnd() const;
  bool Fits(uint64_t need, uint64_t runs) const;
  // The pages of the free list the next write transaction may take.
  uint64_t FreePages();
  void SizeMapAhead(uint64_t used);
  void EnterNearLimit();
  bool GrowMap(uint64_t cap, uint64_t atLeast = 0);
  // After the last sync: the file cut after its last used page.
  void TrimFile(uint64_t used);

  bool roomShort_ = false;      // the last batch committed early for room
  bool nearLimit_ = false;      // the map is at its limit: commits do not sync
  uint64_t freeForBatch_ = 0;   // free pages the batch may take (counted near the limit only)
  uint64_t mapLimit_ = 0;       // what this process can map
  uint64_t fileSizeLimit_ = 0;  // the process's file size limit, in whole pages
  uint64_t writeLimit_ = 0;     // how far the map may grow now (SetWriteLimit)
  bool limitIsDevice_ = false;  // writeLimit_ is the room on the device
  uint16_t growStatus_ = 0;     // why the last growth failed, 0 when it did not

  // ---- data_file_records.cpp: record values and chunks
  // The LMDB status of a refused write comes back in *rc (the batch is
  // then void), a status of ours as the result.
  uint16_t PutRecord(const uint8_t* data, uint32_t n, uint32_t* position, int* rc);
  uint16_t GrowRecord(uint32_t position, const uint8_t* data, uint32_t n, int* rc);
  uint16_t PutChunks(uint32_t position, uint32_t first, const uint8_t* data, uint32_t n,
                     int* rc);
  uint16_t GetRecordValue(uint32_t position, RecordValue* out);
  uint16_t CheckRecordValue(const MDB_val& v, RecordValue* out) const;
  // The values of a read-ahead's records, found in position order in the
  // read transaction `t`.
  void FetchAhead(MDB_txn* t, std::vector<AheadRecord>* ahead);
  uint16_t GetChunk(uint32_t position, const RecordValue& r, uint32_t chunk, uint32_t start,
                    const uint8_t** bytes, uint32_t* size);
  uint16_t CheckChunks(uint32_t position, const RecordValue& r);
  uint16_t CopyBytes(uint32_t position, const RecordValue& r, uint32_t offset, uint8_t* out,
                     uint32_t n, PieceHint* hint);
  uint16_t KeyBytesOf(uint32_t position, const uint8_t** bytes);

  std::vector<uint8_t> scratch_;  // the key store's too
  std::vector<uint8_t> keyBytes_;
  RecordValue cache_;       // the record value read last, checked
  uint32_t cached_ = 0;     // its position, 0 when none
  uint32_t recordsAt_ = 0;  // where the records cursor stands, 0 when unknown
  uint32_t checked_ = 0;    // the record whose chunks were all checked, 0 when none
  std::vector<uint64_t> aheadOrder_;  // FetchAhead's: position << 32 | index, sorted

  // ---- data_file_keys.cpp: key entries and key order
  // An insert's keys: PrepareKeys before its record is written (the entries
  // of its unique keys, or RM_STATUS_DUPLICATE_KEY with nothing written),
  // AddKeyEntries after (the others).
  uint16_t PrepareKeys(const uint8_t* data, int* rc);
  uint16_t AddKeyEntries(uint32_t position, int* rc);
  int PutEntry(size_t k, uint32_t position, bool* isNew);
  int PutEntryValue(size_t k, const uint8_t* value, uint32_t position, bool* isNew);
  int LoadTail(size_t k, MDB_cursor* c);
  uint16_t FindEqual(size_t k, const uint8_t* norm, bool* equal, int* rc);
  uint16_t NormalizedKeyOf(uint32_t position, size_t k, std::vector<uint8_t>* out, bool* null);
  uint16_t WalkEnded(CursorSlot* slot, size_t k);
  void ReadAhead(CursorSlot* slot, size_t k, const MDB_val& key, const MDB_val& data);
  void UseReadAhead(CursorSlot* slot, size_t k, const MDB_val& key, const MDB_val& data);
  void DropReadAhead();
  uint16_t LongKeyNext(size_t k, const uint8_t* head, const std::vector<uint8_t>* afterKey,
                       uint32_t afterPosition, uint32_t* next);
  uint16_t EntryPosition(size_t k, const MDB_val& key, const MDB_val& data, uint32_t* position);
  bool SortsAfter(size_t k, const uint8_t* key, uint32_t position, const MDB_val& next,
                  uint32_t nextPosition, bool stepped) const;
  size_t EntryKeySize(size_t k) const;
  bool SortedDuplicates(size_t k) const;

  // A key database's last key while a write transaction is open: an entry
  // after it is appended. Forgotten when the transaction ends.
  struct KeyTail {
    bool known = false;
    bool empty = true;
    std::vector<uint8_t> key;
  };
  std::vector<KeyTail> tails_;
  std::vector<std::vector<uint8_t>> norm_;  // per key: the insert's normalised value
  std::vector<uint8_t> null_, equal_, fresh_;
  std::vector<uint8_t> entryNorm_;  // the whole value of the entry read last
  std::vector<uint8_t> walkFrom_;

  // ---- data_file_sorted.cpp: the open batch's entries of keys with
  // sorted duplicates, gathered and put in key order before it commits
  bool CanGather(size_t k) const;
  bool Gathers(size_t k) const;  // in this batch
  bool WorthGathering(MDB_txn* txn, size_t k) const;
  void ChooseGathering();        // at the batch's start
  // False when the memory cannot be had (the entry is put at once then).
  bool Gather(size_t k, uint32_t position);
  bool HasGathered(size_t k) const;
  // LMDB's answer: non-zero leaves the write transaction void.
  int PutGathered(size_t k);
  int PutAllGathered();
  // An undone batch: what it gathered goes (a replay gathers it again).
  void DropGathered();
  // The most pages the gathered entries take at the commit.
  uint64_t GatheredPages() const;
  // The pages the trees of keys with sorted duplicates may hold in a file
  // whose transaction ends at `end`: all but the other trees' pages.
  uint64_t GatheringPages(MDB_txn* txn, uint64_t end) const;
  // The room a batch's gathered entries are kept in the map ahead of it.
  uint64_t GatheringAhead();
  // Before a read by key k: its bulk build or gathered entries in place.
  uint16_t KeyReady(size_t k);
  uint16_t RedoUngathered();

  std::vector<std::unique_ptr<KeySpool>> gathered_;  // per key, memory only
  std::vector<uint8_t> gatherOn_;  // per key: this batch gathers its entries
  bool gatherOff_ = false;  // a gathered put failed: entries go in at the insert
  uint64_t gatheredAhead_ = 0;  // the most pages a batch's gathered entries were counted

  // ---- data_file_bulk.cpp: bulk builds
  bool Bulk(size_t k) const { return k < bulk_.size() && bulk_[k] != 0; }
  bool BulkPending() const;
  // Before an insert: room for its entries, spilling runs or leaving bulk
  // mode for a key first.
  uint16_t BulkRoom();
  // The most pages the spooled entries take once in their databases: kept
  // free in the map, so that a file that fills can still build its keys.
  uint64_t BulkReservePages() const;
  // The spooled entries of key k appended to its database; the key then
  // goes on as any other.
  uint16_t LeaveBulk(size_t k);
  uint16_t FinishBulk();
  // Whether a unique key's value is held by a record already (1), not (0),
  // or the status that stopped the look (-1, *st).
  int BulkHolds(size_t k, uint16_t* st);
  void BulkAdd(size_t k, uint32_t position);
  // An undone batch: what it spooled is given back.
  void BulkUndo();
  // The build mark, put or taken out as the commit needs it.
  int PutBuildMark();

  std::vector<uint8_t> bulk_;  // per key: spooled, not yet in its database
  std::vector<std::unique_ptr<KeySpool>> spools_;
  std::vector<UniqueValues> uniques_;
  std::vector<size_t> spoolMarks_;  // the spools' sizes when the batch began
  std::vector<uint64_t> hashes_;    // the insert's hashes of its unique values
  std::vector<uint8_t> bulkValue_;
  size_t bulkMemory_ = 0;     // the spools' bound, all keys
  size_t bulkSetMemory_ = 0;  // the unique values' bound, all keys
  bool bulkMarked_ = false;   // the last commit wrote the build mark
  bool bulkMerging_ = false;  // a merge's commits cannot be done again
};

// Writes a new, empty data file (replacing a closed one when `replace`,
// else refusing an existing one with RM_STATUS_FILE_EXISTS). The layout is
// parsed and checked first; the file is made under a fresh name beside its
// final one (never following a link), locked, filled, synced and renamed
// into place, and the folder synced; a replaced file stays locked until
// then, so no open of it or of the new file comes in between.
uint16_t CreateDataFile(const char* path, const uint8_t* layout, size_t length,
                        const uint8_t* owner, size_t ownerLength, bool replace);

}  // namespace rm

#endif  // RM_ENGINE_DATA_FILE_H_
