// Same-file test over the standard library's file system calls: on POSIX
// they compare device and inode, on Windows volume and file index.
#include "cli/same_file.h"

#include <filesystem>
#include <system_error>

namespace kdxutil {

bool SameFile(const char* a, const char* b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  // Made absolute first: a relative path none of whose parts exists would
  // otherwise stay as it was spelled.
  std::error_code ea, eb;
  fs::path ra = fs::weakly_canonical(fs::absolute(a, ea), ea).lexically_normal();
  fs::path rb = fs::weakly_canonical(fs::absolute(b, eb), eb).lexically_normal();
  return !ea && !eb && ra == rb;
}

std::string OverwritesInput(const std::string& output, const std::vector<std::string>& inputs) {
  if (output == "-") return "";
  for (const std::string& input : inputs)
    if (input != "-" && !input.empty() && SameFile(output.c_str(), input.c_str()))
      return input + " and " + output + " are the same file";
  return "";
}

}  // namespace kdxutil
