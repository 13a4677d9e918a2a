// Creating a data file on the record manager from a whole-file layout (a
// description read into a statistics buffer, or another file's statistics),
// with or without an owner name.
#ifndef KDX_CLI_DATA_FILE_CREATE_H_
#define KDX_CLI_DATA_FILE_CREATE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kdxutil {

// Creates `path` (at most 254 characters) with `layout` (a layout-1
// statistics buffer of KDX_STAT_BUFFER_SIZE bytes) and the owner name (at
// most 8 characters), if any. An existing closed file is replaced when `replace`, else refused.
// Returns the record manager's status (0 = created).
uint16_t CreateDataFile(const char* path, const std::vector<uint8_t>& layout, const char* owner,
                        bool replace);

// Why the record manager refused to create `path` with `layout`: the
// status's text, with the layout value it refused (page size, record
// length) where the status names one, and the status.
std::string CreateRefusal(uint16_t status, const std::vector<uint8_t>& layout,
                          const std::string& path);

}  // namespace kdxutil

#endif  // KDX_CLI_DATA_FILE_CREATE_H_
