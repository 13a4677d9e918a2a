/* kdxut32.h -- public interface of the kdxut32 maintenance library.

   Six operations turn a data file's statistics into a report, read a
   description file into a statistics buffer, save a data file to a
   sequential file, load one back, copy between data files and build an
   external index.  Every operation returns a 16-bit result code and, unless
   the status pointer itself is invalid, stores a 32-bit detail code through
   it.  On 32-bit Windows the operations use the stdcall convention; the DLL
   exports each one under its plain name and under the name with a leading
   underscore.  The caller owns every buffer it passes in. */
#ifndef KDXUT32_H_
#define KDXUT32_H_

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KDX_API __stdcall
#else
#define KDX_API
#endif

#if defined(_WIN32)
#if defined(KDXUT32_BUILDING)
#define KDX_EXPORT
#else
#define KDX_EXPORT __declspec(dllimport)
#endif
#elif defined(KDXUT32_BUILDING)
#define KDX_EXPORT __attribute__((visibility("default")))
#else
#define KDX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes (returned) ------------------------------------------ */
#define KDX_OK                    0    /* success; detail 0 */
#define KDX_CANCELLED             4000 /* callback asked to cancel; detail 4006 */
#define KDX_RECMGR_FAILED         4002 /* data/source file call failed; detail = engine status (5: duplicates skipped) */
#define KDX_FILE_FAILED           4003 /* report/description: file, memory or internal failure; 40xx detail */
#define KDX_FAILED                4004 /* any other failure; 40xx detail */
#define KDX_INDEX_FAILED          4023 /* external index file call failed; detail = engine status */
#define KDX_TARGET_FAILED         4024 /* copy target call failed; detail = engine status */
#define KDX_CANCEL_AFTER_FAILURE  4062 /* final call cancelled while the result was 4004 */
#define KDX_CANCEL_AFTER_RECMGR   4063 /* final call cancelled while the result was 4002 */
#define KDX_BAD_STATUS_POINTER    4066 /* status pointer invalid; nothing stored */

/* ---- Detail codes (stored through status) ----------------------------- */
#define KDX_D_CANCELLED           4006 /* the progress callback asked to cancel */
#define KDX_D_RECORD              4007 /* "record=" missing or malformed */
#define KDX_D_VARIABLE            4008 /* "variable=" missing or malformed */
#define KDX_D_KEY                 4009 /* "key=" missing or malformed */
#define KDX_D_PAGE                4010 /* "page=" missing or malformed */
#define KDX_D_POSITION            4011 /* "position=" missing or malformed */
#define KDX_D_LENGTH              4012 /* "length=" missing or malformed */
#define KDX_D_DUPLICATES          4013 /* "duplicates=" missing or malformed */
#define KDX_D_MODIFIABLE          4014 /* "modifiable=" missing or malformed */
#define KDX_D_TYPE                4015 /* "type=" missing or malformed */
#define KDX_D_VALUE               4017 /* "value=" missing or malformed where required */
#define KDX_D_SEGMENT             4018 /* "segment=" missing or malformed */
#define KDX_D_ACS_NO_COUNTRY      4019 /* ACS: a code page ID without a country ID */
#define KDX_D_ACS_NO_CODEPAGE     4020 /* ACS: a country ID without a code page ID */
#define KDX_D_UNKNOWN_KEYWORD     4022 /* unknown keyword */
#define KDX_D_COMMENT_TOO_LONG    4026 /* comment text longer than 5119 characters */
#define KDX_D_LAYOUT_TYPE         4027 /* layout type neither 1 nor 2 */
#define KDX_D_STAT_POINTER        4028 /* statistics buffer pointer invalid */
#define KDX_D_DESC_NAME_POINTER   4029 /* description file name pointer invalid */
#define KDX_D_TEXT_FILE           4030 /* report/description file open, position, read, write or close failed */
#define KDX_D_ACS_SOURCE_KIND     4031 /* ACS source list entry of unknown kind */
#define KDX_D_SEQ_FILE            4032 /* sequential file failed or its format is wrong */
#define KDX_D_ARGUMENT            4033 /* an argument is invalid (save, load) */
#define KDX_D_NO_MEMORY           4034 /* memory or a large buffer could not be allocated */
#define KDX_D_TOO_MANY            4037 /* more than 119 keys, or a 119th segment that is not last */
#define KDX_D_REPORT_NAME         4038 /* report file name missing */
#define KDX_D_INTERNAL            4039 /* internal inconsistency */
#define KDX_D_FIRST_NAME          4040 /* copy source / index data file name missing */
#define KDX_D_SECOND_NAME         4041 /* copy target / index file name missing */
#define KDX_D_UNLOCK              4043 /* a large buffer could not be unlocked */
#define KDX_D_FREE                4044 /* a large buffer could not be freed */
#define KDX_D_COMMENT_UNCLOSED    4045 /* the leading comment is not closed by the end mark */
#define KDX_D_ACS_MISSING         4046 /* an alternate segment names no ACS */
#define KDX_D_NO_EQUALS           4047 /* an item has no "=" */
#define KDX_D_BAD_VALUE           4048 /* an invalid value */
#define KDX_D_UNKNOWN_TYPE        4049 /* an unknown type name */
#define KDX_D_ACS_FILE            4050 /* an ACS file could not be opened, read or closed */
#define KDX_D_ACS_CONFLICT        4051 /* alternate segments of one key name different ACS */
#define KDX_D_NULLKEY_CONFLICT    4052 /* "nullkey=" together with "manual=" or "null=" */
#define KDX_D_COMMENT_POINTER     4053 /* comment buffer pointer invalid */
#define KDX_D_HUGE_AND_VATS       4056 /* both "huge=" and "vats=" given */
#define KDX_D_OWNER_TOO_LONG      4058 /* an owner name longer than 8 characters (copy) */
#define KDX_D_LOCK                4059 /* a large buffer could not be locked */
#define KDX_D_NO_KEY_SEGMENTS     4060 /* the key segment pointer missing (index) */

