// The description walk behind kdxutil's description messages and
// describe's warnings.
#include "cli/description_walk.h"

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <cstdio>

#include "cli/io_seam.h"
#include "desc/item_table.h"
#include "desc/keywords.h"
#include "kdxut32.h"
#include "stat/statbuf.h"

namespace kdxutil {

namespace {

using kdx::Item;
using kdx::ValueKind;

// A longer run of characters is cut here and its rest becomes further tokens marked glued: 60
// characters make one token of 49 and one of 11.
constexpr size_t kMaxToken = 49;
constexpr size_t kCommentWindow = 5119;

bool IsSpace(int c) { return c == ' ' || (c >= 9 && c <= 13); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string Lowered(std::string s) {
  for (char& c : s) c = Lower(c);
  return s;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

// The keyword of an item's format: the text before its "=".
std::string KeywordOf(const Item& item) {
  std::string f = item.format;
  return f.substr(0, f.find('='));
}

// Cuts the file into tokens as the reader does, after the leading comment.
bool Tokenize(const std::string& path, std::vector<DescToken>* tokens) {
  std::FILE* f = SeamOpen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // The reader stops after 119 segments: what lies beyond a few MiB is
  // never read by it, and is not needed here either.
  constexpr size_t kMostRead = 4u << 20;
  std::string text;
  char buf[4096];
  bool failed = false;
  for (size_t n; text.size() < kMostRead && (n = SeamRead(buf, sizeof buf, f, &failed)) > 0;)
    text.append(buf, n);
  std::fclose(f);
  if (failed) return false;

  size_t i = 0;
  unsigned line = 1, column = 1;
  // The cursor i moves only through this function, which keeps line and column in step with it;
  // moving i directly would put later messages at the wrong place.
  auto advance = [&](size_t to) {
    for (; i < to && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
  };
  size_t first = 0;
  while (first < text.size() && IsSpace(static_cast<unsigned char>(text[first]))) ++first;
  if (text.compare(first, 2, "/*") == 0) {
    size_t close = text.find("*/", first + 2);
    if (close == std::string::npos || close > first + 2 + kCommentWindow) return false;
    advance(close + 2);
  }
  bool spaced = true;
  for (;;) {
    size_t start = i;
    while (i < text.size() && IsSpace(static_cast<unsigned char>(text[i]))) advance(i + 1);
    if (i > start) spaced = true;
    DescToken t;
    t.line = line;
    t.column = column;
    t.glued = !spaced;
    // Byte 26 (Ctrl-Z) ends the text like the end of the file. The end token is added on every
    // successful return, so such a list is never empty, which Cur() relies on.
    if (i >= text.size() || text[i] == 26) {
      t.end = true;
      tokens->push_back(t);
      return true;
    }
    size_t end = i;
    while (end < text.size() && end - i < kMaxToken && !IsSpace(static_cast<unsigned char>(text[end])))
      ++end;
    t.text = text.substr(i, end - i);
    advance(end);
    tokens->push_back(t);
    spaced = false;
  }
}

// Levenshtein distance kept in a single row: after round i, row[j] is the cost of turning the
// first i characters of a into the first j of b. "postion" to "position" costs 1, two swapped
// neighbouring letters cost 2.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Sorted by length, shortest first. DidYouMean keeps the first of equally near words, so this
// order settles ties: "dats" is one edit from both "data" and "vats" and gives "data".
const char* const kKeywords[] = {
    "key",        "data",       "huge",       "name",       "null",       "page",
    "type",       "vats",       "value",      "record",     "dupkey",     "keynum",
    "length",     "manual",     "replace",    "balance",    "segment",    "nullkey",
    "variable",   "truncate",   "compress",   "position",   "alternate",  "usekeynum",
    "repeatdup",  "countryid",  "allocation", "codepageid", "fthreshold", "duplicates",
    "modifiable", "descending", "caseinsensitive"};

// '; did you mean "position="?' for a keyword one or two edits away.
std::string DidYouMean(const std::string& keyword) {
  std::string best;
  size_t bestDistance = 3;
  for (const char* k : kKeywords) {
    size_t d = EditDistance(keyword, k);
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best.empty() ? "" : "; did you mean \"" + best + "=\"?";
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

// This text and the next must follow the order of the calls in FileGroup and Segment. Required
// also compares the address to tell which group it is in, so callers pass the arrays themselves,
// not copies.
const char kFileOrder[] =
    "the file settings stand in a fixed order: record=, variable=, dupkey=, truncate=, "
    "compress=, key=, page=, allocation=, replace=, data=, fthreshold=, huge= (or vats=), "
    "balance=, usekeynum=";
const char kSegmentOrder[] =
    "the items of a segment stand in a fixed order: keynum=, position=, length=, duplicates=, "
    "modifiable=, type=, descending=, alternate=, caseinsensitive=, repeatdup=, manual=, null=, "
    "nullkey=, value=, segment=";

// Walks the token list once with the cursor i_. Run reads the file settings, then the segments key
// by key, with Required and Optional testing one item each against the current token. Fail records
// the fault and sets stopped_, which ends the walk; Warn only adds a note and reading goes on. An
// object serves for one Run, since its state is not reset, and the token list must outlive it.
class Walker {
 public:
  Walker(const std::vector<DescToken>& tokens, DescWalk* out) : t_(tokens), out_(out) {}

  void Run(uint16_t layout) {
    unsigned keys = 1;
    if (layout == KDX_LAYOUT_FILE && !FileGroup(&keys)) return;
    after_ = layout == KDX_LAYOUT_KEY ? "the key's last segment (segment=n)"
             : keys == 1              ? "its one key (key=1)"
                                      : "its last key (key=" + std::to_string(keys) + ")";
    if (keys == 0) after_ = "its file settings (key=0)";
    // Input that ends while a file setting is being looked for is complete as it stands, and key=0
    // promises no segments; neither goes on to the segment loop.
    if (ended_ || keys == 0) return Finish();
    bool pending = false;
    keys_ = keys;
    for (unsigned key = 0; key < keys && segment_ < KDX_MAX_SEGMENTS; ++key) {
      key_ = key;
      bool segmented = true;
      while (segmented && segment_ < KDX_MAX_SEGMENTS) {
        // Counted up across all keys before the segment is read, so that its notes carry its
        // number, from 1.
        ++segment_;
        bool alternate = false;
        if (!Segment(&segmented, &alternate)) return;
        // A segment with alternate=y may have no clause directly after it; pending then lets one
        // clause after the last segment be read. A failed clause also gives false, which the
        // stopped_ test below catches.
        if (alternate && !AcsClause()) pending = true;
        if (stopped_) return;
      }
    }
    segment_ = 0;
    if (pending) AcsClause();
    if (!stopped_) Finish();
  }

 private:
  // The index is held at the last token, which is the end token, so stepping past the end keeps
  // answering "end".
  const DescToken& Cur() const { return t_[std::min(i_, t_.size() - 1)]; }
  std::string Lower() const { return Lowered(Cur().text); }
  std::string Quoted() const { return Cur().end ? "the end of the description" : "\"" + Cur().text + "\""; }

  // The place is the current token's, so a caller that has already moved on steps back with --i_
  // before it notes anything about that item.
  DescNote Note(const std::string& text) const {
    DescNote n;
    n.line = Cur().line;
    n.column = Cur().column;
    n.segment = segment_;
    n.text = text;
    return n;
  }
  bool Fail(int32_t detail, const std::string& text) {
    out_->detail = detail;
    out_->fault = Note(text);
    stopped_ = true;
    return false;
  }
  void Warn(const std::string& text) { out_->warnings.push_back(Note(text)); }

  // Whether the token is `item` with a readable value; warns about text
  // after a number.
  bool Matches(const Item& item) {
    if (Cur().end) return false;
    std::string k = KeywordOf(item);
    std::string token = Lower();
    if (token.compare(0, k.size() + 1, k + "=") != 0) return false;
    std::string v = token.substr(k.size() + 1);
    if (v.empty()) return false;
    size_t n = 0;
    if (item.kind == ValueKind::kUnsigned) {
      if (n < v.size() && (v[n] == '+' || v[n] == '-')) ++n;
      size_t digits = n;
      while (n < v.size() && IsDigit(v[n])) ++n;
      if (n == digits) return false;
    } else if (item.kind == ValueKind::kHex) {
      // "0x" counts as a prefix only when a hexadecimal digit follows. A bare "0x" is read as 0,
      // with the "x" as text after the number.
      if (v.compare(0, 2, "0x") == 0 && v.size() > 2 && IsHex(v[2])) n = 2;
      size_t digits = n;
      while (n < v.size() && IsHex(v[n])) ++n;
      if (n == digits) return false;
    } else {
      n = v.size();
    }
    value_ = v;
    if (item.kind != ValueKind::kWord) {
      unsigned long number = std::strtoul(v.c_str() + (v[0] == '+' ? 1 : 0), nullptr,
                                          item.kind == ValueKind::kHex ? 16 : 10);
      // A minus sign is refused whatever follows, even "-0", and a number too large for strtoul
      // comes back as the greatest unsigned long, so it is refused too. The answer is still true,
      // because the item is the right one: callers must check stopped_.
      if (v[0] == '-' || number > 0xFFFF) {
        Fail(KDX_D_BAD_VALUE, Quoted() + ": " + k + "= takes a number from 0 to " +
                                  (item.kind == ValueKind::kHex ? "FFFF" : "65535"));
        return true;
      }
    }
    if (n < v.size())
      Warn(Quoted() + ": the text after the number is ignored (read as " + k + "=" +
           v.substr(0, n) + ")");
    return true;
  }

  bool YesNo(const Item& item) {
    if (value_[0] == 'y' || value_[0] == 'n') return true;
    return Fail(KDX_D_BAD_VALUE, Quoted() + ": " + KeywordOf(item) +
                                         "= takes yes or no (a word starting with y or n)");
  }

  // A required item: true when present and valid.
  bool Required(const Item& item, const char* order) {
    if (Matches(item)) {
      // The type item is a word too, but its value is a type name that CheckType judges, so its
      // detail code exempts it here.
      if (item.kind == ValueKind::kWord && item.detail != KDX_D_TYPE && !YesNo(item)) return false;
      ++i_;
      return !stopped_;
    }
    std::string k = KeywordOf(item);
    std::string expected = "expected \"" + k + "=\" here";
    if (Cur().end) return Fail(item.detail, "the description ends where \"" + k + "=\" must stand");
    // The message goes from the narrowest cause to the widest: "length=abc" has an unreadable
    // value, a known keyword stands out of order, an unknown one may get a suggestion, and a token
    // without "=" just names what was expected.
    std::string token = Lower();
    size_t eq = token.find('=');
    std::string keyword = token.substr(0, eq);
    if (eq != std::string::npos && keyword == k)
      return Fail(item.detail, Quoted() + ": " + k + "= has no readable value");
    if (eq != std::string::npos && kdx::IsKeyword(keyword.c_str(), keyword.size())) {
      // A file setting among the segments stood out of its group's order.
      static const char* const kFileKeywords[] = {
          "record", "variable", "dupkey", "truncate", "compress", "key", "page", "allocation",
          "replace", "data", "fthreshold", "huge", "vats", "balance", "usekeynum"};
      bool fileKeyword = std::find(std::begin(kFileKeywords), std::end(kFileKeywords), keyword) !=
                         std::end(kFileKeywords);
      if (order == kSegmentOrder && fileKeyword) order = kFileOrder;
      return Fail(item.detail, Quoted() + ": " + expected + "; " + order);
    }
    if (eq != std::string::npos)
      return Fail(item.detail, Quoted() + ": unknown keyword, " + expected + DidYouMean(keyword));
    return Fail(item.detail, Quoted() + ": " + expected);
  }

  // An optional item: 1 present, 0 absent, -1 failed.
  int Optional(const Item& item, bool inSegment) {
    if (Cur().end) {
      if (!inSegment) return 0;
      // No item of this segment has been read yet. key_ counts from 0, so it equals the number of
      // finished keys: in a description with key=3 that stops after the first, it is 1.
      if (i_ == segmentStart_ && previousSegmented_)
        Fail(KDX_D_NO_EQUALS,
             "the description ends where this segment should begin (the segment before ends "
             "with segment=y: another segment of the same key follows)");
      else if (i_ == segmentStart_)
        Fail(KDX_D_NO_EQUALS,
             "the description ends where this segment should begin (key=" +
                 std::to_string(keys_) + ", but only " + std::to_string(key_) +
                 (key_ == 1 ? " key is" : " keys are") + " described)");
      else
        Fail(KDX_D_NO_EQUALS, "the description ends inside the segment: expected \"segment=\"");
      return -1;
    }
    std::string token = Lower();
    // An unknown word is refused even though the item may be absent, as it could not match a later
    // item either.
    int32_t check = kdx::KeywordCheck(token.c_str());
    if (check == KDX_D_NO_EQUALS) {
      Fail(check, Quoted() + ": an item has no \"=\"");
      return -1;
    }
    if (check != 0) {
      Fail(check, Quoted() + ": unknown keyword" + DidYouMean(token.substr(0, token.find('='))));
      return -1;
    }
    if (!Matches(item)) return 0;
    if (item.kind == ValueKind::kWord && KeywordOf(item) != "replace" &&
        KeywordOf(item) != "nullkey" && !YesNo(item))
      return -1;
    ++i_;
    return stopped_ ? -1 : 1;
  }

  bool FileGroup(unsigned* keys) {
    using namespace kdx::items;
    // The input may end before any item of this group without a fault.
    auto ends = [&] { return ended_ = Cur().end; };
    // ends() stores its latest answer in ended_, which Run reads later. Each return of !stopped_
    // is true when the input ended and false after a fault.
    if (ends() || !Required(kRecord, kFileOrder)) return !stopped_;
    if (ends() || !Required(kVariable, kFileOrder)) return !stopped_;
    for (const Item* item : {&kDupkey, &kTruncate, &kCompress})
      if (ends() || Optional(*item, false) < 0) return !stopped_;
    // The key count keeps only its low eight bits: key=258 is read as 2.
    if (ends() || !Required(kKey, kFileOrder)) return !stopped_;
    *keys = static_cast<unsigned>(std::atoi(value_.c_str())) & 0xFF;
    if (ends() || !Required(kPage, kFileOrder)) return !stopped_;
    for (const Item* item : {&kAllocation, &kReplace, &kData}) {
      if (ends()) return true;
      if (Optional(*item, false) < 0) return false;
    }
    if (ends()) return true;
    int r = Optional(kThreshold, false);
    if (r < 0) return false;
    int threshold = std::atoi(value_.c_str());
    if (r == 1 && threshold != 5 && threshold != 10 && threshold != 20 && threshold != 30) {
      --i_;
      return Fail(KDX_D_BAD_VALUE, Quoted() + ": fthreshold= takes 5, 10, 20 or 30");
    }
    std::string spelling;
    // At most two tokens are taken. "huge=" after "huge=" passes, "vats=" after "huge=" is a
    // fault, since spelling remembers the first one.
    for (int n = 0; n < 2 && !ends(); ++n) {
      std::string four = Lower().substr(0, 4);
      if (four != "huge" && four != "vats") break;
      if (!spelling.empty() && spelling != four)
        return Fail(KDX_D_HUGE_AND_VATS, Quoted() + ": give \"huge=\" or \"vats=\", not both");
      r = Optional(four == "huge" ? kHuge : kVats, false);
      if (r < 0) return false;
      if (r == 0) break;
      spelling = four;
    }
    for (const Item* item : {&kBalance, &kUseKeyNumbers}) {
      if (ends()) return true;
      if (Optional(*item, false) < 0) return false;
    }
    return true;
  }

  bool Segment(bool* segmented, bool* alternate) {
    using namespace kdx::items;
    segmentStart_ = i_;
    // Although keynum= is optional, this call must come first: it is where an end of input before
    // the segment gets its own message.
    if (Optional(kKeyNumber, true) < 0) return false;
    for (const Item* item : {&kPosition, &kLength, &kDuplicates, &kModifiable})
      if (!Required(*item, kSegmentOrder)) return false;
    if (!Required(kType, kSegmentOrder)) return false;
    std::string type = value_;
    CheckType(type);
    if (stopped_) return false;
    for (const kdx::items::FlagItem& f : kSegmentFlags) {
      int r = Optional(f.item, true);
      if (r < 0) return false;
      if (r == 1 && f.flag == KDX_KF_ALTERNATE) *alternate = value_[0] == 'y';
    }
    // nullItem records that manual= or null= is present, nullFlags that one of them says yes. So
    // manual=n asks for no null byte, yet still conflicts with nullkey=.
    bool nullItem = false, nullFlags = false;
    for (const Item* item : {&kManual, &kNull}) {
      int r = Optional(*item, true);
      if (r < 0) return false;
      if (r == 1) {
        nullItem = true;
        nullFlags = nullFlags || value_[0] == 'y';
      }
    }
    int r = Optional(kNullKey, true);
    if (r < 0) return false;
    if (r == 1) {
      // The cursor goes back so that faults in the value point at nullkey= itself, and forward
      // again once it is accepted.
      --i_;
      if (nullItem)
        return Fail(KDX_D_NULLKEY_CONFLICT,
                    Quoted() + ": \"nullkey=\" cannot stand with \"manual=\" or \"null=\" in one segment");
      if (value_ == "allsegs" || value_ == "anyseg")
        nullFlags = true;
      else if (value_[0] != 'n')
        return Fail(KDX_D_BAD_VALUE, Quoted() + ": nullkey= takes allsegs, anyseg or no");
      ++i_;
    }
    if (nullFlags) {
      if (!Matches(kValueRequired))
        return Fail(KDX_D_VALUE, Quoted() + ": a null key needs \"value=\" (the null byte, in "
                                            "hexadecimal) before \"segment=\"");
      ++i_;
    } else if (Optional(kValueOptional, true) < 0) {
      return false;
    }
    // The last item of a segment: its answer tells Run whether the key goes on and, through
    // previousSegmented_, tells Optional how to word an end of input.
    if (!Required(kSegment, kSegmentOrder)) return false;
    *segmented = value_[0] == 'y';
    previousSegmented_ = *segmented;
    return true;
  }

  void CheckType(const std::string& type) {
    char v[4] = {0, 0, 0, 0};
    for (size_t n = 0; n < 3 && n < type.size(); ++n) v[n] = Lower_(type[n]);
    int code = -1;
    // Three letters are needed and only three decide; the first code whose name begins with them
    // wins.
    for (unsigned c = 0; c < kdx::kTypeNameCount && type.size() >= 3; ++c) {
      std::string name = Lowered(kdx::TypeName(c));
      if (name.compare(0, 3, v) == 0) {
        code = static_cast<int>(c);
        break;
      }
    }
    if (code < 0 && type.size() >= 3 && std::string(v) == "bin") code = KDX_TYPE_UNSIGNED;
    --i_;
    if (code < 0) {
      Fail(KDX_D_UNKNOWN_TYPE, Quoted() + ": unknown type name; the types are " + TypeNames());
      return;
    }
    std::string name = Lowered(kdx::TypeName(static_cast<unsigned>(code)));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // The value as written must be a beginning of the name, or it is accepted with a warning. For
    // the unsigned type "binary" counts as a name too: "bina" is quiet, "binx" is warned about.
    bool prefix = name.compare(0, type.size(), type) == 0 ||
                  (code == KDX_TYPE_UNSIGNED && std::string("binary").compare(0, type.size(), type) == 0);
    if (!prefix)
      Warn(Quoted() + ": read as type " + kdx::TypeName(static_cast<unsigned>(code)) +
           "by its first three letters only");
    ++i_;
  }
  static char Lower_(char c) { return kdxutil::Lower(c); }

  // The ACS clause after an alternate segment: true when the
  // segment has one of its own.
  bool AcsClause() {
    if (Cur().end) return false;
    // The raw text is compared, so clause keywords must be in lowercase here, unlike the items,
    // which go through Lower().
    const std::string& raw = Cur().text;
    if (raw.compare(0, 5, "name=") == 0) {
      out_->acsNames.push_back(Note(Quoted()));
      // Pieces of a name cut at kMaxToken are glued to it and must be skipped, or they would be
      // taken for the next item.
      ++i_;
      while (i_ < t_.size() && t_[i_].glued && !t_[i_].end) ++i_;  // a name longer than a token
      return true;
    }
    if (raw.compare(0, 10, "countryid=") == 0) {
      ++i_;
      if (Cur().end || Cur().text.compare(0, 11, "codepageid=") != 0) {
        if (Cur().end) return false;
        return Fail(KDX_D_ACS_NO_CODEPAGE, Quoted() + ": a country ID needs \"codepageid=\" after it");
      }
      ++i_;
      return true;
    }
    return false;
  }

  void Finish() {
    if (!Cur().end)
      Warn(Quoted() + ": the text from here on is not read (the description ended after " +
           after_ + ")");
  }

  const std::vector<DescToken>& t_;
  DescWalk* out_;
  size_t i_ = 0, segmentStart_ = 0;
  unsigned keys_ = 1, key_ = 0;       // keys to read, the key being read (from 0)
  bool previousSegmented_ = false;  // the segment read last ended with segment=y
  int segment_ = 0;
  std::string after_ = "its file settings";  // what the description ends after
  bool stopped_ = false, ended_ = false;
  // Lowercase value of the item matched last. The next match overwrites it, which is why Segment
  // copies the type name.
  std::string value_;
};

}  // namespace

DescWalk WalkDescription(const std::string& path, uint16_t layout) {
  DescWalk walk;
  std::vector<DescToken> tokens;
  // read is set only once the tokens are there, so a caller can tell a file that could not be
  // walked from one without faults.
  if (!Tokenize(path, &tokens)) return walk;
  walk.read = true;
  Walker(tokens, &walk).Run(layout);
  return walk;
}

std::string Where(const std::string& file, const DescNote& note) {
  std::string w = file + ":" + std::to_string(note.line) + ":" + std::to_string(note.column) + ": ";
  if (note.segment > 0) w += "segment " + std::to_string(note.segment) + ": ";
  return w;
}

}  // namespace kdxutil
