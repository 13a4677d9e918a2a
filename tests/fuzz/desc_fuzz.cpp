// Fuzz target for the description reader: any bytes, read as a description
// file with both layout types into buffers of exactly the documented sizes,
// so that AddressSanitizer sees any access past them. Also checks what every
// call must leave: a result the reader can give, a NUL-terminated comment,
// and no tracked memory still allocated. Every description the reader
// accepts goes through the description writer: what it writes must read
// back, and written again give the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desc/stat_to_desc.h"
#include "frame/operations.h"
#include "frame/tracker.h"
#include "fuzz/fuzz_support.h"

namespace {

using kdx_fuzz::Check;
using kdx_fuzz::FileBytes;

// The reader opens ACS files by their uppercased name; one exists in the
// working directory so that "name=a.acs" reaches the definition step.
void MakeAcsFile() {
  static bool made = false;
  if (made) return;
  made = true;
  std::FILE* f = std::fopen("A.ACS", "wb");
  if (f == nullptr) return;
  for (int i = 0; i < 265; ++i) std::fputc(i == 0 ? 0xAC : i & 0xFF, f);
  std::fclose(f);
}

// Writes what was read, reads that back and writes it again: both writes
// succeed, the read in between too, and the two files are the same.
void CheckRewrite(const std::vector<uint8_t>& stat, const char* comment,
                  const std::vector<uint8_t>& sources, uint32_t layout) {
  static const std::string first = "desc_fuzz_" + std::to_string(getpid()) + ".1";
  static const std::string second = "desc_fuzz_" + std::to_string(getpid()) + ".2";
  int32_t status = -1;
  Check(kdx::StatToDesc(0, stat.data(), comment, sources.data(), first.c_str(), layout,
                        &status) == 0);
  std::vector<uint8_t> again(KDX_STAT_BUFFER_SIZE, 0);
  std::vector<char> againComment(KDX_COMMENT_BUFFER_SIZE, 0);
  std::vector<uint8_t> againSources(KDX_ACS_SOURCES_SIZE, 0);
  Check(kdx::DescToStat(again.data(), againComment.data(), againSources.data(), first.c_str(),
                        layout, nullptr, &status) == 0);
  Check(kdx::StatToDesc(0, again.data(), againComment.data(), againSources.data(),
                        second.c_str(), layout, &status) == 0);
  Check(FileBytes(first) == FileBytes(second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MakeAcsFile();
  static const std::string path = "desc_fuzz_" + std::to_string(getpid()) + ".desc";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  for (uint32_t layout = 1; layout <= 2; ++layout) {
    std::vector<uint8_t> stat(KDX_STAT_BUFFER_SIZE, 0x5A);
    std::vector<char> comment(KDX_COMMENT_BUFFER_SIZE, 'x');
    std::vector<uint8_t> sources(KDX_ACS_SOURCES_SIZE, 0x5A);
    int16_t errorSegment = 99;
    int32_t status = -1;
    uint16_t result = kdx::DescToStat(stat.data(), comment.data(), sources.data(), path.c_str(),
                                      layout, &errorSegment, &status);
    Check(result == 0 || result == KDX_FILE_FAILED || result == KDX_FAILED);
    Check((result == 0) == (status == 0));
    Check(result != 0 || errorSegment == -2);
    Check(errorSegment >= -2 && errorSegment <= 119);
    Check(std::memchr(comment.data(), 0, comment.size()) != nullptr);
    Check(kdx::TrackerSnapshot().inUse == 0);
    if (result == 0) CheckRewrite(stat, comment.data(), sources, layout);
    // The same read without the optional buffers.
    result = kdx::DescToStat(stat.data(), nullptr, nullptr, path.c_str(), layout, nullptr,
                             &status);
    Check(kdx::TrackerSnapshot().inUse == 0);
  }
  return 0;
}
