/* Plain LMDB loading a sequential file of the two-key set (bench/run.py's
   "keys" table) the fastest way it can, as the floor of kdxutil load on the
   same records: the records by position (4-byte big-endian, always in
   order: MDB_APPEND), then the unique 8-byte id at bytes 1-8 (radix-sorted,
   then MDB_APPEND) and the case-insensitive 12-byte name at bytes 9-20 with
   duplicates (MDB_DUPSORT | MDB_DUPFIXED, the name uppercased as the key,
   the big-endian position as the data; sorted by name then position, each
   name's positions put at once with MDB_APPEND | MDB_MULTIPLE). Batches of
   kBatch puts per transaction, no sync until the end (mdb_env_sync), as the
   engine syncs once at its last close.

   Usage: lmdb_plain_load SEQFILE DBFILE   (DBFILE must not exist)
   Prints the record count and DBFILE's size in bytes. */
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <lmdb.h>

enum { kIdAt = 0, kIdLen = 8, kNameAt = 8, kNameLen = 12, kBatch = 250000 };

static const unsigned char* seq_bytes;
static size_t* rec_at;
static uint32_t* rec_len;

static void die(const char* what, int rc) {
  fprintf(stderr, "lmdb_plain_load: %s: %s\n", what, rc ? mdb_strerror(rc) : strerror(errno));
  exit(1);
}

static void check(int rc, const char* what) {
  if (rc != 0) die(what, rc);
}

/* The bytes of record i at [at, at + len), zeros past its end. */
static void field(uint32_t i, size_t at, size_t len, unsigned char* out) {
  size_t have = rec_len[i] > at ? rec_len[i] - at : 0;
  if (have > len) have = len;
  memcpy(out, seq_bytes + rec_at[i] + at, have);
  memset(out + have, 0, len - have);
}

/* A key entry to sort: the key's bytes, then the record's big-endian
   position (the data put with it). */
struct entry {
  unsigned char b[16];
};

/* Sorts n entries filled in position order by their first len bytes: a
   least-significant-byte radix sort, stable, so that equal keys keep
   their positions' order. tmp holds n entries. */
static void sort_entries(struct entry* a, struct entry* tmp, size_t n, int len) {
  struct entry *from = a, *to = tmp;
  for (int byte = len - 1; byte >= 0 && n > 0; byte--) {
    size_t at[257] = {0};
    for (size_t i = 0; i < n; i++) at[from[i].b[byte] + 1]++;
    if (at[from[0].b[byte] + 1] == n) continue; /* one value: nothing moves */
    for (int v = 0; v < 256; v++) at[v + 1] += at[v];
    for (size_t i = 0; i < n; i++) to[at[from[i].b[byte]]++] = from[i];
    struct entry* t = from;
    from = to, to = t;
  }
  if (from != a) memcpy(a, from, n * sizeof *a);
}

static void put_be32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

/* The open batch: a write transaction and a cursor on one database,
   committed and renewed every kBatch puts. */
struct batch {
  MDB_env* env;
  MDB_dbi dbi;
  MDB_txn* txn;
  MDB_cursor* cur;
  size_t puts;
};

static void batch_begin(struct batch* b) {
  check(mdb_txn_begin(b->env, NULL, 0, &b->txn), "mdb_txn_begin");
  check(mdb_cursor_open(b->txn, b->dbi, &b->cur), "mdb_cursor_open");
}

static void batch_end(struct batch* b) {
  mdb_cursor_close(b->cur);
  check(mdb_txn_commit(b->txn), "mdb_txn_commit");
}

