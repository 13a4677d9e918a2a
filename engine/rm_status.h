/* rm_status.h -- the record manager's call protocol: operation codes,
   statuses, the sizes of the buffers a caller owns, and the layouts of the
   piece and append descriptors.

   Every call of RmCall returns one of the statuses below.  The operation
   codes are the ones this engine answers; any other code gets
   RM_STATUS_INVALID_OPERATION.  A few statuses are answered only by other
   engines of the same call protocol; callers act on them, and they are
   listed apart. */
#ifndef RM_STATUS_H_
#define RM_STATUS_H_

/* ---- Operations ---------------------------------------------------------- */
#define RM_OP_OPEN            0  /* key buffer: path; data buffer: owner name, at most 9 bytes read */
#define RM_OP_CLOSE           1  /* closes the file of the position block */
#define RM_OP_INSERT          2  /* inserts the data buffer as a new record; it becomes current */
#define RM_OP_GET_NEXT        6  /* next record in the order of the key number */
#define RM_OP_GET_FIRST      12  /* first record in the order of the key number */
#define RM_OP_CREATE         14  /* data buffer: layout-1 statistics buffer; key buffer: path;
                                    key number 0 replaces a closed file, -1 refuses an existing one */
#define RM_OP_STAT           15  /* layout-1 statistics buffer into the data buffer */
#define RM_OP_GET_POSITION   22  /* the current record's 4-byte position into the data buffer */
#define RM_OP_GET_DIRECT     23  /* key number -1: record at the position in the first 4 bytes;
                                    -2: next piece of the current record (24-byte descriptor) */
#define RM_OP_STEP_NEXT      24  /* next record in physical order (the first right after open) */
#define RM_OP_STEP_FIRST     33  /* first record in physical order */
#define RM_OP_APPEND         53  /* 20-byte descriptor, then bytes added to the current record */
#define RM_OP_CREATE_OWNED   90  /* like RM_OP_CREATE, the data buffer starting with a 9-byte owner
                                    area (name of 1 to 8 characters, NUL-terminated; empty = none)
                                    followed by the layout-1 statistics buffer */
#define RM_OP_BUILD_IN_BULK  91  /* key buffer: path; the next open of that file in this process,
                                    when it holds no records, builds its keys in bulk at its last
                                    close: for a file only its builder sees (engine/README.md,
                                    "Bulk builds"); another engine answers RM_STATUS_INVALID_OPERATION */

/* ---- Buffers a caller owns ------------------------------------------------ */
#define RM_POSITION_BLOCK_SIZE 128  /* one per open file, untouched between calls */
#define RM_KEY_BUFFER_SIZE     256  /* a path on open and create; key bytes on reads */
#define RM_KEY_LENGTH          255  /* the key length passed with every call */
#define RM_OWNER_AREA_SIZE       9  /* an owner name of at most 8 characters and its zero */
#define RM_MAX_OWNER_NAME        8

/* ---- Limits of a data file (past them: RM_STATUS_RECORD_LIMIT) ------------ */
#define RM_MAX_RECORDS   4294967294u  /* records in one data file (2^32 - 2) */

/* ---- Piece descriptor: the first 24 bytes of RM_OP_GET_DIRECT's data buffer
   with key number -2, six u32 fields (little-endian).  The answer overwrites
   the buffer from its start with the record's next bytes. */
#define RM_PIECE_DESCRIPTOR_SIZE 24
#define RM_PIECE_FIELD_POSITION   0  /* the record's position, as RM_OP_GET_POSITION gives it */
#define RM_PIECE_FIELD_TAG        4  /* RM_PIECE_TAG */
#define RM_PIECE_FIELD_COUNT      8  /* 1 */
#define RM_PIECE_FIELD_OFFSET    12  /* 0 */
#define RM_PIECE_FIELD_WANTED    16  /* the number of bytes wanted */
#define RM_PIECE_FIELD_RESERVED  20  /* 0 */
#define RM_PIECE_TAG             0xC0000000u

/* ---- Append descriptor: the first 20 bytes of RM_OP_APPEND's data buffer,
   five u32 fields (little-endian); the bytes to add follow it directly. */
#define RM_APPEND_DESCRIPTOR_SIZE 20
#define RM_APPEND_FIELD_TAG        0  /* RM_APPEND_TAG */
#define RM_APPEND_FIELD_COUNT      4  /* 1 */
#define RM_APPEND_FIELD_OFFSET     8  /* 0 */
#define RM_APPEND_FIELD_LENGTH    12  /* the number of bytes that follow */
#define RM_APPEND_FIELD_RESERVED  16  /* 0 */
#define RM_APPEND_TAG             0xA0000000u

