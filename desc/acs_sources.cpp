// Walking an ACS source list to the entry of one key.
#include "desc/acs_sources.h"

#include <cstddef>

#include "desc/acs_list.h"
#include "desc/text_reader.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdx {

namespace {

// Reads the entry at `p`; returns its size, or 0 when it is not an entry
// of a known kind or its name does not end within 256 characters.
size_t ReadEntry(const uint8_t* p, AcsSource* source) {
  *source = AcsSource{p[0], nullptr, 0, 0};
  switch (p[0]) {
    case 0:
      return 1;
    case kAcsFromCountry:
      source->countryId = GetI16(p, 1);
      source->codePageId = GetI16(p, 3);
      return 5;
    case kAcsFromFile: {
      const char* name = reinterpret_cast<const char*>(p + 1);
      size_t n = 0;
      while (n <= kMaxAcsName && name[n] != '\0') ++n;
      if (n > kMaxAcsName) return 0;
      source->name = name;
      return n + 2;
    }
    default:
      return 0;
  }
}

// A name that reads back as it stands: not empty, no whitespace.
bool Writable(const char* name) {
  if (name[0] == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c)
    if (IsDescSpace(static_cast<unsigned char>(*c))) return false;
  return true;
}

}  // namespace

int32_t FindAcsSource(const uint8_t* list, unsigned key, AcsSource* source) {
  if (list == nullptr) return KDX_D_ACS_SOURCE_KIND;
  const uint8_t* p = list;
  for (unsigned k = 0;; ++k) {
    size_t size = ReadEntry(p, source);
    if (size == 0) return KDX_D_ACS_SOURCE_KIND;
    if (k == key)
      return source->kind != kAcsFromFile || Writable(source->name) ? 0 : KDX_D_ACS_SOURCE_KIND;
    p += size;
  }
}

}  // namespace kdx
