// The library's result and detail codes with kdxutil's text for each.
#include "frame/codes.h"

#include "kdxut32.h"

namespace kdx {

namespace {

// Each row must be given the macro itself, not its number: KDX_CODE_ROW uses the argument once for
// its value and once, through #code, for its spelling, which becomes the row's name.
// CodeTable::Text scans from the top and stops at the first match, so if two rows had the same
// value the later one would never be found. A result code without a row here yields a null text.
const CodeText kResults[] = {
    KDX_CODE_ROW(KDX_OK, "success"),
    KDX_CODE_ROW(KDX_CANCELLED, "cancelled"),
    KDX_CODE_ROW(KDX_RECMGR_FAILED, "the record manager failed on the data file"),
    KDX_CODE_ROW(KDX_FILE_FAILED, "a file or memory failure"),
    KDX_CODE_ROW(KDX_FAILED, "failed"),
    KDX_CODE_ROW(KDX_INDEX_FAILED, "the record manager failed on the external index file"),
    KDX_CODE_ROW(KDX_TARGET_FAILED, "the record manager failed on the target file"),
    KDX_CODE_ROW(KDX_CANCEL_AFTER_FAILURE, "cancelled after a failure"),
    KDX_CODE_ROW(KDX_CANCEL_AFTER_RECMGR, "cancelled after a record manager failure"),
    KDX_CODE_ROW(KDX_BAD_STATUS_POINTER, "invalid status pointer"),
};

// The same row rules hold here as for kResults. Long texts are split into adjacent literals that
// the compiler joins with nothing between them, so the space that ends a piece has to stay:
// without it "written " and "or closed" would read "writtenor closed". Numbers inside the texts,
// such as 5119, 265 and 8, are plain characters and do not follow a limit that is changed
// elsewhere.
const CodeText kDetails[] = {
    KDX_CODE_ROW(KDX_D_CANCELLED, "cancelled through the progress callback"),
    KDX_CODE_ROW(KDX_D_RECORD, "\"record=\" missing or malformed"),
    KDX_CODE_ROW(KDX_D_VARIABLE, "\"variable=\" missing or malformed"),
    KDX_CODE_ROW(KDX_D_KEY, "\"key=\" missing or malformed"),
    KDX_CODE_ROW(KDX_D_PAGE, "\"page=\" missing or malformed"),
    KDX_CODE_ROW(KDX_D_POSITION, "\"position=\" missing or malformed"),
    KDX_CODE_ROW(KDX_D_LENGTH, "\"length=\" missing or malformed"),
    KDX_CODE_ROW(KDX_D_DUPLICATES, "\"duplicates=\" missing or malformed"),
    KDX_CODE_ROW(KDX_D_MODIFIABLE, "\"modifiable=\" missing or malformed"),
    KDX_CODE_ROW(KDX_D_TYPE, "\"type=\" missing or malformed"),
    KDX_CODE_ROW(KDX_D_VALUE, "\"value=\" missing or malformed where the null flags require it"),
    KDX_CODE_ROW(KDX_D_SEGMENT, "\"segment=\" missing or malformed"),
    KDX_CODE_ROW(KDX_D_ACS_NO_COUNTRY, "ACS: a code page ID without a country ID"),
    KDX_CODE_ROW(KDX_D_ACS_NO_CODEPAGE, "ACS: a country ID without a code page ID"),
    KDX_CODE_ROW(KDX_D_UNKNOWN_KEYWORD, "unknown keyword"),
    KDX_CODE_ROW(KDX_D_COMMENT_TOO_LONG, "comment text longer than 5119 characters"),
    KDX_CODE_ROW(KDX_D_LAYOUT_TYPE, "layout type neither 1 nor 2"),
    KDX_CODE_ROW(KDX_D_STAT_POINTER, "statistics buffer missing"),
    KDX_CODE_ROW(KDX_D_DESC_NAME_POINTER, "description file name missing"),
    KDX_CODE_ROW(KDX_D_TEXT_FILE,
                 "the report or description file could not be opened, positioned, read, written "
                 "or closed"),
    KDX_CODE_ROW(KDX_D_ACS_SOURCE_KIND, "ACS source list entry of unknown kind"),
    KDX_CODE_ROW(KDX_D_SEQ_FILE,
                 "the sequential file could not be created, opened, read, written or closed, or "
                 "its format is wrong"),
    KDX_CODE_ROW(KDX_D_ARGUMENT,
                 "invalid argument (a name missing or too long, or a key number out of range)"),
    KDX_CODE_ROW(KDX_D_NO_MEMORY, "out of memory"),
    KDX_CODE_ROW(KDX_D_TOO_MANY, "too many keys or segments"),
    KDX_CODE_ROW(KDX_D_REPORT_NAME, "report file name missing"),
    KDX_CODE_ROW(KDX_D_INTERNAL, "internal inconsistency"),
    KDX_CODE_ROW(KDX_D_FIRST_NAME, "first file name missing"),
    KDX_CODE_ROW(KDX_D_SECOND_NAME, "second file name missing"),
    KDX_CODE_ROW(KDX_D_UNLOCK, "a large buffer could not be unlocked"),
    KDX_CODE_ROW(KDX_D_FREE, "a large buffer could not be freed"),
    KDX_CODE_ROW(KDX_D_COMMENT_UNCLOSED, "the leading comment is not closed by \"*/\""),
    KDX_CODE_ROW(KDX_D_ACS_MISSING, "an alternate segment names no ACS"),
    KDX_CODE_ROW(KDX_D_NO_EQUALS, "an item has no \"=\""),
    KDX_CODE_ROW(KDX_D_BAD_VALUE, "invalid value"),
    KDX_CODE_ROW(KDX_D_UNKNOWN_TYPE, "unknown type name"),
    KDX_CODE_ROW(KDX_D_ACS_FILE, "an ACS file could not be opened, read (265 bytes) or closed"),
    KDX_CODE_ROW(KDX_D_ACS_CONFLICT,
                 "alternate segments of one key name different ACS definitions"),
    KDX_CODE_ROW(KDX_D_NULLKEY_CONFLICT,
                 "\"nullkey=\" in a segment that also has \"manual=\" or \"null=\""),
    KDX_CODE_ROW(KDX_D_COMMENT_POINTER, "comment buffer missing"),
    KDX_CODE_ROW(KDX_D_HUGE_AND_VATS, "both \"huge=\" and \"vats=\" given"),
    KDX_CODE_ROW(KDX_D_OWNER_TOO_LONG, "an owner name longer than 8 characters"),
    KDX_CODE_ROW(KDX_D_LOCK, "a large buffer could not be locked"),
    KDX_CODE_ROW(KDX_D_NO_KEY_SEGMENTS, "key segments missing"),
};

}  // namespace

// TableOf takes the row count from the array type, so a row added to kResults is picked up with no
// count to update. The returned CodeTable holds just a pointer and that count; the rows have
// static storage, so copies of it stay usable for the whole run.
CodeTable ResultCodes() { return TableOf(kResults); }

// Kept apart from the result codes because a call reports both: Escaped in frame/exports.cpp, for
// one, returns KDX_FAILED, whose text is "failed", and stores KDX_D_INTERNAL, whose text here is
// "internal inconsistency".
CodeTable DetailCodes() { return TableOf(kDetails); }

}  // namespace kdx
