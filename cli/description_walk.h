// A second reading of a description for kdxutil's messages: the file's
// tokens with their line and column, walked through the groups and items
// in the order the library's reader takes them. It does not build the
// statistics (the library does); it finds where the reader stopped and
// what was expected there, and what the reader passes over without a word
// (text after the last key, text after a number, a type name matched by
// its first three letters).
#ifndef KDX_CLI_DESCRIPTION_WALK_H_
#define KDX_CLI_DESCRIPTION_WALK_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kdxutil {

struct DescToken {
  std::string text;  // as written
  unsigned line = 0, column = 0;
  bool glued = false;  // follows the previous token without whitespace
  bool end = false;    // the end of the input (end of file or byte 26)
};

struct DescNote {
  unsigned line = 0, column = 0;
  int segment = 0;   // 1-based, as the user counts them; 0 outside the segments
  std::string text;  // '"position=17x": the text after the number is ignored'
};

struct DescWalk {
  bool read = false;   // false: the file could not be read (or its comment not passed)
  int32_t detail = 0;  // where the walk stopped on a fault, the reader's detail for it
  DescNote fault;      // that fault
  std::vector<DescNote> warnings;
  std::vector<DescNote> acsNames;  // each "name=" of an ACS clause, in order
};

// Walks the description `path` as the reader reads it with layout type
// `layout` (1 whole file, 2 one key).
DescWalk WalkDescription(const std::string& path, uint16_t layout);

// "FILE:LINE:COL: segment N: " for a note.
std::string Where(const std::string& file, const DescNote& note);

}  // namespace kdxutil

#endif  // KDX_CLI_DESCRIPTION_WALK_H_
