/* rmapi32.h -- call interface of the record manager engine.

   One call entry takes an operation code, the caller's 128-byte position
   block, a data buffer with its length (in: bytes available or supplied;
   out: bytes returned), a key buffer with its length, and a key number
   passed as one byte (-1 as 255, -2 as 254).  It returns a 16-bit status,
   0 on success.  On 32-bit Windows the entry is stdcall and exported from
   rmapi32.dll at ordinal 1 only (2: version query, 3: engine stop, 4: check
   and salvage). */
#ifndef RMAPI32_H_
#define RMAPI32_H_

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define RM_API __stdcall
#else
#define RM_API
#endif

#if defined(_WIN32)
#define RM_EXPORT
#elif defined(RMAPI32_BUILDING)
#define RM_EXPORT __attribute__((visibility("default")))
#else
#define RM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The call entry (ordinal 1); its operations are listed in rm_status.h.
   RM_OP_BUILD_IN_BULK (91) tells the engine that a file is seen by its
   builder alone until it is complete: its next open in this process, when
   the file is empty, builds the keys in bulk at the last close, and until
   then its commits carry a mark that makes any other open refuse it (14). */
RM_EXPORT uint16_t RM_API RmCall(uint16_t operation, void *positionBlock, void *dataBuffer,
                                 uint32_t *dataLength, void *keyBuffer, uint8_t keyLength,
                                 uint8_t keyNumber);
/* Version query (ordinal 2): the engine's version, major in the high byte. */
RM_EXPORT uint32_t RM_API RmCall2(void);
/* Engine stop (ordinal 3): closes every file still open; returns a status. */
RM_EXPORT uint16_t RM_API RmCall3(void);

/* Check and salvage (ordinal 4): a walk of every page of a data file,
   read from the file (never through the engine's map) under a shared lock,
   on the state of the newest consistent meta page.  Each finding goes to
   `onFinding` (may be null); with RM_CHECK_SALVAGE, each record that reads
   whole goes to `onRecord` in position order (a nonzero return stops the
   walk: status RM_CHECK_STOPPED).  The file is never written.  Returns 0
   when nothing was found, 14 when something was; 12 (not found), 2 (I/O
   error), 51 (wrong owner name), 85 (in use), 65 (out of memory), and
   RM_CHECK_SEAL_UNREADABLE when the header record that holds the owner seal
   cannot be read and RM_CHECK_SKIP_SEAL was not given: with those nothing
   more was checked.  `summary` (may be null) is filled in for every status,
   at most `summaryLength` bytes of it. */
#define RM_CHECK_SALVAGE 0x0001u
#define RM_CHECK_SKIP_SEAL 0x0002u
#define RM_CHECK_STOPPED 0xFFF0u
#define RM_CHECK_SEAL_UNREADABLE 0xFFF1u
#define RM_CHECK_NO_PAGE 0xFFFFFFFFFFFFFFFFull

typedef struct RmCheckFinding {
  const char *database; /* "file", "meta page 0", "meta page 1", "free", "main",
                           "meta", "records", "chunks", "key.N" */
  uint64_t page;        /* the page, or RM_CHECK_NO_PAGE */
  uint32_t position;    /* the record's position, or 0 */
  const char *text;     /* what is wrong, one line of ASCII */
} RmCheckFinding;

typedef struct RmCheckSummary {
  uint64_t filePages;    /* the file's length in pages */
  uint64_t lastPage;     /* the snapshot's last page (pages past it are unused) */
  uint64_t treePages;    /* pages reached by a tree, the meta pages included */
  uint64_t freePages;    /* pages the free list names */
  uint64_t lostPages;    /* pages up to the last page neither reached nor free */
  uint32_t findings;
  uint32_t recordCount;  /* what the counts record says (0 when unread) */
  uint32_t records;      /* records that read whole (salvage: written) */
  uint32_t damaged;      /* positions up to the highest known that did not */
  uint32_t keys;         /* key databases checked */
  uint32_t metaPage;     /* the meta page the walk used (0 or 1) */
} RmCheckSummary;

typedef void(RM_API *RmCheckFindingSink)(void *context, const RmCheckFinding *finding);
typedef int(RM_API *RmCheckRecordSink)(void *context, uint32_t position, const void *data,
                                       uint32_t length);

RM_EXPORT uint16_t RM_API RmCheck(const char *path, const void *ownerArea, uint32_t ownerLength,
                                  uint32_t flags, RmCheckFindingSink onFinding,
                                  RmCheckRecordSink onRecord, void *context,
                                  RmCheckSummary *summary, uint32_t summaryLength);

#ifdef __cplusplus
}
#endif

#endif /* RMAPI32_H_ */
