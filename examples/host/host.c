/* kdxhost: a small host program of kdxut32, written in C.

   It runs the operations in the order a host usually connects them:
     1. reads a description file into a statistics buffer (KDXDescToStat)
        and writes the report of the layout it describes (KDXStatToReport);
     2. creates the data file from that buffer with the record manager's
        create call, writes a sequential file and loads it (KDXLoad), with a
        progress callback; loads it a second time to show how skipped
        duplicates are reported;
     3. saves the data file in the order of its name key (KDXSave) and checks
        the first record of the result;
     4. asks the record manager for the file's statistics and writes their
        report (KDXStatToReport);
     5. creates a second data file of the same layout and copies the first
        into it in the order of its first key (KDXCopy);
     6. builds an external index over the name in plain byte order
        (KDXIndex) and saves the data file in the order of that index;
     7. starts a save and cancels it from the progress callback.
   Every file goes into the folder given as the only argument. The program
   exits with 0 when every step gave the result it expects, else with 1.

   Build it against an installed kdxut32 with CMake (find_package(kdxut32),
   see CMakeLists.txt beside this file) or, natively, with pkg-config:
     cc host.c $(pkg-config --cflags --libs kdxut32 rmapi32) -o kdxhost */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kdxut32.h"
#include "rm_status.h"
#include "rmapi32.h"

/* The description of the example's inventory: fixed 40-byte records, a
   unique item number (key 0) and a name that sorts without regard to case
   and may repeat (key 1). */
static const char kDescription[] =
    "/* Parts: 40-byte records.\n"
    "     1- 6  part number, unique\n"
    "     7-26  name, case-insensitive, with duplicates\n"
    "    27-40  other data */\n"
    "record=40 variable=no key=2 page=1024\n"
    "position=1 length=6  duplicates=no  modifiable=no  type=string segment=no\n"
    "position=7 length=20 duplicates=yes modifiable=yes type=string\n"
    "           caseinsensitive=yes segment=no\n";

enum { kRecordLength = 40, kPartCount = 12 };

static const char *const kNames[kPartCount] = {
    "washer", "Bolt", "nut", "hinge", "Anchor", "clamp",
    "spring", "Gear", "axle", "bracket", "pin", "Valve"};

/* ---- Result and detail codes as text ------------------------------------ */

static const char *ResultText(uint16_t result) {
  switch (result) {
    case KDX_OK: return "success";
    case KDX_CANCELLED: return "cancelled by the progress callback";
    case KDX_RECMGR_FAILED: return "a record manager call on the data file failed";
    case KDX_FILE_FAILED: return "a file of the library could not be used";
    case KDX_FAILED: return "failed";
    case KDX_INDEX_FAILED: return "a record manager call on the index file failed";
    case KDX_TARGET_FAILED: return "a record manager call on the copy's target failed";
    case KDX_CANCEL_AFTER_FAILURE: return "cancelled at the final progress call after a failure";
    case KDX_CANCEL_AFTER_RECMGR:
      return "cancelled at the final progress call after a record manager failure";
    case KDX_BAD_STATUS_POINTER: return "invalid status pointer";
    default: return "unknown result";
  }
}

/* Prints what an operation returned; returns 1 when it is what was expected. */
static int Expect(const char *what, uint16_t result, int32_t detail, uint16_t wantResult,
                  int32_t wantDetail) {
  int ok = result == wantResult && detail == wantDetail;
  printf("%-34s result %u, detail %ld: %s%s\n", what, (unsigned)result, (long)detail,
         ResultText(result), ok ? "" : "  <-- not what was expected");
  return ok;
}

/* ---- Progress callback ---------------------------------------------------
   userValue is 32 bits wide, too narrow for a pointer on 64-bit hosts: it
   carries a small number here, the index of the operation's name. */

static const char *const kOperationNames[] = {"load", "save", "copy", "index", "cancelled save"};
enum { kLoadOp, kSaveOp, kCopyOp, kIndexOp, kCancelOp };

