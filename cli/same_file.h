// Whether two paths that a kdxutil command was given name one file, so that
// no command writes over one of its own inputs.
#ifndef KDX_CLI_SAME_FILE_H_
#define KDX_CLI_SAME_FILE_H_

#include <string>
#include <vector>

namespace kdxutil {

// True when both paths name the same file on disk (through links, "./",
// ".." or any other spelling), or, when one of them does not exist yet,
// when both resolve to the same path.
bool SameFile(const char* a, const char* b);

// The usage problem "OUTPUT is INPUT itself" when `output` names the same
// file as one of `inputs`; empty when it names none of them. "-" (a
// standard stream) is never the same as a file.
std::string OverwritesInput(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace kdxutil

#endif  // KDX_CLI_SAME_FILE_H_
