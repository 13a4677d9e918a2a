// The short inline form of an index key for kdxutil index:
//   POS:LEN[:TYPE][,POS:LEN[:TYPE]...]
// positions counted from 1, TYPE one of the type names of a description
// ("string" when none is given). The segments form one key, in the order
// given; duplicates are allowed unless the key is unique.
#ifndef KDX_CLI_KEY_SEGMENTS_H_
#define KDX_CLI_KEY_SEGMENTS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kdxutil {

// Parses `text` into `key`: the one-key layout that KDXIndex takes (the
// SegmentSpec entries, then room for an ACS definition), KDX_STAT_BUFFER_SIZE
// bytes. False with *problem saying what is wrong.
bool ParseKeySegments(const char* text, bool unique, std::vector<uint8_t>* key,
                      std::string* problem);

}  // namespace kdxutil

#endif  // KDX_CLI_KEY_SEGMENTS_H_