/* The callback's answer that asks an operation to cancel. */
#define KDX_CANCEL_REQUEST        4006

/* ---- Sizes ------------------------------------------------------------ */
#define KDX_STAT_BUFFER_SIZE      33455 /* 16 + 119*16 + 119*265: room for any statistics buffer */
#define KDX_FILE_SPEC_SIZE        16
#define KDX_SEGMENT_SPEC_SIZE     16
#define KDX_ACS_SIZE              265
#define KDX_MAX_KEYS              119
#define KDX_MAX_SEGMENTS          119
#define KDX_MAX_ACS               119
#define KDX_COMMENT_BUFFER_SIZE   5120  /* comment text buffer of KDXDescToStat */
#define KDX_ACS_SOURCES_SIZE      30702 /* room for any ACS source list: 119 entries of up to 258 bytes */
#define KDX_TRANSFER_BUFFER_SIZE  57000 /* records up to this length move in one piece */
#define KDX_MAX_FILE_NAME         254   /* longest data file name */
#define KDX_MAX_OWNER_NAME        8     /* longest owner name */
#define KDX_LAYOUT_FILE           1     /* layout type: whole file */
#define KDX_LAYOUT_KEY            2     /* layout type: one key */

/* ---- FileSpec: offset 0 of a whole-file statistics buffer -------------- */
#define KDX_FS_RECORD_LENGTH      0  /* u16 */
#define KDX_FS_PAGE_SIZE          2  /* u16 */
#define KDX_FS_KEY_COUNT          4  /* u8  */
#define KDX_FS_FILE_VERSION       5  /* u8: 0x60 = 6.0, 0xFF = not applicable */
#define KDX_FS_RECORD_COUNT       6  /* u32 */
#define KDX_FS_FILE_FLAGS         10 /* u16 */
#define KDX_FS_DUPLICATE_POINTERS 12 /* u8  */
#define KDX_FS_RESERVED           13 /* u8  */
#define KDX_FS_PREALLOCATION      14 /* u16 */

#define KDX_FF_VARIABLE           0x0001 /* variable-length records */
#define KDX_FF_TRUNCATE           0x0002 /* blank truncation */
#define KDX_FF_PREALLOCATE        0x0004 /* page preallocation */
#define KDX_FF_COMPRESS           0x0008 /* data compression */
#define KDX_FF_KEY_ONLY           0x0010 /* key-only file */
#define KDX_FF_BALANCED           0x0020 /* balanced key index */
#define KDX_FF_THRESHOLD_10       0x0040 /* free-space threshold pair: 10 % */
#define KDX_FF_THRESHOLD_20       0x0080 /* free-space threshold pair: 20 % (both: 30 %) */
#define KDX_FF_DUPLICATE_POINTERS 0x0100 /* linked-duplicate pointers reserved */
#define KDX_FF_USE_KEY_NUMBERS    0x0400 /* key numbers assigned by the creator */
#define KDX_FF_VATS               0x0800 /* variable-tail allocation tables */

/* ---- SegmentSpec: 16 bytes per key segment ----------------------------- */
#define KDX_SS_POSITION           0  /* u16, 1-based */
#define KDX_SS_LENGTH             2  /* u16 */
#define KDX_SS_KEY_FLAGS          4  /* u16 */
#define KDX_SS_UNIQUE_COUNT       6  /* u32 */
#define KDX_SS_EXTENDED_TYPE      10 /* u8  */
#define KDX_SS_NULL_VALUE         11 /* u8  */
#define KDX_SS_RESERVED           12 /* u16 */
#define KDX_SS_KEY_NUMBER         14 /* u8  */
#define KDX_SS_ACS_NUMBER         15 /* u8  */

