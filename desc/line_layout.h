// The output side of the description writer: bytes to the description
// file, and items through the line layout of a group. Within a group the
// characters of the current line are counted; an item that would take the
// count past 70 is put on a new line (CR LF first), so a line holds at most
// 70 characters unless one item alone is longer. A group ends with CR LF
// twice. The first failure is kept and nothing is written after it.
#ifndef KDX_DESC_LINE_LAYOUT_H_
#define KDX_DESC_LINE_LAYOUT_H_

#include <cstddef>
#include <cstdint>

#include "desc/acs_clause.h"
#include "frame/platform.h"
#include "report/text_format.h"

namespace kdx {

constexpr unsigned kLineWidth = 70;
// Longest item: "name=", a 256-character ACS file name and the blank.
constexpr size_t kMaxItemText = 5 + kMaxAcsName + 1;

// The text of one item, made from one or more printf-style formats.
class ItemText {
 public:
  ItemText() = default;
  ItemText(const ItemText&) = delete;
  ItemText& operator=(const ItemText&) = delete;

  // Appends the formatted text; a format our formatter does not know, or
  // text beyond kMaxItemText, marks the item as bad.
  ItemText& Add(const char* format, FormatArgs args);
  const char* text() const { return bytes_; }
  size_t length() const { return buffer_.length; }
  bool bad() const { return bad_; }

 private:
  char bytes_[kMaxItemText + 2] = {};
  TextBuffer buffer_{bytes_, sizeof bytes_, 0};
  bool bad_ = false;
};

class LineLayout {
 public:
  explicit LineLayout(FileHandle file) : file_(file) {}
  LineLayout(const LineLayout&) = delete;
  LineLayout& operator=(const LineLayout&) = delete;

  // Writes bytes as they stand, outside any group's count.
  void Raw(const char* bytes, size_t n);
  // Writes one item of the current group; an empty item writes nothing.
  void Item(const ItemText& item);
  // Formats and writes an item made from one format.
  void Item(const char* format, FormatArgs args);
  // Ends the current group: CR LF twice, and a new count.
  void EndGroup();

  // Keeps the first failure's detail; nothing is written after it.
  void Fail(int32_t detail) {
    if (detail_ == 0) detail_ = detail;
  }
  int32_t detail() const { return detail_; }

 private:
  FileHandle file_;
  size_t count_ = 0;
  int32_t detail_ = 0;
};

}  // namespace kdx

#endif  // KDX_DESC_LINE_LAYOUT_H_
