// The token reader of description files. A token is a run of at most 49
// non-whitespace bytes, lowercased; a longer run is cut and its remainder is
// the next token. The whitespace after a token is skipped with it, so the
// file stands at the next token afterwards. A token that starts with Ctrl-Z
// (byte 26), and the end of the file, read as the empty token: the end of
// the input. A NUL byte ends a token's text (the bytes after it, up to the
// cut or the whitespace, are read and dropped); a token whose text is empty
// for that reason is the end of the input as well.
//
// TokenCursor holds the current token: it is read only when first asked
// for, so text that follows a taken token can still be read directly from
// the file (the ACS clauses are read that way).
#ifndef KDX_DESC_TOKEN_READER_H_
#define KDX_DESC_TOKEN_READER_H_

#include <cstddef>
#include <cstdint>

#include "desc/text_reader.h"

namespace kdx {

struct DescDiagnostics;

constexpr size_t kMaxToken = 49;

struct Token {
  char text[kMaxToken + 1];  // NUL-terminated, lowercased
  int64_t start;             // file offset of its first byte
  bool end() const { return text[0] == '\0'; }
};

// Reads the next token at the reader's position.
void ReadToken(TextReader* reader, Token* token);

class TokenCursor {
 public:
  explicit TokenCursor(TextReader* reader) : reader_(reader) {}
  // The current token, read now when none is held.
  const Token& Current() {
    if (!held_) {
      ReadToken(reader_, &token_);
      held_ = true;
    }
    return token_;
  }
  // The current token was taken by an item: the next one becomes current.
  void Take() { held_ = false; }
  bool held() const { return held_; }
  // Positions the file back at the start of the held token and drops it,
  // so that it is read again. False when the positioning fails.
  bool PutBack();
  TextReader* reader() { return reader_; }
  // The token read last, whether held or taken: it stays until the next
  // one is read.
  const Token& Last() const { return token_; }
  // Where the items record what they find; null when nobody asked.
  void set_diagnostics(DescDiagnostics* d) { diagnostics_ = d; }
  DescDiagnostics* diagnostics() const { return diagnostics_; }

 private:
  TextReader* reader_;
  DescDiagnostics* diagnostics_ = nullptr;
  Token token_{};
  bool held_ = false;
};

}  // namespace kdx

#endif  // KDX_DESC_TOKEN_READER_H_
