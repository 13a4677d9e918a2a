// Reading the key segments of a description.
#include "desc/segment_group.h"

#include <cstring>

#include "desc/diagnostics.h"
#include "desc/item_table.h"
#include "desc/items.h"
#include "frame/bytes.h"
#include "stat/statbuf.h"
#include "kdxut32.h"

namespace kdx {

namespace {

using namespace items;

// The type code of a "type=" value: its first three characters, the first
// upper-cased and the next two lower-cased, against the first three of
// each name from code 0 up; "Bin" gives 14. -1 when none agrees.
int TypeCode(const char* value) {
  if (value[0] == '\0' || value[1] == '\0' || value[2] == '\0') return -1;
  char v[3] = {AsciiUpper(value[0]), AsciiLower(value[1]), AsciiLower(value[2])};
  for (unsigned code = 0; code < kTypeNameCount; ++code) {
    const char* name = TypeName(code);
    if (name[0] == v[0] && name[1] == v[1] && name[2] == v[2]) return static_cast<int>(code);
  }
  if (v[0] == 'B' && v[1] == 'i' && v[2] == 'n') return KDX_TYPE_UNSIGNED;
  return -1;
}

// Whether a "type=" value is the start of the name its code stands for
// (or of "binary" for code 14), rather than only agreeing with it in its
// first three letters.
bool NamesType(const char* value, unsigned code) {
  auto startsName = [value](const char* name) {
    size_t n = 0;
    for (; value[n] != '\0'; ++n)
      if (name[n] == '\0' || name[n] == ' ' || AsciiLower(name[n]) != value[n]) return false;
    return true;
  };
  return startsName(TypeName(code)) || (code == KDX_TYPE_UNSIGNED && startsName("binary"));
}

// Reads the items of one segment into `seg`. Each step runs only while
// nothing has failed.
class SegmentReader : private ItemSequence {
 public:
  SegmentReader(TokenCursor* tokens, uint8_t* seg)
      : ItemSequence(tokens, seg, KDX_SS_KEY_FLAGS, false), seg_(seg) {}

  int32_t Read(bool* segmented) {
    PutU16(seg_, KDX_SS_KEY_FLAGS, 0);
    PutU16(seg_, KDX_SS_RESERVED, 0);
    bool keyNumber = Optional(kKeyNumber);
    if (!stopped_)
      PutU8(seg_, KDX_SS_KEY_NUMBER, keyNumber ? LowByte() : 0);
    if (Required(kPosition)) PutU16(seg_, KDX_SS_POSITION, value_.number);
    if (Required(kLength)) PutU16(seg_, KDX_SS_LENGTH, value_.number);
    if (Required(kDuplicates)) SetFlagFromYesNo(KDX_KF_DUPLICATES);
    if (Required(kModifiable)) SetFlagFromYesNo(KDX_KF_MODIFIABLE);
    if (Required(kType)) SetType();
    for (const FlagItem& f : kSegmentFlags)
      if (Optional(f.item)) SetFlagFromYesNo(f.flag);
    bool nullItem = false;
    if (Optional(kManual)) {
      nullItem = true;
      SetFlagFromYesNo(KDX_KF_NULL_ANY);
    }
    if (Optional(kNull)) {
      nullItem = true;
      SetFlagFromYesNo(KDX_KF_NULL_ALL);
    }
    if (Optional(kNullKey)) SetNullKey(nullItem);
    bool nullRequired = (Flags() & (KDX_KF_NULL_ALL | KDX_KF_NULL_ANY)) != 0;
    if (nullRequired ? Required(kValueRequired) : Optional(kValueOptional))
      PutU8(seg_, KDX_SS_NULL_VALUE, LowByte());
    if (Required(kSegment)) SetFlagFromYesNo(KDX_KF_SEGMENTED);
    *segmented = (Flags() & KDX_KF_SEGMENTED) != 0;
    return detail_;
  }

