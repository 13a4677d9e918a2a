// Helpers of the in-process kdxutil tests: running a subcommand with its
// arguments, and a file's text.
#ifndef KDX_TESTS_CLI_SUPPORT_H_
#define KDX_TESTS_CLI_SUPPORT_H_

#include <string>
#include <vector>

#include "cli/commands.h"
#include "test_support.h"

namespace kdxutil {

// Runs `kdxutil COMMAND ARGS...` in this process; returns its exit code.
inline int RunKdxutil(const char* command, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return RunCommand(command, static_cast<int>(args.size()), argv.data(), Options{});
}

inline std::string FileText(const std::string& path) {
  std::vector<uint8_t> b = kdx::ReadAll(path);
  return std::string(b.begin(), b.end());
}

}  // namespace kdxutil

#endif  // KDX_TESTS_CLI_SUPPORT_H_
