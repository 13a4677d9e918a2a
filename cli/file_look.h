// What a file named on kdxutil's command line looks like from its first
// bytes: a folder, a data file (and the format version its header record
// names), a sequential file or a compressed file.
// Read only after a command failed on the file, so that its message can
// name the likely mistake (the file operands swapped, an input still
// compressed).
#ifndef KDX_CLI_FILE_LOOK_H_
#define KDX_CLI_FILE_LOOK_H_

#include <cstdint>
#include <string>

namespace kdxutil {

struct FileLook {
  enum Kind { kOther, kFolder, kDataFile, kSequential, kCompressed };
  Kind kind = kOther;
  // kCompressed: the format ("gzip") and the command that writes the file
  // uncompressed to standard output ("gunzip -c").
  const char* format = nullptr;
  const char* uncompress = nullptr;
  // kDataFile: the format version of the file's header record, 0 when it
  // cannot be found.
  uint16_t formatVersion = 0;
};

FileLook LookAt(const std::string& path);

}  // namespace kdxutil

#endif  // KDX_CLI_FILE_LOOK_H_