 private:
  void SetType() {
    int code = TypeCode(value_.word);
    if (code < 0) return Fail(KDX_D_UNKNOWN_TYPE, DescWhy::kUnknownType);
    PutU8(seg_, KDX_SS_EXTENDED_TYPE, static_cast<uint8_t>(code));
    SetFlag(KDX_KF_EXTENDED_TYPE, true);
    if (diagnostics() != nullptr && !NamesType(value_.word, static_cast<unsigned>(code))) {
      DescNote* note = NoteWarning(diagnostics(), DescWhy::kTypeByPrefix, &kType, tokens_->Last());
      if (note != nullptr) note->number = static_cast<uint16_t>(code);
    }
  }

  // "nullkey=" names the null kind itself, so it cannot stand beside
  // "manual=" or "null=" in one segment, whatever their values.
  void SetNullKey(bool nullItem) {
    if (nullItem) return Fail(KDX_D_NULLKEY_CONFLICT, DescWhy::kNullKeyConflict);
    const char* v = value_.word;
    if (std::strcmp(v, kAllSegments) == 0) return SetFlag(KDX_KF_NULL_ALL, true);
    if (std::strcmp(v, kAnySegment) == 0) return SetFlag(KDX_KF_NULL_ANY, true);
    if (v[0] == 'n') return SetFlag(KDX_KF_NULL_ALL | KDX_KF_NULL_ANY, false);
    Fail(KDX_D_BAD_VALUE, DescWhy::kNullKeyValue);
  }

  uint8_t* seg_;
};

}  // namespace

int32_t ReadAcsIntoList(TextReader* reader, AcsList* acs, uint8_t* number,
                        DescDiagnostics* d) {
  int32_t detail = 0;
  char* name = acs->NextName(&detail);
  if (name == nullptr) return detail;
  AcsClause clause;
  int64_t start = reader->Position();
  detail = ReadAcsClause(reader, name, &clause);
  if (detail != 0) {
    // A country id without its code page fails on the text after the id.
    NoteAcsFault(d, detail, detail == KDX_D_ACS_NO_CODEPAGE ? clause.codePageAt : start);
    return detail;
  }
  unsigned before = acs->count();
  *number = clause.kind == AcsClauseKind::kNone ? kPendingAcs : acs->Add(clause);
  if (d != nullptr && acs->count() > before) NoteAcsOrigin(d, before, start);
  return 0;
}

int32_t ReadSegmentGroup(TokenCursor* tokens, AcsList* acs, SegmentRun* run) {
  DescDiagnostics* d = tokens->diagnostics();
  run->segmentNumber = 0;
  while (run->keysDone < run->keys && run->segments < KDX_MAX_SEGMENTS) {
    uint8_t* seg = run->first + KDX_SEGMENT_SPEC_SIZE * run->segments;
    run->segmentNumber = static_cast<int16_t>(run->segments + 1);
    if (d != nullptr) d->segment = run->segmentNumber;
    bool segmented = false;
    int32_t detail = SegmentReader(tokens, seg).Read(&segmented);
    if (detail != 0) {
      if (d != nullptr && d->fault.why == DescWhy::kEndAtSegmentStart) {
        d->fault.keys = run->keys;
        d->fault.keysDone = run->keysDone;
        if (run->segments > 0) {
          const uint8_t* previous = seg - KDX_SEGMENT_SPEC_SIZE;
          d->fault.continued = (GetU16(previous, KDX_SS_KEY_FLAGS) & KDX_KF_SEGMENTED) != 0;
        }
      }
      return detail;
    }
    unsigned index = run->segments++;
    if (!segmented) ++run->keysDone;
    run->pending[index] = false;
    if ((GetU16(seg, KDX_SS_KEY_FLAGS) & KDX_KF_ALTERNATE) == 0) continue;
    // The ACS clause stands right after "segment=", before the
    // next token is read.
    run->usesAcs = true;
    uint8_t number = kPendingAcs;
    detail = ReadAcsIntoList(tokens->reader(), acs, &number, d);
    if (detail != 0) return detail;
    PutU8(seg, KDX_SS_ACS_NUMBER, number);
    run->pending[index] = number == kPendingAcs;
  }
  return 0;
}

}  // namespace kdx
