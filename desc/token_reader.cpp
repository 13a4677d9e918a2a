// Reading whitespace-delimited tokens from a description file.
#include "desc/token_reader.h"

namespace kdx {

namespace {
// Cuts the file into lowercased tokens and can return to the start of a held one.
constexpr int kCtrlZ = 26;
}

void ReadToken(TextReader* reader, Token* token) {
  reader->SkipSpace();
  token->start = reader->Position();
  size_t n = 0;
  bool cut = false;  // a NUL ended the text
  int c;
  // The limit counts bytes taken, not stored, so those dropped after a NUL use it up too.
  for (size_t taken = 0; taken < kMaxToken && (c = reader->Peek()) >= 0 && !IsDescSpace(c);
       ++taken) {
    reader->Advance();
    if (c == 0) cut = true;
    if (!cut) token->text[n++] = AsciiLower(static_cast<char>(c));
  }
  token->text[n] = '\0';
  reader->SkipSpace();
  if (n > 0 && token->text[0] == kCtrlZ) token->text[0] = '\0';
}

bool TokenCursor::PutBack() {
  if (!held_) return true;
  held_ = false;
  return reader_->Seek(token_.start);
}

}  // namespace kdx
