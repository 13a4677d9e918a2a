// What a description read found, for a host that explains it to a person
// (kdxutil): where reading stopped on a failure, with the text that stood
// there and what the reader wanted in its place, and the warnings: what the
// reader passed over without failing. The reader records them only when a
// DescDiagnostics is given (DescToStatDiagnosed); the exported operation
// gives none and does exactly the same work as before.
//
// Everything is in fixed storage, so that recording allocates nothing and
// stays bounded whatever the input.
#ifndef KDX_DESC_DIAGNOSTICS_H_
#define KDX_DESC_DIAGNOSTICS_H_

#include <cstddef>
#include <cstdint>

#include "desc/acs_clause.h"
#include "desc/items.h"
#include "desc/keywords.h"
#include "desc/token_reader.h"
#include "kdxut32.h"

namespace kdx {

// Why a note was made. Failures carry the detail code the read ended with;
// warnings carry 0.
enum class DescWhy : uint8_t {
  kNone,
  // A required item (`item`) is not the token that stands in its place:
  kEndsWhereRequired,  // the input ends there
  kNoValue,            // the token is the item, without a readable value
  kOutOfOrder,         // the token is another known item (`tokenGroup` says whose)
  kUnknownInstead,     // the token's keyword is unknown
  kExpected,           // the token has no "="
  kNullValueMissing,   // "value=" is required by the null flags and is not there
  // A token offered to an optional item:
  kEndAtSegmentStart,  // the input ends where a segment should begin
  kEndInSegment,       // the input ends inside a segment
  kNoEquals,           // the token has no "="
  kUnknownKeyword,     // its keyword is unknown
  // A value that an item (`item`) took and could not use:
  kNumberRange,      // a number above 16 bits
  kYesNo,            // a yes/no word that starts with neither y nor n
  kThreshold,        // "fthreshold=" other than 5, 10, 20 or 30
  kHugeAndVats,      // the second of "huge=" and "vats="
  kUnknownType,      // a type name not in the table
  kNullKeyConflict,  // "nullkey=" beside "manual=" or "null="
  kNullKeyValue,     // "nullkey=" other than allsegs, anyseg or n...
  // The ACS clause:
  kNoCodePage,  // a country id without a code page id: the text after it
  kAcsClause,   // any other failure of a clause: the clause
  kAcsFile,     // the ACS file the clause names cannot be read (acsFileName)
  // Warnings:
  kTextAfterNumber,  // `value`: the number's text as read
  kTypeByPrefix,     // `number`: the type code the first three letters gave
  kNotRead,          // text after the end of the description
  kLowEightBits,     // a number above 255 for a one-byte field: `number` is what it keeps
};

constexpr size_t kMaxPlaceText = kMaxToken;

// Where a note points: a token (or an ACS clause) of the file.
struct DescPlace {
  int64_t offset = -1;  // of its first byte; -1: nowhere in particular
  bool end = false;     // the end of the input stands there
  uint32_t line = 0;    // from 1, with the column: filled when the read ends
  uint32_t column = 0;
  char text[kMaxPlaceText + 1] = {};  // as written, up to whitespace or 49 bytes
};

struct DescNote {
  DescWhy why = DescWhy::kNone;
  int32_t detail = 0;
  int16_t segment = 0;           // 1-based; 0 outside the segments
  const Item* item = nullptr;    // the item the note is about
  KeywordGroup tokenGroup = KeywordGroup::kFile;  // kOutOfOrder: the group of the token's keyword
  uint16_t number = 0;
  unsigned keys = 0;      // kEndAtSegmentStart: keys to read, keys complete,
  unsigned keysDone = 0;  // and whether the segment before said another follows
  bool continued = false;
  char value[kMaxPlaceText + 1] = {};
  DescPlace place;
};

// Every warning the reader can give, at most once a kind and item: six
// number items of the file-level group, two of them one byte wide; four
// number items, two of them one byte wide, and the type of each of 119
// segments; the text after the end. Room for a few more kinds.
constexpr unsigned kMaxDescWarnings = 864;

struct DescDiagnostics {
  uint16_t layout = 0;  // as read
  unsigned keys = 0;    // keys the description has (1 for layout type 2)
  DescNote fault;       // why == kNone: no note for the failure (or none)
  char acsFileName[kMaxAcsName + 1] = {};  // kAcsFile: the name as the reader opens it
  unsigned warningCount = 0;  // found; the first kMaxDescWarnings are kept
  DescNote warnings[kMaxDescWarnings];

  // Clears what an earlier read left, for a read with `layout`.
  void Start(uint16_t readLayout) {
    layout = readLayout;
    keys = 1;
    fault = DescNote{};
    acsFileName[0] = '\0';
    warningCount = 0;
    segment = 0;
  }

  // Working state of the read.
  int16_t segment = 0;  // the segment being read
  struct AcsOrigin {
    DescPlace place;
    int16_t segment;
  } acsOrigins[KDX_MAX_ACS];  // the clause that made each ACS list entry
};

// KDXDescToStat's work, the same in every result, detail and byte it
// writes, with `diagnostics` (may be null) receiving what the read found.
uint16_t DescToStatDiagnosed(void* statBuffer, char* commentText, void* acsSources,
                             const char* fileName, uint32_t layoutType, int16_t* errorSegment,
                             int32_t* status, DescDiagnostics* diagnostics);

// ---- Recording (by the reader; each does nothing without diagnostics) ----

// The place of a token.
void PlaceOfToken(const Token& token, DescPlace* place);
// A failure at `token`.
DescNote* NoteFault(DescDiagnostics* d, DescWhy why, int32_t detail, const Item* item,
                    const Token& token);
// A warning at `token`; null when there is no room left (it is counted).
DescNote* NoteWarning(DescDiagnostics* d, DescWhy why, const Item* item, const Token& token);
// A failure of the ACS clause whose text starts at file offset `offset`.
void NoteAcsFault(DescDiagnostics* d, int32_t detail, int64_t offset);
// ACS list entry `index` was made by the clause at `offset`.
void NoteAcsOrigin(DescDiagnostics* d, unsigned index, int64_t offset);
// Gives the line, column and text of every place noted, from the file
// (read again from its start, as far as the last place); a place whose
// bytes cannot be read keeps line 0.
void LocatePlaces(TextReader* reader, DescDiagnostics* d);

}  // namespace kdx

#endif  // KDX_DESC_DIAGNOSTICS_H_