/* ---- Statuses -------------------------------------------------------------- */
#define RM_STATUS_OK                    0  /* success */
#define RM_STATUS_INVALID_OPERATION     1  /* unknown operation code */
#define RM_STATUS_IO_ERROR              2  /* the file could not be read, written, synced or closed */
#define RM_STATUS_NOT_OPEN              3  /* the position block does not belong to an open file */
#define RM_STATUS_DUPLICATE_KEY         5  /* insert refused: a key without duplicates has the value */
#define RM_STATUS_NO_CURRENT_RECORD     8  /* a next, position or append call without a current record */
#define RM_STATUS_END_OF_FILE           9  /* no (further) record in the order asked for */
#define RM_STATUS_INVALID_FILE_NAME    11  /* path missing, empty or longer than 4095 bytes */
#define RM_STATUS_FILE_NOT_FOUND       12  /* the file does not exist or cannot be opened */
#define RM_STATUS_FILE_DAMAGED         14  /* not a data file of this engine, damaged, or of an older format */
#define RM_STATUS_DISK_FULL            18  /* the file's device has no room for it to grow */
#define RM_STATUS_DATA_BUFFER_SHORT    23  /* data buffer missing or shorter than the call needs */
#define RM_STATUS_RECORD_TOO_LONG      22  /* record longer than the data buffer: first bytes returned */
#define RM_STATUS_KEYS_DO_NOT_FIT      26  /* create: one entry of every key does not fit a page */
#define RM_STATUS_RECORD_DOES_NOT_FIT  28  /* create: the record length does not fit a page */
#define RM_STATUS_KEY_TOO_LONG         29  /* create: a key does not fit a page */
#define RM_STATUS_INVALID_LAYOUT       30  /* create: statistics buffer malformed or inconsistent */
#define RM_STATUS_INVALID_PAGE_SIZE    31  /* create: page size not a multiple of 512 in 512..4096 */
#define RM_STATUS_INVALID_RECORD_LENGTH 32 /* length wrong for the file (fixed, too short), or an
                                              append to a fixed-length file */
#define RM_STATUS_INVALID_KEY_NUMBER   40  /* key number the file does not have */
#define RM_STATUS_INVALID_POSITION     43  /* position of no record of the file */
#define RM_STATUS_READ_ONLY            46  /* the file could only be opened for reading, or
                                              create: the folder cannot be written */
#define RM_STATUS_OWNER_MISMATCH       51  /* owner name missing or wrong */
#define RM_STATUS_INVALID_OWNER        52  /* create: owner name longer than 8 characters */
#define RM_STATUS_RECORD_LIMIT         54  /* record over 256 MiB, the file full (2^32 - 2 records),
                                              or the file at this build's map limit (open: past it) */
#define RM_STATUS_FILE_EXISTS          59  /* create with key number -1 on an existing file */
#define RM_STATUS_BAD_DESCRIPTOR       62  /* piece or append descriptor malformed */
#define RM_STATUS_OUT_OF_MEMORY        65  /* memory or file handles could not be obtained */
#define RM_STATUS_FILE_IN_USE          85  /* open: another process writes or creates the file;
                                              create: the file is open in another process or in
                                              this one, or being created; insert or append: the
                                              handle's first, while another process has the file
                                              open (the handle stays a reader) */
#define RM_STATUS_BLOCK_IN_USE         86  /* open with a position block that already has a file open */
#define RM_STATUS_NO_BYTES_LEFT       103  /* piece read: no bytes of the record remain */

/* ---- Statuses only other engines answer --------------------------------------
   This engine never returns them; the library acts on them when another
   engine does. */
#define RM_STATUS_OTHER_INVALID_KEY_NUMBER 6   /* a key number the file does not have (this
                                                  engine: 40); a copy's piece read that meets
                                                  it reports the record as too long (22) */
#define RM_STATUS_OTHER_POSITIONED_SHORT  97   /* a step to the first record into a short data
                                                  buffer that still positions on it; the save's
                                                  piece-read probe takes it like 0 and 22 */
#define RM_STATUS_OTHER_PIECES_REFUSED   107   /* piece reads not offered; a copy that meets it
                                                  reports the record as too long (22) */

#endif /* RM_STATUS_H_ */
