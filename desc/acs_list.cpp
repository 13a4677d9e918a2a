// The ACS list of a description read.
#include "desc/acs_list.h"

#include <cstring>

#include "frame/bytes.h"
#include "frame/platform.h"
#include "frame/tracker.h"

namespace kdx {

AcsList::AcsList() {
  for (Entry& e : entries_) e = Entry{kAcsFreeSlot, nullptr, 0, 0};
}

// Repeated calls without an Add return the same storage, because count_ moves only when Add keeps
// an entry.
char* AcsList::NextName(int32_t* detail) {
  if (count_ == KDX_MAX_ACS) {
    *detail = KDX_D_INTERNAL;  // more entries than alternate segments: cannot arise
    return nullptr;
  }
  Entry& e = entries_[count_];
  if (e.name == nullptr) e.name = static_cast<char*>(TrackedAlloc(kAcsNameStorage));
  if (e.name == nullptr) *detail = KDX_D_NO_MEMORY;
  return e.name;
}

void AcsList::DropNextName() {
  Entry& e = entries_[count_];
  TrackedFree(e.name);
  e.name = nullptr;
}

// Needs a successful NextName first: that call proves slot count_ exists and gives it the name
// storage that a file clause is compared through.
uint8_t AcsList::Add(const AcsClause& clause) {
  Entry& next = entries_[count_];
  for (unsigned i = 0; i < count_; ++i) {
    const Entry& e = entries_[i];
    // Kind is tested before strcmp, since a country entry's storage may hold leftover text. Names
    // arrive uppercased, so "a.acs" and "A.ACS" share one entry.
    bool same = clause.kind == AcsClauseKind::kFile
                    ? e.kind == kAcsFromFile && std::strcmp(e.name, next.name) == 0
                    : e.kind == kAcsFromCountry && e.countryId == clause.countryId &&
                          e.codePageId == clause.codePageId;
    if (same) {
      DropNextName();
      return static_cast<uint8_t>(i);
    }
  }
  next.kind = clause.kind == AcsClauseKind::kFile ? kAcsFromFile : kAcsFromCountry;
  next.countryId = clause.countryId;
  next.codePageId = clause.codePageId;
  // The number is the index before the increment, so the first entry is 0.
  return static_cast<uint8_t>(count_++);
}

int32_t AcsList::WriteDefinition(unsigned i, uint8_t* out) const {
  const Entry& e = entries_[i];
  if (e.kind == kAcsFromCountry) {
    PutU8(out, KDX_ACS_KIND, KDX_ACS_KIND_INTERNATIONAL);
    PutU16(out, KDX_ACS_COUNTRY_ID, static_cast<uint16_t>(e.countryId));
    PutU16(out, KDX_ACS_CODE_PAGE_ID, static_cast<uint16_t>(e.codePageId));
    return 0;
  }
  FileHandle f = FileOpen(e.name, FileMode::kRead);
  if (f == kNoFile) return KDX_D_ACS_FILE;
  // Reading into a local buffer leaves `out` untouched when the file is short or fails to close.
  uint8_t definition[KDX_ACS_SIZE];
  size_t got = 0;
  bool read = FileRead(f, definition, sizeof definition, &got) && got == sizeof definition;
  bool closed = FileClose(f);
  if (!read || !closed) return KDX_D_ACS_FILE;
  std::memcpy(out, definition, sizeof definition);
  return 0;
}

size_t AcsList::WriteSource(unsigned i, uint8_t* out) const {
  const Entry& e = entries_[i];
  if (e.kind == kAcsFromFile) {
    size_t n = std::strlen(e.name);
    out[0] = kAcsFromFile;
    // Copying n + 1 bytes includes the NUL: "AB.ACS" gives 1 + 6 + 1 = 8 bytes.
    std::memcpy(out + 1, e.name, n + 1);
    return n + 2;
  }
  if (e.kind == kAcsFromCountry) {
    out[0] = kAcsFromCountry;
    PutU16(out, 1, static_cast<uint16_t>(e.countryId));
    PutU16(out, 3, static_cast<uint16_t>(e.codePageId));
    return 5;
  }
  return 0;
}

void AcsList::Release() {
  // Walks every slot, not just the first count_, because the next slot may hold storage no entry
  // took. Nulling the pointers makes the destructor's second call harmless.
  for (Entry& e : entries_) {
    if (e.name != nullptr) TrackedFree(e.name);
    e.name = nullptr;
  }
}

}  // namespace kdx
