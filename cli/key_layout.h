// A one-key layout (a key description's segments) turned into the
// whole-file layout of a file with that one key, so that the statistics
// report can show the key as it shows a data file.
#ifndef KDX_CLI_KEY_LAYOUT_H_
#define KDX_CLI_KEY_LAYOUT_H_

#include <cstdint>
#include <vector>

namespace kdxutil {

// The segments and the key's ACS definition follow a FileSpec whose record
// length covers the key's bytes. `key` holds a statistics buffer's 33455
// bytes. Returns false when the key does not end within 119 segments.
bool KeyToFileLayout(const std::vector<uint8_t>& key, std::vector<uint8_t>* file);

}  // namespace kdxutil

#endif  // KDX_CLI_KEY_LAYOUT_H_
