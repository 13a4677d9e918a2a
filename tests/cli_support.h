// Helpers of the in-process kdxutil tests: running a subcommand with its
// arguments (its messages captured), and a file's text.
#ifndef KDX_TESTS_CLI_SUPPORT_H_
#define KDX_TESTS_CLI_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdlib>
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

// The exit code and what went to standard output and standard error.
struct CliRun {
  int exit;
  std::string out, err;
};

inline CliRun RunCaptured(const char* command, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  Options options;
  options.quiet = true;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int rc = RunCommand(command, static_cast<int>(args.size()), argv.data(), options);
  std::string out = ::testing::internal::GetCapturedStdout();
  return {rc, out, ::testing::internal::GetCapturedStderr()};
}

inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline std::string FileText(const std::string& path) {
  std::vector<uint8_t> b = kdx::ReadAll(path);
  return std::string(b.begin(), b.end());
}

}  // namespace kdxutil

#endif  // KDX_TESTS_CLI_SUPPORT_H_
