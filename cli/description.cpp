// Description reading and the lines that say what the reader found, for
// kdxutil.
#include "cli/description.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "cli/console.h"
#include "cli/messages.h"
#include "cli/nearest_word.h"
#include "desc/diagnostics.h"
#include "desc/item_table.h"
#include "desc/keywords.h"
#include "kdxut32.h"
#include "stat/statbuf.h"

namespace kdxutil {

namespace {

using kdx::DescNote;
using kdx::DescPlace;
using kdx::DescWhy;
using kdx::Item;

// errorSegment before the call: a value the reader never stores.
constexpr int16_t kNotReached = -3;

std::string Lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The keyword of an item: the text of its format before the "=".
std::string KeywordOf(const Item& item) {
  // The format must contain "=": strchr gives null without one, and the subtraction would have no
  // meaning.
  return std::string(item.format, std::strchr(item.format, '=') - item.format);
}

std::string Quoted(const DescPlace& place) {
  return place.end ? "the end of the description" : "\"" + std::string(place.text) + "\"";
}

// '; did you mean "position="?' for the keyword of `text` (a token as
// written) when a keyword is one or two edits away from it: the nearest,
// and of those equally near the shortest, then the first in alphabetical
// order.
std::string DidYouMean(const std::string& text) {
  std::vector<std::string> keywords;
  for (unsigned i = 0; i < kdx::KeywordCount(); ++i) {
    kdx::Keyword k = kdx::KeywordAt(i);
    keywords.emplace_back(k.text, k.length);
  }
  // find gives npos when the text has no "=", and substr then takes all of it. For "postion=9" the
  // word looked up is "postion", one edit from "position"; an empty answer means that no
  // suggestion is added.
  std::string best = NearestWord(Lowered(text.substr(0, text.find('='))), keywords, 2);
  return best.empty() ? "" : "; did you mean \"" + best + "=\"?";
}

// "record=, variable=, ..., huge= (or vats=), ...": a group's fixed order.
template <size_t N>
std::string OrderOf(const kdx::items::ItemPlace (&group)[N]) {
  std::string order;
  for (const kdx::items::ItemPlace& p : group) {
    if (!order.empty()) order += ", ";
    order += KeywordOf(*p.item) + "=";
    if (p.alias != nullptr) order += " (or " + KeywordOf(*p.alias) + "=)";
  }
  return order;
}

// Items are compared by address, so `item` must point at the table's own Item; a copy with the
// same format would not be found.
bool InFileGroup(const Item* item) {
  for (const kdx::items::ItemPlace& p : kdx::items::kFileGroup)
    if (p.item == item || p.alias == item) return true;
  return false;
}

// The fixed order to show when `note`'s token stands where its item must:
// the file settings' when either belongs to them.
std::string OrderFor(const DescNote& note) {
  // Either side is enough: when "position=" is wanted but the token is "page=4096", the token's
  // group selects the file order, since that is where the misplaced item belongs.
  if (InFileGroup(note.item) || note.tokenGroup == kdx::KeywordGroup::kFile)
    return "the file settings stand in a fixed order: " + OrderOf(kdx::items::kFileGroup);
  return "the items of a segment stand in a fixed order: " + OrderOf(kdx::items::kSegmentGroup);
}

std::string TypeNames() {
  std::string names;
  for (unsigned code = 0; code < kdx::kTypeNameCount; ++code) {
    std::string n = kdx::TypeName(code);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    if (n == "??") continue;
    names += (names.empty() ? "" : ", ") + n;
  }
  return names;
}

// What a description ends after, for the text the reader does not read.
std::string EndedAfter(const kdx::DescDiagnostics& found) {
  // The layout is tested before the key count, because a one-key description has no key= setting
  // to quote. With keys 3 the last line gives "its last key (key=3)".
  if (found.layout == KDX_LAYOUT_KEY) return "the key's last segment (segment=n)";
  if (found.keys == 0) return "its file settings (key=0)";
  if (found.keys == 1) return "its one key (key=1)";
  return "its last key (key=" + std::to_string(found.keys) + ")";
}

// Two lowercase hexadecimal digits, as the report shows a null value.
std::string HexByte(unsigned byte) {
  // Both digits are masked, so bits above the low eight are dropped: 0x12F gives "2f".
  const char digits[] = "0123456789abcdef";
  return {digits[(byte >> 4) & 15], digits[byte & 15]};
}

std::string CurrentFolder() {
  // The error_code overload reports a failure without throwing; the path is then empty and the
  // message shows no folder.
  std::error_code ec;
  return std::filesystem::current_path(ec).string();
}

// The words of a note: what stands at its place and what was wanted.
std::string NoteText(const DescNote& note, const kdx::DescDiagnostics& found) {
  // q and k are made once for all the cases below; k stays empty for a note with no item, so a
  // reason whose words print k needs a note that has one.
  const std::string q = Quoted(note.place);
  const std::string k = note.item != nullptr ? KeywordOf(*note.item) : "";
  // There is no default: kNone and a value outside the list leave the switch and reach the empty
  // string at the end.
  switch (note.why) {
    case DescWhy::kNone: break;
    case DescWhy::kEndsWhereRequired: return "the description ends where \"" + k + "=\" must stand";
    case DescWhy::kNoValue: return q + ": " + k + "= has no readable value";
    case DescWhy::kOutOfOrder: return q + ": expected \"" + k + "=\" here; " + OrderFor(note);
    case DescWhy::kUnknownInstead:
      return q + ": unknown keyword, expected \"" + k + "=\" here" + DidYouMean(note.place.text);
    case DescWhy::kExpected: return q + ": expected \"" + k + "=\" here";
    case DescWhy::kNullValueMissing:
      return q +
             ": a null key needs \"value=\" (the null byte, in hexadecimal) before \"segment=\"";
    // A segment can be expected for two reasons. `continued` is looked at first: there segment=y
    // promised one more. Otherwise the key count did, so keys 3 with keysDone 1 gives "key=3, but
    // only 1 key is described".
    case DescWhy::kEndAtSegmentStart:
      if (note.continued)
        return "the description ends where this segment should begin (the segment before ends "
               "with segment=y: another segment of the same key follows)";
      return "the description ends where this segment should begin (key=" +
             std::to_string(note.keys) + ", but only " + std::to_string(note.keysDone) +
             (note.keysDone == 1 ? " key is" : " keys are") + " described)";
    case DescWhy::kEndInSegment:
      return "the description ends inside the segment: expected \"segment=\"";
    case DescWhy::kNoEquals: return q + ": an item has no \"=\"";
    case DescWhy::kUnknownKeyword: return q + ": unknown keyword" + DidYouMean(note.place.text);
    // This case and kLowEightBits read note.item without a null test, so notes with these reasons
    // must carry their item.
    case DescWhy::kNumberRange:
      return q + ": " + k + "= takes a number from 0 to " +
             (note.item->kind == kdx::ValueKind::kHex ? "FFFF" : "65535");
    case DescWhy::kYesNo: return q + ": " + k + "= takes yes or no (a word starting with y or n)";
    case DescWhy::kThreshold: return q + ": fthreshold= takes 5, 10, 20 or 30";
    case DescWhy::kHugeAndVats: return q + ": give \"huge=\" or \"vats=\", not both";
    case DescWhy::kUnknownType: return q + ": unknown type name; the types are " + TypeNames();
    case DescWhy::kNullKeyConflict:
      return q + ": \"nullkey=\" cannot stand with \"manual=\" or \"null=\" in one segment";
    case DescWhy::kNullKeyValue: return q + ": nullkey= takes allsegs, anyseg or no";
    case DescWhy::kNoCodePage: return q + ": a country ID needs \"codepageid=\" after it";
    case DescWhy::kAcsClause: {
      const char* text = DetailText(note.detail);
      return q + ": " + (text != nullptr ? text : "invalid ACS clause");
    }
    case DescWhy::kAcsFile:
      return q + ": cannot open or read the ACS file " + found.acsFileName + " in " +
             CurrentFolder() +
             " (an ACS file is looked for by its uppercased name in the current directory, and "
             "must hold 265 bytes)";
    case DescWhy::kTextAfterNumber:
      return q + ": the text after the number is ignored (read as " + k + "=" + note.value + ")";
    case DescWhy::kTypeByPrefix:
      return q + ": read as type " + kdx::TypeName(note.number) + "by its first three letters only";
    case DescWhy::kNotRead:
      return q + ": the text from here on is not read (the description ended after " +
             EndedAfter(found) + ")";
    // The decimal form prints note.number as it stands, so the number must arrive already cut to
    // one byte: 300 is kept as 44. The hexadecimal form is masked by HexByte.
    case DescWhy::kLowEightBits: {
      bool hex = note.item->kind == kdx::ValueKind::kHex;
      return q + ": " + k + "= holds one byte (0 to " + (hex ? "ff" : "255") +
             "): only the number's low eight bits are kept (read as " + k + "=" +
             (hex ? HexByte(note.number) : std::to_string(note.number)) + ")";
    }
  }
  return "";
}

// "FILE:LINE:COL: segment N: ", without the line and column when the note
// could not be placed.
std::string Where(const std::string& file, const DescNote& note) {
  std::string w = file;
  if (note.place.line > 0)
    w += ":" + std::to_string(note.place.line) + ":" + std::to_string(note.place.column);
  w += ": ";
  if (note.segment > 0) w += "segment " + std::to_string(note.segment) + ": ";
  return w;
}

}  // namespace

std::string DescriptionError(const std::string& file, uint16_t result, int32_t detail,
                             int16_t errorSegment) {
  std::string line = file + ": ";
  // ReadDescription starts errorSegment at kNotReached (-3), which fits none of these branches, so
  // a read that stopped before storing a segment names no place.
  if (errorSegment == -1)
    line += "leading comment: ";
  else if (errorSegment == 0)
    line += "file settings: ";
  else if (errorSegment >= 1 && errorSegment <= KDX_MAX_SEGMENTS)
    line += "segment " + std::to_string(errorSegment) + ": ";
  // ResultText is the fallback for a detail without words. Both numbers are appended either way,
  // so the line can be looked up by code.
  const char* text = DetailText(detail);
  line += text != nullptr ? text : ResultText(result);
  return line + " (" + std::to_string(result) + "/" + std::to_string(detail) + ")";
}

std::string LocatedDescriptionError(const std::string& file, const kdx::DescDiagnostics& found,
                                    uint16_t result, int32_t detail, int16_t errorSegment) {
  // The note is used only if it is about this very failure: its detail must equal the returned one
  // and it must have a line. Any mismatch falls back to the line without a position, rather than
  // pointing at the wrong item.
  const DescNote& fault = found.fault;
  if (fault.why == DescWhy::kNone || fault.detail != detail || fault.place.line == 0)
    return DescriptionError(file, result, detail, errorSegment);
  return Where(file, fault) + NoteText(fault, found) + " (" + std::to_string(result) + "/" +
         std::to_string(detail) + ")";
}

std::vector<std::string> DescriptionWarnings(const std::string& file,
                                             const kdx::DescDiagnostics& found) {
  std::vector<std::string> lines;
  // Capped at kMaxDescWarnings, so that the loop stays within the stored notes when more were
  // counted.
  unsigned kept = std::min(found.warningCount, kdx::kMaxDescWarnings);
  for (unsigned i = 0; i < kept; ++i)
    lines.push_back(Where(file, found.warnings[i]) + "warning: " +
                    NoteText(found.warnings[i], found));
  return lines;
}

bool ReadDescription(const char* command, const char* file, std::vector<uint8_t>* stat,
                     uint16_t layoutType, std::string* comment, std::vector<uint8_t>* acsSources,
                     std::vector<std::string>* warnings) {
  stat->assign(KDX_STAT_BUFFER_SIZE, 0);
  // An unwanted comment gives an empty vector, and a null pointer goes to the reader in its place.
  std::vector<char> text(comment != nullptr ? KDX_COMMENT_BUFFER_SIZE : 0, 0);
  if (acsSources != nullptr) acsSources->assign(KDX_ACS_SOURCES_SIZE, 0);
  auto found = std::make_unique<kdx::DescDiagnostics>();
  int16_t errorSegment = kNotReached;
  int32_t status = 0;
  uint16_t result = kdx::DescToStatDiagnosed(
      stat->data(), comment != nullptr ? text.data() : nullptr,
      acsSources != nullptr ? acsSources->data() : nullptr, file, layoutType, &errorSegment,
      &status, found.get());
  // The comment is copied before the result is looked at, so the caller's string is set after a
  // failure too. The zero-filled buffer yields an empty string when nothing was stored.
  if (comment != nullptr) *comment = text.data();
  if (result == KDX_OK) {
    // Warnings are delivered on success only; after a failure the caller's vector keeps what it
    // held.
    if (warnings != nullptr) *warnings = DescriptionWarnings(file, *found);
    return true;
  }
  Problem(command, "", LocatedDescriptionError(file, *found, result, status, errorSegment));
  return false;
}

}  // namespace kdxutil
