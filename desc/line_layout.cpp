// Items and groups of a description file, written with the line layout.
#include "desc/line_layout.h"

#include "kdxut32.h"

namespace kdx {

ItemText& ItemText::Add(const char* format, FormatArgs args) {
  if (FormatAppend(&buffer_, format, args) != FormatStatus::kOk) bad_ = true;
  // The buffer has room for one character more than any item: one that
  // fills it was cut.
  if (buffer_.length > kMaxItemText) bad_ = true;
  return *this;
}

void LineLayout::Raw(const char* bytes, size_t n) {
  if (detail_ == 0 && n > 0 && !FileWrite(file_, bytes, n)) Fail(KDX_D_TEXT_FILE);
}

void LineLayout::Item(const ItemText& item) {
  // The formats are the library's own: a bad item cannot arise.
  if (item.bad()) return Fail(KDX_D_INTERNAL);
  if (item.length() == 0) return;
  count_ += item.length();
  if (count_ > kLineWidth) {
    Raw("\r\n", 2);
    count_ = item.length();
  }
  Raw(item.text(), item.length());
}

void LineLayout::Item(const char* format, FormatArgs args) {
  ItemText item;
  Item(item.Add(format, args));
}

void LineLayout::EndGroup() {
  Raw("\r\n\r\n", 4);
  count_ = 0;
}

}  // namespace kdx
