// The ACS clause that may follow an alternate segment (and, once,
// the last segment): "name=FILE", or "countryid=N codepageid=N". It is read
// straight from the file, not as tokens: it is neither cut nor lowercased,
// and its keywords must stand exactly as written here, in lowercase.
//
// Three scanf-style formats are tried in turn at the file's position:
// "name=%s ", "countryid=%hd ", "codepageid=%hd ". Each format's literal
// characters are compared one by one; the comparison stops at the first one
// that differs, and the characters matched before it stay consumed. A value
// conversion first skips whitespace; a format that runs to its end also
// consumes the whitespace after its value.
#ifndef KDX_DESC_ACS_CLAUSE_H_
#define KDX_DESC_ACS_CLAUSE_H_

#include <cstddef>
#include <cstdint>

#include "desc/text_reader.h"

namespace kdx {

constexpr size_t kMaxAcsName = 256;

// The three formats, tried in this order; the writer emits the same ones.
inline constexpr char kAcsNameFormat[] = "name=%s ";
inline constexpr char kAcsCountryFormat[] = "countryid=%hd ";
inline constexpr char kAcsCodePageFormat[] = "codepageid=%hd ";

enum class AcsClauseKind { kNone, kFile, kCountry };

struct AcsClause {
  AcsClauseKind kind = AcsClauseKind::kNone;
  int16_t countryId = 0;
  int16_t codePageId = 0;
  int64_t codePageAt = 0;  // file offset where the code page id was looked for
};

// Reads an ACS clause at the reader's position. For a file name,
// `name` (room for 257 bytes) receives it uppercased and NUL-terminated.
// kNone means the text there is no ACS clause. Returns 0, or 4019 (a
// code page id without a country id), 4020 (a country id without a code
// page id), 4048 (a name longer than 256 characters, or an id outside the
// 16-bit range).
int32_t ReadAcsClause(TextReader* reader, char* name, AcsClause* clause);

}  // namespace kdx

#endif  // KDX_DESC_ACS_CLAUSE_H_
