// Whether two paths that a kdxutil command was given name one file, so that
// a command never reads the file it is writing.
#ifndef KDX_CLI_SAME_FILE_H_
#define KDX_CLI_SAME_FILE_H_

namespace kdxutil {

// True when both paths name the same file on disk (through links, "./",
// ".." or any other spelling), or, when one of them does not exist yet,
// when both resolve to the same path.
bool SameFile(const char* a, const char* b);

}  // namespace kdxutil

#endif  // KDX_CLI_SAME_FILE_H_