#define KDX_KF_DUPLICATES         0x0001 /* duplicates allowed */
#define KDX_KF_MODIFIABLE         0x0002 /* modifiable */
#define KDX_KF_BINARY             0x0004 /* binary segment */
#define KDX_KF_NULL_ALL           0x0008 /* null key: all segments hold the null value */
#define KDX_KF_SEGMENTED          0x0010 /* another segment of the same key follows */
#define KDX_KF_ALTERNATE          0x0020 /* alternate collating sequence */
#define KDX_KF_DESCENDING         0x0040 /* descending order */
#define KDX_KF_REPEAT_DUPLICATES  0x0080 /* repeating duplicates (supplemental index before 6.0) */
#define KDX_KF_EXTENDED_TYPE      0x0100 /* extendedType holds the type code */
#define KDX_KF_NULL_ANY           0x0200 /* null key: any segment holds the null value */
#define KDX_KF_CASE_OR_ACS_NUMBER 0x0400 /* with ALTERNATE: acsNumber names the ACS; else case-insensitive */

/* Extended type codes. */
#define KDX_TYPE_STRING           0
#define KDX_TYPE_INTEGER          1
#define KDX_TYPE_FLOAT            2
#define KDX_TYPE_DATE             3
#define KDX_TYPE_TIME             4
#define KDX_TYPE_DECIMAL          5
#define KDX_TYPE_MONEY            6
#define KDX_TYPE_LOGICAL          7
#define KDX_TYPE_NUMERIC          8
#define KDX_TYPE_BFLOAT           9
#define KDX_TYPE_LSTRING          10
#define KDX_TYPE_ZSTRING          11
#define KDX_TYPE_UNSIGNED         14
#define KDX_TYPE_AUTOINC          15
#define KDX_TYPE_STS              17
#define KDX_TYPE_NSA              18

/* ---- AcsDefinition: 265 bytes ----------------------------------------- */
#define KDX_ACS_KIND              0  /* u8 */
#define KDX_ACS_NAME              1  /* 8 bytes, kind 0xAC */
#define KDX_ACS_TABLE             9  /* 256 bytes, kind 0xAC */
#define KDX_ACS_COUNTRY_ID        1  /* i16, kind 0xAD */
#define KDX_ACS_CODE_PAGE_ID      3  /* i16, kind 0xAD */
#define KDX_ACS_KIND_TABLE        0xAC
#define KDX_ACS_KIND_INTERNATIONAL 0xAD

/* ---- Progress callback -------------------------------------------------
   Called every `interval` records with the running count and the caller's
   value; returning KDX_CANCEL_REQUEST (4006) asks the operation to stop. */
typedef int16_t (KDX_API *ProgressCallback)(uint32_t count, uint32_t userValue);

/* ---- Operations --------------------------------------------------------
   `reserved` is never read.  16-bit parameters take one 32-bit slot each;
   only their low 16 bits are read. */

/* Writes the statistics in statBuffer (whole-file layout) as a text report. */
KDX_EXPORT uint16_t KDX_API KDXStatToReport(uint32_t reserved, const void *statBuffer,
                                            const char *dataFileName,
                                            const char *reportFileName, int32_t *status);

/* Reads a description file into statBuffer (layoutType 1: whole file, 2: one key).
   commentText, when given, receives the leading comment (5120 bytes);
   acsSources, when given, receives the ACS source list; errorSegment, when
   given, receives where reading stopped. */
KDX_EXPORT uint16_t KDX_API KDXDescToStat(uint32_t reserved, void *statBuffer, char *commentText,
                                          void *acsSources, const char *fileName,
                                          uint32_t layoutType, int16_t *errorSegment,
                                          int32_t *status);

/* Saves every record of a data file to a sequential file: keyNumber -1 is
   physical order, 0..118 a key's order; indexFileName, when given, gives the order. */
KDX_EXPORT uint16_t KDX_API KDXSave(uint32_t reserved, const char *dataFileName,
                                    const char *seqFileName, const char *indexFileName,
                                    uint32_t keyNumber, const char *ownerName,
                                    const char *indexOwnerName, uint32_t interval,
                                    int32_t *status, ProgressCallback callback,
                                    uint32_t userValue);

/* Inserts every record of a sequential file into an existing data file. */
KDX_EXPORT uint16_t KDX_API KDXLoad(uint32_t reserved, const char *seqFileName,
                                    const char *dataFileName, const char *ownerName,
                                    uint32_t interval, int32_t *status,
                                    ProgressCallback callback, uint32_t userValue);

/* Inserts every record of one data file into another existing one: keyNumber
   -1 is physical order, -2 the key of the source's first segment. */
KDX_EXPORT uint16_t KDX_API KDXCopy(uint32_t reserved, const char *sourceFileName,
                                    const char *targetFileName, const char *sourceOwnerName,
                                    const char *targetOwnerName, uint32_t keyNumber,
                                    uint32_t interval, int32_t *status,
                                    ProgressCallback callback, uint32_t userValue);

/* Builds an external index file over the key described by keySegments
   (one-key layout, followed by one ACS definition when a segment is alternate). */
KDX_EXPORT uint16_t KDX_API KDXIndex(uint32_t reserved, const char *dataFileName,
                                     const char *indexFileName, const void *keySegments,
                                     const char *ownerName, uint32_t interval,
                                     int32_t *status, ProgressCallback callback,
                                     uint32_t userValue);

#ifdef __cplusplus
}
#endif

#endif /* KDXUT32_H_ */