static int16_t KDX_API Progress(uint32_t count, uint32_t userValue) {
  printf("  %s: %lu records\n", kOperationNames[userValue], (unsigned long)count);
  /* The cancelled save stops at its first call: 4006 asks the operation
     to stop; any other answer lets it go on. */
  return userValue == kCancelOp ? KDX_CANCEL_REQUEST : 0;
}

/* ---- Files ---------------------------------------------------------------- */

/* The files of the run, in the folder given on the command line. */
static char descPath[256], layoutReportPath[256], dataPath[256], seqPath[256];
static char byNamePath[256], reportPath[256], copyPath[256], cancelledPath[256];
static char indexPath[256], byIndexPath[256];

static int Join(char *path, const char *folder, const char *name) {
  return snprintf(path, 256, "%s/%s", folder, name) < 256;
}

static int WriteFile(const char *path, const void *bytes, size_t length) {
  FILE *f = fopen(path, "wb");
  int ok = f != NULL && fwrite(bytes, 1, length, f) == length;
  if (f != NULL && fclose(f) != 0) ok = 0;
  if (!ok) fprintf(stderr, "kdxhost: cannot write %s\n", path);
  return ok;
}

/* A sequential file: each record as its length in decimal, a comma, the
   record's bytes and CR LF; byte 26 after the last one. */
static int WriteSequentialFile(const char *path) {
  FILE *f = fopen(path, "wb");
  int i, ok = f != NULL;
  for (i = 0; ok && i < kPartCount; ++i) {
    char record[kRecordLength + 1];
    snprintf(record, sizeof record, "%06d%-20.20s%-14s", 1001 + i, kNames[i], "in stock");
    ok = fprintf(f, "%d,", kRecordLength) > 0 && fwrite(record, 1, kRecordLength, f) == kRecordLength &&
         fwrite("\r\n", 1, 2, f) == 2;
  }
  if (ok) ok = fputc(26, f) != EOF;
  if (f != NULL && fclose(f) != 0) ok = 0;
  if (!ok) fprintf(stderr, "kdxhost: cannot write %s\n", path);
  return ok;
}

/* Reads record n (from 0) of a sequential file of kRecordLength-byte
   records into record. */
static int NthRecord(const char *path, int n, char *record) {
  FILE *f = fopen(path, "rb");
  unsigned length = 0;
  int ok = f != NULL;
  for (; ok && n >= 0; --n)
    ok = fscanf(f, "%u,", &length) == 1 && length == kRecordLength &&
         fread(record, 1, kRecordLength, f) == kRecordLength && fgetc(f) == '\r' &&
         fgetc(f) == '\n';
  if (f != NULL) fclose(f);
  return ok;
}

/* ---- The record manager ----------------------------------------------------
   The library never creates data files: the host creates them with the
   record manager, from the statistics buffer KDXDescToStat built. */

/* Fields of the statistics buffer, read byte by byte, low byte first. */
static unsigned Get16(const uint8_t *p) { return p[0] | p[1] << 8; }
static void Put16(uint8_t *p, unsigned v) {
  p[0] = (uint8_t)(v & 0xFF);
  p[1] = (uint8_t)(v >> 8);
}
static unsigned long Get32(const uint8_t *p) {
  return p[0] | p[1] << 8 | (unsigned long)p[2] << 16 | (unsigned long)p[3] << 24;
}

/* Bytes of a whole-file statistics buffer without ACS definitions: the
   FileSpec, then the segments of keyCount keys (a key's segments chain
   through the segmented flag, clear on its last one). */
static uint32_t LayoutLength(const uint8_t *stat) {
  unsigned keys = stat[KDX_FS_KEY_COUNT], segments = 0;
  while (keys > 0 && segments < KDX_MAX_SEGMENTS) {
    const uint8_t *segment = stat + KDX_FILE_SPEC_SIZE + KDX_SEGMENT_SPEC_SIZE * segments;
    ++segments;
    if (!(Get16(segment + KDX_SS_KEY_FLAGS) & KDX_KF_SEGMENTED)) --keys;
  }
  return KDX_FILE_SPEC_SIZE + KDX_SEGMENT_SPEC_SIZE * segments;
}

