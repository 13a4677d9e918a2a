// JSON output of kdxutil stat --json.
#include "cli/stat_json.h"

#include <cstdio>
#include <vector>

#include "frame/bytes.h"
#include "kdxut32.h"
#include "report/report.h"
#include "stat/statbuf.h"

namespace kdxutil {

namespace {

// Pairs one flag's mask with the name scripts see. Names come out in table order, so reordering a
// table reorders the JSON.
struct FlagName {
  unsigned bit;
  const char* name;
};

// A bit set in the file but absent from this table gets no name; it still shows in the number
// Flags writes as "value".
const FlagName kFileFlags[] = {
    {KDX_FF_VARIABLE, "variable"},           {KDX_FF_TRUNCATE, "truncate"},
    {KDX_FF_PREALLOCATE, "preallocate"},     {KDX_FF_COMPRESS, "compress"},
    {KDX_FF_KEY_ONLY, "keyOnly"},            {KDX_FF_BALANCED, "balanced"},
    {KDX_FF_THRESHOLD_10, "threshold10"},    {KDX_FF_THRESHOLD_20, "threshold20"},
    {KDX_FF_DUPLICATE_POINTERS, "duplicatePointers"}, {KDX_FF_USE_KEY_NUMBERS, "useKeyNumbers"},
    {KDX_FF_VATS, "vats"},
};

// The last entry has two readings: StatJson takes the bit as "an ACS number is given" when
// KDX_KF_ALTERNATE is set too.
const FlagName kKeyFlags[] = {
    {KDX_KF_DUPLICATES, "duplicates"},     {KDX_KF_MODIFIABLE, "modifiable"},
    {KDX_KF_BINARY, "binary"},             {KDX_KF_NULL_ALL, "nullAll"},
    {KDX_KF_SEGMENTED, "segmented"},       {KDX_KF_ALTERNATE, "alternate"},
    {KDX_KF_DESCENDING, "descending"},     {KDX_KF_REPEAT_DUPLICATES, "repeatDuplicates"},
    {KDX_KF_EXTENDED_TYPE, "extendedType"}, {KDX_KF_NULL_ANY, "nullAny"},
    {KDX_KF_CASE_OR_ACS_NUMBER, "caseOrAcsNumber"},
};

// A JSON string; bytes outside printable ASCII as \u00XX.

template <size_t N>
std::string Flags(unsigned value, const FlagName (&names)[N]) {
  // The raw number goes first, so nothing is lost when a bit has no name. A value of 0 gives
  // {"value": 0, "names": []}.
  std::string out = "{\"value\": " + std::to_string(value) + ", \"names\": [";
  bool first = true;
  for (const FlagName& f : names)
    if (value & f.bit) {
      out += (first ? "" : ", ") + JsonQuoted(f.name);
      first = false;
    }
  return out + "]}";
}

std::string TrimmedTypeName(unsigned code) {
  std::string name = kdx::TypeName(code);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

}  // namespace

std::string JsonQuoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string StatJson(const uint8_t* stat, const std::string& dataFile) {
  using kdx::GetU16;
  using kdx::GetU32;
  using kdx::GetU8;
  std::string j = "{\n  \"file\": " + JsonQuoted(dataFile) + ",\n";
  // The version as the report spells it ("6.00"); none for a layout that
  // is of no file.
  uint8_t version = GetU8(stat, KDX_FS_FILE_VERSION);
  char versionText[16];
  std::string versionJson =
      version == 0xFF ? "null" : JsonQuoted(kdx::VersionText(version, versionText, sizeof versionText));
  j += "  \"recordLength\": " + std::to_string(GetU16(stat, KDX_FS_RECORD_LENGTH)) + ",\n";
  j += "  \"pageSize\": " + std::to_string(GetU16(stat, KDX_FS_PAGE_SIZE)) + ",\n";
  j += "  \"keyCount\": " + std::to_string(GetU8(stat, KDX_FS_KEY_COUNT)) + ",\n";
  j += "  \"fileVersion\": " + versionJson + ",\n";
  j += "  \"recordCount\": " + std::to_string(GetU32(stat, KDX_FS_RECORD_COUNT)) + ",\n";
  j += "  \"fileFlags\": " + Flags(GetU16(stat, KDX_FS_FILE_FLAGS), kFileFlags) + ",\n";
  j += "  \"duplicatePointers\": " + std::to_string(GetU8(stat, KDX_FS_DUPLICATE_POINTERS)) + ",\n";
  j += "  \"preallocation\": " + std::to_string(GetU16(stat, KDX_FS_PREALLOCATION)) + ",\n";

  kdx::SegmentWalk walk = kdx::WalkFileSegments(stat);
  // The highest ACS number a key segment refers to; -1 while there is none.
  int lastAcs = -1;
  j += "  \"keys\": [";
  unsigned segment = 0;
  // The inner loop advances `segment`, one key at a time. With three segments of which only the
  // first has KDX_KF_SEGMENTED, key 0 takes segments 0 and 1, and key 1 takes segment 2.
  for (unsigned key = 0; segment < walk.segments; ++key) {
    j += std::string(key == 0 ? "" : ",") + "\n    {\"key\": " + std::to_string(key) +
         ", \"segments\": [";
    uint16_t flags;
    bool firstSegment = true;
    // A key runs on while its segments carry KDX_KF_SEGMENTED. The bound on walk.segments also
    // ends it when the last segment still has that flag, so no segment past the walk is read.
    do {
      const uint8_t* seg = stat + kdx::SegmentOffsetFile(segment++);
      flags = GetU16(seg, KDX_SS_KEY_FLAGS);
      int acs = -1;
      // Without an explicit number, an alternate sequence means ACS 0; without KDX_KF_ALTERNATE,
      // "acs" is null.
      if (flags & KDX_KF_ALTERNATE)
        acs = (flags & KDX_KF_CASE_OR_ACS_NUMBER) ? GetU8(seg, KDX_SS_ACS_NUMBER) : 0;
      if (acs > lastAcs) lastAcs = acs;
      j += std::string(firstSegment ? "" : ",") + "\n      {\"position\": " +
           std::to_string(GetU16(seg, KDX_SS_POSITION)) +
           ", \"length\": " + std::to_string(GetU16(seg, KDX_SS_LENGTH)) +
           ", \"type\": " + JsonQuoted(TrimmedTypeName(kdx::EffectiveType(seg))) +
           ", \"flags\": " + Flags(flags, kKeyFlags) +
           ", \"uniqueCount\": " + std::to_string(GetU32(seg, KDX_SS_UNIQUE_COUNT)) +
           ", \"nullValue\": " + std::to_string(GetU8(seg, KDX_SS_NULL_VALUE)) +
           ", \"keyNumber\": " + std::to_string(GetU8(seg, KDX_SS_KEY_NUMBER)) +
           ", \"acs\": " + (acs < 0 ? std::string("null") : std::to_string(acs)) + "}";
      firstSegment = false;
    } while ((flags & KDX_KF_SEGMENTED) && segment < walk.segments);
    j += "]}";
  }
  j += walk.segments > 0 ? "\n  ],\n" : "],\n";

  j += "  \"acs\": [";
  // Lists each number from 0 up to the highest one used, including those no key refers to.
  for (int i = 0; i <= lastAcs && i < KDX_MAX_ACS; ++i) {
    // The definitions start at an offset that depends on the segment count, and lie KDX_ACS_SIZE
    // apart.
    size_t offset = kdx::AcsOffsetFile(walk.segments) + KDX_ACS_SIZE * static_cast<size_t>(i);
    // A definition that would not fit whole in the statistics buffer ends the list, which may then
    // stop short of lastAcs.
    if (offset + KDX_ACS_SIZE > KDX_STAT_BUFFER_SIZE) break;
    const uint8_t* d = stat + offset;
    j += std::string(i == 0 ? "" : ",") + "\n    {\"number\": " + std::to_string(i) + ", ";
    if (d[KDX_ACS_KIND] == KDX_ACS_KIND_TABLE) {
      // The name is a fixed field of 8 bytes that may lack a terminator, so the length is given
      // and the padding is cut afterwards.
      std::string name(reinterpret_cast<const char*>(d + KDX_ACS_NAME), 8);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
      j += "\"kind\": \"table\", \"name\": " + JsonQuoted(name) + "}";
    } else if (d[KDX_ACS_KIND] == KDX_ACS_KIND_INTERNATIONAL) {
      j += "\"kind\": \"international\", \"countryId\": " +
           std::to_string(kdx::GetI16(d, KDX_ACS_COUNTRY_ID)) +
           ", \"codePageId\": " + std::to_string(kdx::GetI16(d, KDX_ACS_CODE_PAGE_ID)) +
           "}";
    } else {
      j += "\"kind\": \"unknown\", \"code\": " + std::to_string(d[KDX_ACS_KIND]) + "}";
    }
  }
  j += lastAcs >= 0 ? "\n  ]\n}\n" : "]\n}\n";
  return j;
}

}  // namespace kdxutil
