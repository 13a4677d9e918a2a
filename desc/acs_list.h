// The ACS list of one description read: the distinct ACS clauses
// in order of first appearance (at most 119), with the name storage each
// entry owns, and what is built from it: the ACS definitions of the
// statistics buffer and the ACS source list handed back to the caller.
#ifndef KDX_DESC_ACS_LIST_H_
#define KDX_DESC_ACS_LIST_H_

#include <cstddef>
#include <cstdint>

#include "desc/acs_clause.h"
#include "kdxut32.h"

namespace kdx {

constexpr uint8_t kAcsFromFile = 'F';
constexpr uint8_t kAcsFromCountry = 'C';
constexpr uint8_t kAcsFreeSlot = 0xFF;
constexpr size_t kAcsNameStorage = kMaxAcsName + 1;
// Longest source list entry: "F", a 256-character name and its NUL.
constexpr size_t kMaxAcsSourceEntry = kMaxAcsName + 2;
static_assert(KDX_MAX_KEYS * kMaxAcsSourceEntry == KDX_ACS_SOURCES_SIZE, "source list room");

class AcsList {
 public:
  AcsList();
  ~AcsList() { Release(); }
  AcsList(const AcsList&) = delete;
  AcsList& operator=(const AcsList&) = delete;

  // Name storage for the next entry (tracked; kept for the next attempt
  // when that one gives no entry). Null when memory or room runs out;
  // *detail is then 4034, or 4039 when the list is full.
  char* NextName(int32_t* detail);
  // Adds the ACS clause just read into NextName's storage, or folds it
  // into an equal earlier entry (a file name equal to an earlier one, or
  // the same country and code page ids). Returns the entry's number.
  uint8_t Add(const AcsClause& clause);

  unsigned count() const { return count_; }
  uint8_t kind(unsigned i) const { return entries_[i].kind; }
  // Entry i's file name ("" for country ids).
  const char* name(unsigned i) const {
    return entries_[i].kind == kAcsFromFile && entries_[i].name != nullptr ? entries_[i].name : "";
  }

  // Writes the 265-byte definition of entry i at `out`: for a file name the
  // first 265 bytes of the file; for country ids kind 0xAD with both ids,
  // leaving bytes 5-264 alone. Returns 0 or 4050 (file cannot be opened,
  // read for 265 bytes, or closed).
  int32_t WriteDefinition(unsigned i, uint8_t* out) const;
  // Writes the source list entry of entry i at `out`; returns its size, or
  // 0 for an entry of unknown kind.
  size_t WriteSource(unsigned i, uint8_t* out) const;

  // Frees every entry's name storage.
  void Release();

 private:
  struct Entry {
    uint8_t kind;
    char* name;
    int16_t countryId;
    int16_t codePageId;
  };
  void DropNextName();

  Entry entries_[KDX_MAX_ACS];
  unsigned count_ = 0;
};

}  // namespace kdx

#endif  // KDX_DESC_ACS_LIST_H_
