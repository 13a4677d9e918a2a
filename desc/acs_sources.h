// Reading an ACS source list, the list that the description reader hands
// back (one entry per key: a 0 byte for a key without an alternate
// segment, "C" and the country and code page ids as two little-endian
// 16-bit values, or "F", an ACS file name and its NUL), as the description
// writer needs it: the entry of one key.
#ifndef KDX_DESC_ACS_SOURCES_H_
#define KDX_DESC_ACS_SOURCES_H_

#include <cstdint>

namespace kdx {

struct AcsSource {
  uint8_t kind;        // 0, kAcsFromCountry or kAcsFromFile
  const char* name;    // kAcsFromFile: the file name, 1 to 256 characters
  int16_t countryId;   // kAcsFromCountry
  int16_t codePageId;  // kAcsFromCountry
};

// Finds the entry of key `key` (0-based) in `list`, passing the entries
// before it: one byte for 0, five for "C", and for "F" the kind byte, the
// name and its NUL. Returns 0 with *source filled, or 4031 when the list is
// null, an entry on the way to the key's, or the key's own, has another
// kind byte or a file name longer than 256 characters, or the key's own
// file name is empty or holds whitespace (a name the reader would not read
// back as it stands). No byte beyond the entry that fails is read.
int32_t FindAcsSource(const uint8_t* list, unsigned key, AcsSource* source);

}  // namespace kdx

#endif  // KDX_DESC_ACS_SOURCES_H_
