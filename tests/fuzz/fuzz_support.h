// What every fuzz target uses: a check that stops the run where it fails,
// and a file's bytes.
#ifndef KDX_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define KDX_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kdx_fuzz {

// A broken promise is a finding: the fuzzer stops and keeps the input.
inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The bytes of the file at `path`, or none when it cannot be read.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

}  // namespace kdx_fuzz

#endif  // KDX_TESTS_FUZZ_FUZZ_SUPPORT_H_