static uint16_t CreateDataFile(const char *path, uint8_t *stat) {
  uint8_t positionBlock[128] = {0};
  char keyBuffer[256] = {0};
  uint32_t length = LayoutLength(stat);
  snprintf(keyBuffer, sizeof keyBuffer, "%s", path); /* the path is the key buffer of create and open */
  /* Key number 0: replace a data file of that name (left from a former run). */
  return RmCall(RM_OP_CREATE, positionBlock, stat, &length, keyBuffer, 255, 0);
}

static uint16_t ReadStatistics(const char *path, uint8_t *stat) {
  uint8_t positionBlock[128] = {0};
  char keyBuffer[256] = {0};
  char owner[9] = {0}; /* no owner name */
  uint32_t length = sizeof owner;
  uint16_t status;
  snprintf(keyBuffer, sizeof keyBuffer, "%s", path); /* the path is the key buffer of create and open */
  status = RmCall(RM_OP_OPEN, positionBlock, owner, &length, keyBuffer, 255, 0);
  if (status != RM_STATUS_OK) return status;
  length = KDX_STAT_BUFFER_SIZE;
  status = RmCall(RM_OP_STAT, positionBlock, stat, &length, keyBuffer, 255, 255);
  length = 0;
  RmCall(RM_OP_CLOSE, positionBlock, NULL, &length, NULL, 255, 0);
  return status;
}

/* ---- The run ---------------------------------------------------------------- */

