// Fuzz target for the description reader: any bytes, read as a description
// file with both layout types into buffers of exactly the documented sizes,
// so that AddressSanitizer sees any access past them. Also checks what every
// call must leave: a result the reader can give, a NUL-terminated comment,
// and no tracked memory still allocated. Every description the reader
// accepts goes through the description writer: what it writes must read
// back, and written again give the same bytes. Each read is made again
// with diagnostics, which must leave every byte, code and allocation as
// the exported read did, and say only what can be: a failure note of the
// detail the read ended with, places inside the file, warnings in their
// room.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desc/diagnostics.h"
#include "desc/stat_to_desc.h"
#include "frame/heap_fault.h"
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

// One read of the description at `path`, into buffers of exactly the
// documented sizes prefilled with a pattern: through the exported path, or
// with `diagnostics` when it is given.
struct Reading {
  std::vector<uint8_t> stat = std::vector<uint8_t>(KDX_STAT_BUFFER_SIZE, 0x5A);
  std::vector<char> comment = std::vector<char>(KDX_COMMENT_BUFFER_SIZE, 'x');
  std::vector<uint8_t> sources = std::vector<uint8_t>(KDX_ACS_SOURCES_SIZE, 0x5A);
  int16_t errorSegment = 99;
  int32_t status = -1;
  uint16_t result = 0;
  long allocations = 0;

  Reading(const std::string& path, uint32_t layout, kdx::DescDiagnostics* diagnostics) {
    kdx::HeapFailAfter(0);
    result = diagnostics == nullptr
                 ? kdx::DescToStat(stat.data(), comment.data(), sources.data(), path.c_str(),
                                   layout, &errorSegment, &status)
                 : kdx::DescToStatDiagnosed(stat.data(), comment.data(), sources.data(),
                                            path.c_str(), layout, &errorSegment, &status,
                                            diagnostics);
    allocations = kdx::HeapAllocationCount();
  }
};

// A place a note points at: inside the file (or nowhere), its text
// NUL-terminated within its room.
void CheckPlace(const kdx::DescPlace& place, size_t size) {
  Check(place.offset >= -1 && place.offset <= static_cast<int64_t>(size));
  Check(std::memchr(place.text, 0, sizeof place.text) != nullptr);
  Check(place.offset < 0 || place.line >= 1);
  Check(!place.end || place.text[0] == '\0');
}

// The same read with diagnostics: the same outcome, and notes that hold.
void CheckDiagnosed(const std::string& path, uint32_t layout, size_t size, const Reading& plain) {
  static kdx::DescDiagnostics* found = new kdx::DescDiagnostics;
  Reading r(path, layout, found);
  Check(r.allocations == plain.allocations);
  Check(r.result == plain.result && r.status == plain.status &&
        r.errorSegment == plain.errorSegment);
  Check(r.stat == plain.stat && r.comment == plain.comment && r.sources == plain.sources);
  Check(kdx::TrackerSnapshot().inUse == 0);
  const kdx::DescNote& fault = found->fault;
  Check(fault.why == kdx::DescWhy::kNone || (r.result != 0 && fault.detail == r.status));
  Check(fault.why < kdx::DescWhy::kTextAfterNumber);
  CheckPlace(fault.place, size);
  Check(std::memchr(found->acsFileName, 0, sizeof found->acsFileName) != nullptr);
  Check(found->warningCount <= kdx::kMaxDescWarnings);
  for (unsigned i = 0; i < found->warningCount && i < kdx::kMaxDescWarnings; ++i) {
    const kdx::DescNote& w = found->warnings[i];
    Check(w.detail == 0 && w.why >= kdx::DescWhy::kTextAfterNumber);
    Check(w.segment >= 0 && w.segment <= 119);
    Check(w.place.offset >= 0);
    CheckPlace(w.place, size);
  }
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
    Reading read(path, layout, nullptr);
    uint16_t result = read.result;
    Check(result == 0 || result == KDX_FILE_FAILED || result == KDX_FAILED);
    Check((result == 0) == (read.status == 0));
    Check(result != 0 || read.errorSegment == -2);
    Check(read.errorSegment >= -2 && read.errorSegment <= 119);
    Check(std::memchr(read.comment.data(), 0, read.comment.size()) != nullptr);
    Check(kdx::TrackerSnapshot().inUse == 0);
    CheckDiagnosed(path, layout, size, read);
    if (result == 0) CheckRewrite(read.stat, read.comment.data(), read.sources, layout);
    // The same read without the optional buffers.
    int32_t status = -1;
    kdx::DescToStat(read.stat.data(), nullptr, nullptr, path.c_str(), layout, nullptr, &status);
    Check(kdx::TrackerSnapshot().inUse == 0);
  }
  return 0;
}
