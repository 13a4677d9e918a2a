// The record manager's statuses with their texts.
#include "recmgr/status_texts.h"

#include "rm_status.h"

namespace kdx {

namespace {

// Pairs the record manager's status codes with short English texts in one constant table, which
// RecordManagerStatuses hands out. A status listed here is not necessarily a failure to its
// caller: the index build ends its read loop on end of file, uses the bytes it got when a record
// is longer than the buffer, and answers the three statuses about keys or records not fitting a
// page by trying a page 512 bytes larger. Limits quoted in the texts, such as 8 characters, 4095
// bytes or 256 MiB, are plain wording, so a changed limit has to be edited here as well.
const CodeText kStatuses[] = {
    KDX_CODE_ROW(RM_STATUS_INVALID_OPERATION, "the record manager does not know the operation"),
    KDX_CODE_ROW(RM_STATUS_IO_ERROR, "the file could not be read, written or closed"),
    KDX_CODE_ROW(RM_STATUS_NOT_OPEN, "the file is not open"),
    KDX_CODE_ROW(RM_STATUS_DUPLICATE_KEY,
                 "a record's key value is already in a key that allows no duplicates"),
    KDX_CODE_ROW(RM_STATUS_NO_CURRENT_RECORD, "there is no current record"),
    KDX_CODE_ROW(RM_STATUS_END_OF_FILE, "end of file"),
    KDX_CODE_ROW(RM_STATUS_INVALID_FILE_NAME,
                 "invalid file name (missing, empty or longer than 4095 bytes)"),
    KDX_CODE_ROW(RM_STATUS_FILE_NOT_FOUND, "no such data file"),
    KDX_CODE_ROW(RM_STATUS_FILE_DAMAGED, "not a data file or damaged"),
    KDX_CODE_ROW(RM_STATUS_DISK_FULL, "no space left on the device"),
    KDX_CODE_ROW(RM_STATUS_RECORD_TOO_LONG, "a record is longer than the buffer"),
    KDX_CODE_ROW(RM_STATUS_DATA_BUFFER_SHORT, "the data buffer is too short"),
    KDX_CODE_ROW(RM_STATUS_KEYS_DO_NOT_FIT, "one entry of every key does not fit a page"),
    KDX_CODE_ROW(RM_STATUS_RECORD_DOES_NOT_FIT, "the record length does not fit a page"),
    KDX_CODE_ROW(RM_STATUS_KEY_TOO_LONG, "a key does not fit a page"),
    KDX_CODE_ROW(RM_STATUS_INVALID_LAYOUT, "the layout is malformed or inconsistent"),
    KDX_CODE_ROW(RM_STATUS_INVALID_PAGE_SIZE,
                 "the page size must be a multiple of 512 from 512 to 4096"),
    KDX_CODE_ROW(RM_STATUS_INVALID_RECORD_LENGTH, "a record length is wrong for the file"),
    KDX_CODE_ROW(RM_STATUS_INVALID_KEY_NUMBER,
                 "the file has no key of that number (keys count from 0)"),
    KDX_CODE_ROW(RM_STATUS_INVALID_POSITION, "no record is at that position"),
    KDX_CODE_ROW(RM_STATUS_READ_ONLY, "the file could only be opened for reading"),
    KDX_CODE_ROW(RM_STATUS_OWNER_MISMATCH, "the data file has an owner name"),
    KDX_CODE_ROW(RM_STATUS_INVALID_OWNER, "the owner name is longer than 8 characters"),
    KDX_CODE_ROW(RM_STATUS_RECORD_LIMIT, "a record is over 256 MiB, or the file is full"),
    KDX_CODE_ROW(RM_STATUS_FILE_EXISTS, "the file exists"),
    KDX_CODE_ROW(RM_STATUS_BAD_DESCRIPTOR, "a piece or append descriptor is malformed"),
    KDX_CODE_ROW(RM_STATUS_OUT_OF_MEMORY, "the record manager ran out of memory"),
    KDX_CODE_ROW(RM_STATUS_FILE_IN_USE, "the data file is in use by another process"),
    KDX_CODE_ROW(RM_STATUS_BLOCK_IN_USE, "the position block is already in use"),
    KDX_CODE_ROW(RM_STATUS_NO_BYTES_LEFT, "no bytes of the record remain"),
};

}  // namespace

// Passes the array itself and no separate row count, so this call stays as it is when a row is
// added or removed. The array has static storage and therefore outlives every caller's use of the
// table.
CodeTable RecordManagerStatuses() { return TableOf(kStatuses); }

}  // namespace kdx
