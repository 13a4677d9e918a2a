// A table of codes, each with the name of its macro and its one-line text:
// the form of the library's result and detail code tables (frame/codes.h)
// and of the record manager's status table (recmgr/status_texts.h), from
// which kdxutil's messages are made.
#ifndef KDX_FRAME_CODE_TABLE_H_
#define KDX_FRAME_CODE_TABLE_H_

#include <cstddef>
#include <cstdint>

namespace kdx {

struct CodeText {
  int32_t code;
  const char* name;  // the macro that gives the code, e.g. "KDX_D_SEQ_FILE"
  const char* text;
};

// One row per code, from a macro and its text.
#define KDX_CODE_ROW(code, text) \
  { code, #code, text }

struct CodeTable {
  const CodeText* rows;
  size_t count;

  const CodeText* begin() const { return rows; }
  const CodeText* end() const { return rows + count; }
  // The text of `code`; null when the table has no row for it.
  const char* Text(int32_t code) const {
    for (const CodeText& row : *this)
      if (row.code == code) return row.text;
    return nullptr;
  }
};

template <size_t N>
constexpr CodeTable TableOf(const CodeText (&rows)[N]) {
  return CodeTable{rows, N};
}

}  // namespace kdx

#endif  // KDX_FRAME_CODE_TABLE_H_
