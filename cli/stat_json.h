// The statistics of a data file as JSON, for scripts: the file's fields,
// its keys with their segments (flags spelled out), and its ACS
// definitions. Keys and ACS numbers count from 0, as in the report.
#ifndef KDX_CLI_STAT_JSON_H_
#define KDX_CLI_STAT_JSON_H_

#include <cstdint>
#include <string>

namespace kdxutil {

// The JSON text (one object, ending in a line end) of a whole-file
// statistics buffer of KDX_STAT_BUFFER_SIZE bytes.
std::string StatJson(const uint8_t* stat, const std::string& dataFile);

// A JSON string of `s`: quoted, with '"', '\\', controls and bytes past
// ASCII escaped.
std::string JsonQuoted(const std::string& s);

}  // namespace kdxutil

#endif  // KDX_CLI_STAT_JSON_H_
