// Recording what a description read found, and placing it in the file.
#include "desc/diagnostics.h"

#include <algorithm>
#include <cstring>

namespace kdx {

void PlaceOfToken(const Token& token, DescPlace* place) {
  *place = DescPlace{};
  place->offset = token.start;
  place->end = token.end();
}

namespace {

void StartNote(DescDiagnostics* d, DescNote* note, DescWhy why, int32_t detail, const Item* item) {
  *note = DescNote{};
  note->why = why;
  note->detail = detail;
  note->segment = d->segment;
  note->item = item;
}

}  // namespace

DescNote* NoteFault(DescDiagnostics* d, DescWhy why, int32_t detail, const Item* item,
                    const Token& token) {
  if (d == nullptr) return nullptr;
  StartNote(d, &d->fault, why, detail, item);
  PlaceOfToken(token, &d->fault.place);
  return &d->fault;
}

DescNote* NoteWarning(DescDiagnostics* d, DescWhy why, const Item* item, const Token& token) {
  if (d == nullptr) return nullptr;
  unsigned i = d->warningCount++;
  if (i >= kMaxDescWarnings) return nullptr;
  DescNote* note = &d->warnings[i];
  StartNote(d, note, why, 0, item);
  PlaceOfToken(token, &note->place);
  return note;
}

void NoteAcsFault(DescDiagnostics* d, int32_t detail, int64_t offset) {
  if (d == nullptr) return;
  DescWhy why = detail == KDX_D_ACS_NO_CODEPAGE ? DescWhy::kNoCodePage : DescWhy::kAcsClause;
  StartNote(d, &d->fault, why, detail, nullptr);
  d->fault.place.offset = offset;
}

void NoteAcsOrigin(DescDiagnostics* d, unsigned index, int64_t offset) {
  if (d == nullptr || index >= KDX_MAX_ACS) return;
  d->acsOrigins[index].place = DescPlace{};
  d->acsOrigins[index].place.offset = offset;
  d->acsOrigins[index].segment = d->segment;
}

void LocatePlaces(TextReader* reader, DescDiagnostics* d) {
  DescPlace* places[1 + kMaxDescWarnings];
  size_t n = 0;
  if (d->fault.why != DescWhy::kNone && d->fault.place.offset >= 0) places[n++] = &d->fault.place;
  unsigned kept = std::min(d->warningCount, kMaxDescWarnings);
  for (unsigned i = 0; i < kept; ++i) places[n++] = &d->warnings[i].place;
  if (n == 0 || !reader->Seek(0)) return;
  std::sort(places, places + n,
                   [](const DescPlace* a, const DescPlace* b) { return a->offset < b->offset; });

  // One pass from the start of the file: each place gets the line and
  // column of its first byte, and its text as written, up to whitespace, a
  // NUL or 49 bytes (none at the end of the input). Places whose text is
  // still being taken lie in [active, next).
  size_t lengths[1 + kMaxDescWarnings] = {};
  bool taking[1 + kMaxDescWarnings] = {};
  size_t next = 0, active = 0;
  uint32_t line = 1, column = 1;
  for (int64_t pos = 0;; ++pos) {
    for (; next < n && places[next]->offset == pos; ++next) {
      places[next]->line = line;
      places[next]->column = column;
      taking[next] = !places[next]->end;
    }
    while (active < next && !taking[active]) ++active;
    if (next == n && active == next) return;
    int c = reader->Peek();
    if (c < 0) return;
    for (size_t i = active; i < next; ++i) {
      if (!taking[i]) continue;
      if (IsDescSpace(c) || c == 0 || lengths[i] == kMaxPlaceText) {
        taking[i] = false;
        continue;
      }
      places[i]->text[lengths[i]++] = static_cast<char>(c);
    }
    reader->Advance();
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
}

}  // namespace kdx
