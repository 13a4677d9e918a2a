// Reading an ACS clause straight from the description text.
#include "desc/acs_clause.h"

#include "desc/scan.h"
#include "kdxut32.h"

namespace kdx {

namespace {

// What one format attempt achieved. kEnd: the input ended before the value
// (or before the literal was matched), which is not a mismatch.
enum class Attempt { kRead, kNotRead, kEnd, kFailed };

// Compares the literal characters of a format (those before its
// conversion) with the text, consuming the matched characters.
Attempt MatchLiteral(TextReader* reader, const char* format) {
  for (const char* literal = format; *literal != '\0' && *literal != '%'; ++literal) {
    int c = reader->Peek();
    if (c < 0) return Attempt::kEnd;
    if (c != static_cast<unsigned char>(*literal)) return Attempt::kNotRead;
    reader->Advance();
  }
  return Attempt::kRead;
}

// "name=%s ": the name up to the next whitespace.
Attempt ReadName(TextReader* reader, char* name, int32_t* detail) {
  Attempt a = MatchLiteral(reader, kAcsNameFormat);
  if (a != Attempt::kRead) return a;
  reader->SkipSpace();
  if (reader->Peek() < 0) return Attempt::kEnd;
  size_t n = 0;
  bool cut = false;  // a NUL ends the name's text
  for (int c; (c = reader->Peek()) >= 0 && !IsDescSpace(c); reader->Advance()) {
    if (n == kMaxAcsName) {
      *detail = KDX_D_BAD_VALUE;
      return Attempt::kFailed;
    }
    if (c == 0) cut = true;
    name[n++] = cut ? '\0' : AsciiUpper(static_cast<char>(c));
  }
  name[n] = '\0';
  reader->SkipSpace();
  return Attempt::kRead;
}

// "<keyword>=%hd ": a signed 16-bit id.
Attempt ReadId(TextReader* reader, const char* format, int16_t* id, int32_t* detail) {
  Attempt a = MatchLiteral(reader, format);
  if (a != Attempt::kRead) return a;
  reader->SkipSpace();
  int32_t v = 0;
  switch (ScanDecimal(*reader, true, &v)) {
    case ScanResult::kRead: break;
    case ScanResult::kEnd: return Attempt::kEnd;
    case ScanResult::kNone: return Attempt::kNotRead;
    case ScanResult::kOutOfRange: *detail = KDX_D_BAD_VALUE; return Attempt::kFailed;
  }
  *id = static_cast<int16_t>(v);
  reader->SkipSpace();
  return Attempt::kRead;
}

}  // namespace

int32_t ReadAcsClause(TextReader* reader, char* name, AcsClause* clause) {
  int32_t detail = 0;
  *clause = AcsClause{};
  Attempt file = ReadName(reader, name, &detail);
  if (file == Attempt::kFailed) return detail;
  if (file == Attempt::kRead) {
    clause->kind = AcsClauseKind::kFile;
    return 0;
  }
  Attempt country = ReadId(reader, kAcsCountryFormat, &clause->countryId, &detail);
  if (country == Attempt::kFailed) return detail;
  clause->codePageAt = reader->Position();
  Attempt codePage = ReadId(reader, kAcsCodePageFormat, &clause->codePageId, &detail);
  if (codePage == Attempt::kFailed) return detail;
  if (country == Attempt::kRead) {
    if (codePage == Attempt::kRead) {
      clause->kind = AcsClauseKind::kCountry;
      return 0;
    }
    // The file ending right after the country id leaves the segment
    // without an ACS clause rather than with half of one.
    return codePage == Attempt::kEnd ? 0 : KDX_D_ACS_NO_CODEPAGE;
  }
  return codePage == Attempt::kRead ? KDX_D_ACS_NO_COUNTRY : 0;
}

}  // namespace kdx