int main(int argc, char **argv) {
  /* The caller owns every buffer: room for any statistics buffer and for
     the longest leading comment. */
  static uint8_t stat[KDX_STAT_BUFFER_SIZE];
  static char comment[KDX_COMMENT_BUFFER_SIZE];
  int16_t errorSegment = 0;
  int32_t detail = 0;
  uint16_t result;
  int ok = 1;
  char first[kRecordLength];

  if (argc != 2) {
    fprintf(stderr, "usage: kdxhost FOLDER\n");
    return 2;
  }
  if (!Join(descPath, argv[1], "parts.desc") || !Join(layoutReportPath, argv[1], "parts-layout.txt") ||
      !Join(dataPath, argv[1], "parts.dat") || !Join(seqPath, argv[1], "parts.seq") ||
      !Join(byNamePath, argv[1], "parts-by-name.seq") || !Join(reportPath, argv[1], "parts.txt") ||
      !Join(copyPath, argv[1], "parts-copy.dat") || !Join(cancelledPath, argv[1], "cancelled.seq") ||
      !Join(indexPath, argv[1], "parts-by-bytes.idx") ||
      !Join(byIndexPath, argv[1], "parts-by-bytes.seq")) {
    fprintf(stderr, "kdxhost: the folder name is too long\n");
    return 2;
  }

  /* 1. The description: layout type 1 (the whole file). */
  if (!WriteFile(descPath, kDescription, sizeof kDescription - 1)) return 1;
  result = KDXDescToStat(0, stat, comment, NULL, descPath, KDX_LAYOUT_FILE,
                         &errorSegment, &detail);
  if (!Expect("KDXDescToStat parts.desc", result, detail, KDX_OK, 0)) {
    /* errorSegment tells where reading stopped: 0 the file-level items,
       1 and up the segment, counted from 1 over the whole description. */
    printf("  stopped in segment %d\n", errorSegment);
    return 1;
  }
  printf("  comment: %.26s...\n", comment);
  result = KDXStatToReport(0, stat, "parts.dat", layoutReportPath, &detail);
  ok &= Expect("KDXStatToReport parts-layout.txt", result, detail, KDX_OK, 0);

  /* 2. Create the data file and load records into it. */
  result = CreateDataFile(dataPath, stat);
  printf("%-34s record manager status %u\n", "create parts.dat", (unsigned)result);
  if (result != RM_STATUS_OK || !WriteSequentialFile(seqPath)) return 1;
  result = KDXLoad(0, seqPath, dataPath, NULL, 5, &detail, Progress,
                   kLoadOp);
  ok &= Expect("KDXLoad parts.seq", result, detail, KDX_OK, 0);
  /* Every record again: the unique part number rejects them all. The load
     runs to the end and reports the skipped duplicates as 4002 with the
     record manager's duplicate status, 5. */
  result = KDXLoad(0, seqPath, dataPath, NULL, 5, &detail, NULL, 0);
  ok &= Expect("KDXLoad parts.seq again", result, detail, KDX_RECMGR_FAILED,
               RM_STATUS_DUPLICATE_KEY);

  /* 3. Save in the order of key 1, the name, without an index file. */
  result = KDXSave(0, dataPath, byNamePath, NULL, 1, NULL, NULL, 5,
                   &detail, Progress, kSaveOp);
  ok &= Expect("KDXSave parts-by-name.seq", result, detail, KDX_OK, 0);
  if (!NthRecord(byNamePath, 1, first) || memcmp(first + 6, "axle", 4) != 0) {
    printf("  the second record by name is not axle\n");
    ok = 0;
  }

  /* 4. The file's own statistics, as the record manager reports them. */
  memset(stat, 0, sizeof stat);
  result = ReadStatistics(dataPath, stat);
  printf("%-34s record manager status %u, %lu records\n", "statistics of parts.dat",
         (unsigned)result, Get32(stat + KDX_FS_RECORD_COUNT));
  if (result != RM_STATUS_OK) return 1;
  result = KDXStatToReport(0, stat, "parts.dat", reportPath, &detail);
  ok &= Expect("KDXStatToReport parts.txt", result, detail, KDX_OK, 0);

  /* 5. A second file of the same layout, and a copy in the order of the
     source's first key (key number -2), with a progress call after every
     record (an interval of 0 counts as 1). The statistics just read serve
     as the creation layout. */
  result = CreateDataFile(copyPath, stat);
  printf("%-34s record manager status %u\n", "create parts-copy.dat", (unsigned)result);
  if (result != RM_STATUS_OK) return 1;
  result = KDXCopy(0, dataPath, copyPath, NULL, NULL, (uint32_t)-2,
                   0, &detail, Progress, kCopyOp);
  ok &= Expect("KDXCopy parts-copy.dat", result, detail, KDX_OK, 0);

  /* 6. An external index over the name in plain byte order, which the
     file's own name key (case-insensitive) does not give: the key is a
     one-key layout (layout type 2) of one segment, bytes 7-26, with
     duplicates. The index file is created by KDXIndex; a save by it then
     puts the upper-case names first. An interval of 0 makes only the
     final progress call. */
  {
    uint8_t key[KDX_SEGMENT_SPEC_SIZE] = {0};
    Put16(key + KDX_SS_POSITION, 7);
    Put16(key + KDX_SS_LENGTH, 20);
    Put16(key + KDX_SS_KEY_FLAGS, KDX_KF_DUPLICATES);
    result = KDXIndex(0, dataPath, indexPath, key, NULL, 0, &detail, Progress, kIndexOp);
    ok &= Expect("KDXIndex parts-by-bytes.idx", result, detail, KDX_OK, 0);
    result = KDXSave(0, dataPath, byIndexPath, indexPath, 0, NULL, NULL, 5, &detail, NULL, 0);
    ok &= Expect("KDXSave parts-by-bytes.seq", result, detail, KDX_OK, 0);
    if (!NthRecord(byIndexPath, 1, first) || memcmp(first + 6, "Bolt", 4) != 0) {
      printf("  the second record by the index is not Bolt\n");
      ok = 0;
    }
  }

  /* 7. A save that the callback cancels at its first call, after 4
     records: the sequential file keeps them and its end mark. */
  result = KDXSave(0, dataPath, cancelledPath, NULL, (uint32_t)-1, NULL,
                   NULL, 4, &detail, Progress, kCancelOp);
  ok &= Expect("KDXSave cancelled.seq", result, detail, KDX_CANCELLED, KDX_D_CANCELLED);

  printf("%s\n", ok ? "kdxhost: every step as expected" : "kdxhost: some steps failed");
  return ok ? 0 : 1;
}