static void batch_count(struct batch* b, size_t puts) {
  b->puts += puts;
  if (b->puts >= kBatch) {
    batch_end(b);
    batch_begin(b);
    b->puts = 0;
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: lmdb_plain_load SEQFILE DBFILE\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) die(argv[1], 0);
  struct stat st;
  if (fstat(fileno(f), &st) != 0) die(argv[1], 0);
  size_t size = (size_t)st.st_size;
  unsigned char* buf = malloc(size + 1);
  if (!buf || fread(buf, 1, size, f) != size) die(argv[1], 0);
  fclose(f);
  seq_bytes = buf;

  /* The sequential file: "LENGTH,BYTES\r\n" per record, Ctrl-Z or the end
     after the last. */
  size_t cap = 1 << 20, n = 0, at = 0;
  rec_at = malloc(cap * sizeof *rec_at);
  rec_len = malloc(cap * sizeof *rec_len);
  while (at < size && buf[at] != 26) {
    uint64_t len = 0;
    while (at < size && isdigit(buf[at])) len = len * 10 + (uint64_t)(buf[at++] - '0');
    if (at >= size || buf[at] != ',' || len > size - at - 1) {
      fprintf(stderr, "lmdb_plain_load: %s: bad record at byte %zu\n", argv[1], at);
      return 1;
    }
    if (n == cap) {
      cap *= 2;
      rec_at = realloc(rec_at, cap * sizeof *rec_at);
      rec_len = realloc(rec_len, cap * sizeof *rec_len);
      if (!rec_at || !rec_len) die("realloc", 0);
    }
    rec_at[n] = at + 1;
    rec_len[n] = (uint32_t)len;
    n++;
    at += 1 + len;
    if (at + 1 < size && buf[at] == '\r' && buf[at + 1] == '\n') at += 2;
  }

  MDB_env* env;
  check(mdb_env_create(&env), "mdb_env_create");
  check(mdb_env_set_maxdbs(env, 3), "mdb_env_set_maxdbs");
  check(mdb_env_set_mapsize(env, (size_t)1 << 36), "mdb_env_set_mapsize");
  check(mdb_env_open(env, argv[2], MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOLOCK, 0644), argv[2]);
  MDB_txn* txn;
  MDB_dbi records, ids, byname;
  check(mdb_txn_begin(env, NULL, 0, &txn), "mdb_txn_begin");
  check(mdb_dbi_open(txn, "records", MDB_CREATE, &records), "records");
  check(mdb_dbi_open(txn, "id", MDB_CREATE, &ids), "id");
  check(mdb_dbi_open(txn, "name", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED, &byname), "name");
  check(mdb_txn_commit(txn), "mdb_txn_commit");

  unsigned char pos[4];
  MDB_val k, d;
  struct batch b = {env, records, NULL, NULL, 0};
  batch_begin(&b);
  for (uint32_t i = 0; i < n; i++) {
    put_be32(pos, i + 1);
    k.mv_size = 4, k.mv_data = pos;
    d.mv_size = rec_len[i], d.mv_data = (void*)(buf + rec_at[i]);
    check(mdb_cursor_put(b.cur, &k, &d, MDB_APPEND), "record put");
    batch_count(&b, 1);
  }
  batch_end(&b);

  struct entry* sorted = calloc(n ? n : 1, sizeof *sorted);
  struct entry* tmp = malloc((n ? n : 1) * sizeof *tmp);
  if (!sorted || !tmp) die("malloc", 0);
  for (uint32_t i = 0; i < n; i++) {
    field(i, kIdAt, kIdLen, sorted[i].b);
    put_be32(sorted[i].b + kIdLen, i + 1);
  }
  sort_entries(sorted, tmp, n, kIdLen);
  b.dbi = ids, b.puts = 0;
  batch_begin(&b);
  for (size_t j = 0; j < n; j++) {
    k.mv_size = kIdLen, k.mv_data = sorted[j].b;
    d.mv_size = 4, d.mv_data = sorted[j].b + kIdLen;
    int rc = mdb_cursor_put(b.cur, &k, &d, MDB_APPEND);
    if (rc == MDB_KEYEXIST) {
      const unsigned char* at = sorted[j].b + kIdLen;
      fprintf(stderr, "lmdb_plain_load: duplicate id in record %lu\n",
              (unsigned long)at[0] << 24 | (unsigned long)at[1] << 16 | at[2] << 8 | at[3]);
      return 1;
    }
    check(rc, "id put");
    batch_count(&b, 1);
  }
  batch_end(&b);

  memset(sorted, 0, n * sizeof *sorted);
  for (uint32_t i = 0; i < n; i++) {
    unsigned char* p = sorted[i].b;
    field(i, kNameAt, kNameLen, p);
    for (int c = 0; c < kNameLen; c++) p[c] = (unsigned char)toupper(p[c]);
    put_be32(p + kNameLen, i + 1);
  }
  sort_entries(sorted, tmp, n, kNameLen);
  unsigned char* dups = malloc(n * (size_t)4 + 4);
  if (!dups) die("malloc", 0);
  b.dbi = byname, b.puts = 0;
  batch_begin(&b);
  for (size_t j = 0; j < n;) {
    size_t e = j;
    while (e < n && memcmp(sorted[e].b, sorted[j].b, kNameLen) == 0) {
      memcpy(dups + (e - j) * 4, sorted[e].b + kNameLen, 4);
      e++;
    }
    MDB_val data[2];
    data[0].mv_size = 4, data[0].mv_data = dups;
    data[1].mv_size = e - j, data[1].mv_data = NULL;
    k.mv_size = kNameLen, k.mv_data = sorted[j].b;
    check(mdb_cursor_put(b.cur, &k, data, MDB_APPEND | MDB_MULTIPLE), "name put");
    if (data[1].mv_size != e - j) {
      fprintf(stderr, "lmdb_plain_load: name put: %zu of %zu duplicates went in\n",
              data[1].mv_size, e - j);
      return 1;
    }
    batch_count(&b, e - j);
    j = e;
  }
  batch_end(&b);

  check(mdb_env_sync(env, 1), "mdb_env_sync");
  /* Every database holds one entry per record (a name's duplicates count
     one each), or the puts went wrong. */
  check(mdb_txn_begin(env, NULL, MDB_RDONLY, &txn), "mdb_txn_begin");
  MDB_dbi all[3] = {records, ids, byname};
  for (int i = 0; i < 3; i++) {
    MDB_stat ms;
    check(mdb_stat(txn, all[i], &ms), "mdb_stat");
    if (ms.ms_entries != n) {
      fprintf(stderr, "lmdb_plain_load: database %d holds %zu entries, not %zu\n", i,
              ms.ms_entries, n);
      return 1;
    }
  }
  mdb_txn_abort(txn);
  mdb_env_close(env);
  if (stat(argv[2], &st) != 0) die(argv[2], 0);
  printf("%zu %lld\n", n, (long long)st.st_size);
  free(dups);
  free(sorted);
  free(tmp);
  free(rec_at);
  free(rec_len);
  free(buf);
  return 0;
}
