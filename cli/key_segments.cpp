// Parsing the inline key form of kdxutil index.
#include "cli/key_segments.h"

#include <cstring>

#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

// Turns the text of a key into binary segment specs: ParseKeySegments splits it at commas, each
// segment at colons, checks the fields and writes one spec per segment into a zeroed buffer. The
// first bad segment ends the parse with a message that gives its number, counted from 1, and its
// text.
struct TypeName {
  const char* name;
  uint8_t code;
};

const TypeName kTypes[] = {
    {"string", KDX_TYPE_STRING},   {"integer", KDX_TYPE_INTEGER}, {"float", KDX_TYPE_FLOAT},
    {"date", KDX_TYPE_DATE},       {"time", KDX_TYPE_TIME},       {"decimal", KDX_TYPE_DECIMAL},
    {"money", KDX_TYPE_MONEY},     {"logical", KDX_TYPE_LOGICAL}, {"numeric", KDX_TYPE_NUMERIC},
    {"bfloat", KDX_TYPE_BFLOAT},   {"lstring", KDX_TYPE_LSTRING}, {"zstring", KDX_TYPE_ZSTRING},
    {"unsigned", KDX_TYPE_UNSIGNED}, {"autoinc", KDX_TYPE_AUTOINC}, {"sts", KDX_TYPE_STS},
    {"nsa", KDX_TYPE_NSA},
};

// Only `a` is folded to lower case, so `b` must already be lower case, as the names in kTypes are.
bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// A number of 1 to 65535: digits only.
bool ParseNumber(const std::string& s, uint16_t* value) {
  // Five characters at most keep v below 100000, so it cannot overflow; leading zeros count, and
  // "000001" is refused.
  if (s.empty() || s.size() > 5) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v == 0 || v > 0xFFFF) return false;
  *value = static_cast<uint16_t>(v);
  return true;
}

std::vector<std::string> Split(const std::string& s, char separator) {
  // Starting with one empty part means that empty text gives one part and "1:4," gives two, the
  // second empty. ParseKeySegments then refuses the empty segment for having too few fields.
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

}  // namespace

bool ParseKeySegments(const char* text, bool unique, std::vector<uint8_t>* key,
                      std::string* problem) {
  std::vector<std::string> segments = Split(text, ',');
  if (segments.size() > KDX_MAX_SEGMENTS) {
    *problem = "a key has at most " + std::to_string(KDX_MAX_SEGMENTS) + " segments";
    return false;
  }
  // The zeros stand for every spec field not written below. After a later failure the buffer may
  // already hold the earlier segments.
  key->assign(KDX_STAT_BUFFER_SIZE, 0);
  for (size_t i = 0; i < segments.size(); ++i) {
    std::vector<std::string> fields = Split(segments[i], ':');
    uint16_t position = 0, length = 0;
    std::string where = "segment " + std::to_string(i + 1) + " (" + segments[i] + ")";
    if (fields.size() < 2 || fields.size() > 3 || !ParseNumber(fields[0], &position) ||
        !ParseNumber(fields[1], &length)) {
      *problem = where + ": expected POS:LEN[:TYPE], position and length from 1";
      return false;
    }
    uint8_t type = KDX_TYPE_STRING;
    // "1:4:" also has three fields; its empty type matches no name and is refused rather than
    // taken as string.
    if (fields.size() == 3) {
      const TypeName* found = nullptr;
      for (const TypeName& t : kTypes)
        if (SameName(fields[2], t.name)) found = &t;
      if (found == nullptr) {
        *problem = where + ": unknown type " + fields[2];
        return false;
      }
      type = found->code;
    }
    uint16_t flags = KDX_KF_EXTENDED_TYPE;
    if (!unique) flags |= KDX_KF_DUPLICATES;
    // Every segment but the last carries the flag, which is how a reader such as KeyToFileLayout
    // finds the key's end. In "1:4,9:2:integer" the segment at 1 has it and the one at 9 does not.
    if (i + 1 < segments.size()) flags |= KDX_KF_SEGMENTED;
    uint8_t* seg = key->data() + KDX_SEGMENT_SPEC_SIZE * i;
    kdx::PutU16(seg, KDX_SS_POSITION, position);
    kdx::PutU16(seg, KDX_SS_LENGTH, length);
    kdx::PutU16(seg, KDX_SS_KEY_FLAGS, flags);
    kdx::PutU8(seg, KDX_SS_EXTENDED_TYPE, type);
  }
  return true;
}

}  // namespace kdxutil
