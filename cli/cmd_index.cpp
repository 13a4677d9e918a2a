// kdxutil index: builds an external index file over a data file, by a key
// from a one-key description (--key-desc) or given inline (--segment), with
// a progress display. The index file lets `kdxutil save --index` save the
// data file in the order of a key it does not have.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/command.h"
#include "cli/console.h"
#include "cli/data_file_stat.h"
#include "cli/description.h"
#include "cli/key_segments.h"
#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/owner_options.h"
#include "cli/progress_display.h"
#include "cli/same_file.h"
#include "cli/write_limit.h"
#include "frame/bytes.h"
#include "kdxut32.h"
#include "rm_status.h"

namespace kdxutil {

namespace {

const char kCommand[] = "index";
constexpr unsigned kSaveKeyBytes = 251;

// The number of key bytes of a one-key layout (its first 119 entries at
// most).
unsigned KeyBytes(const std::vector<uint8_t>& key) {
  unsigned bytes = 0;
  for (unsigned i = 0; i < KDX_MAX_SEGMENTS; ++i) {
    const uint8_t* seg = key.data() + KDX_SEGMENT_SPEC_SIZE * i;
    bytes += kdx::GetU16(seg, KDX_SS_LENGTH);
    if ((kdx::GetU16(seg, KDX_SS_KEY_FLAGS) & KDX_KF_SEGMENTED) == 0) break;
  }
  return bytes;
}

bool Exists(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

int RunIndex(Invocation& in) {
  OwnerOption& owner = in.Owner("--owner");
  const Options& options = in.options();
  const std::string& keyDesc = in.Text("--key-desc");
  const std::string& segments = in.Text("--segment");
  bool keyGiven = in.Given("--key-desc") || in.Given("--segment");
  bool unique = in.Given("--unique"), replace = in.Given("--replace");
  std::string error;
  if (in.operands().size() < 2) return in.UsageError("DATAFILE and INDEXFILE are required");
  if (in.operands().size() > 2) return in.UsageError("too many file names");
  if (!keyGiven) return in.UsageError("the key is required: --key-desc or --segment");
  if (unique && !keyDesc.empty())
    return in.UsageError("--unique goes with --segment; a description says duplicates= itself");
  const char* dataFile = in.operands()[0].c_str();
  const char* indexFile = in.operands()[1].c_str();
  // The index file is written: never over the data file or the key's
  // description.
  error = keyDesc.empty() ? OverwritesInput(indexFile, {dataFile})
                          : OverwritesInput(indexFile, {dataFile, keyDesc});
  if (!error.empty()) return in.UsageError(error);

  std::vector<uint8_t> key;
  if (!segments.empty()) {
    if (!ParseKeySegments(segments.c_str(), unique, &key, &error))
      return in.UsageError("--segment: " + error);
  } else if (!ReadDescription(kCommand, keyDesc.c_str(), &key, KDX_LAYOUT_KEY)) {
    return kExitFailure;
  }
  // The record manager replaces an index file that exists: never a file
  // the user did not ask to rebuild.
  if (!replace && Exists(indexFile)) {
    Problem(kCommand, indexFile, "the file exists: give --replace to build it again");
    return kExitFailure;
  }
  if (!owner.Resolve(dataFile, &error)) {
    Problem(kCommand, dataFile, error);
    return kExitFailure;
  }

  // Held open until the build is done, so that the build's own open shares
  // the records already loaded.
  HeldDataFile held;
  std::vector<uint8_t> stat;
  ProgressDisplay display("indexing", "records", 0, options.quiet);
  int exitCode = OpenForRecordLoop(kCommand, dataFile, owner.c_str(), options, &display, &held, &stat);
  if (exitCode != kExitOk) return exitCode;
  display.SetTotal(kdx::GetU32(stat.data(), KDX_FS_RECORD_COUNT));
  BeginOperationProgress(&display);
  int32_t detail = 0;
  uint16_t result = KDXIndex(0, dataFile, indexFile, key.data(), owner.c_str(), kProgressInterval,
                             &detail, OperationCallback, 0);
  held.Close();
  display.Finish();
  uint32_t count = LastProgressCount();

  if (result == KDX_OK) {
    Summary(options, kCommand, indexFile,
            RecordsWere(count) + " indexed from " + std::string(dataFile));
    // A save reads index records of up to 255 bytes: the position and 251
    // key bytes.
    unsigned bytes = KeyBytes(key);
    if (bytes > kSaveKeyBytes)
      Problem(kCommand, indexFile,
              "warning: the key has " + std::to_string(bytes) +
                  " bytes; kdxutil save --index reads keys of at most " +
                  std::to_string(kSaveKeyBytes) + " bytes");
    return kExitOk;
  }
  // A cancelled or stopped build leaves the index file with the records
  // inserted so far: an incomplete index, to be built again.
  std::string left = "; the file is left incomplete with " + std::to_string(count) + " index records";
  if (result == KDX_CANCELLED) {
    Problem(kCommand, indexFile, "cancelled" + left);
    return kExitCancelled;
  }
  if (result == KDX_INDEX_FAILED && detail == 5) {
    Problem(kCommand, indexFile,
            "two records have the same key and the key allows no duplicates (4023/5)" + left);
    return kExitFailure;
  }
  if (result == KDX_FAILED && detail == KDX_D_TOO_MANY) {
    Problem(kCommand, indexFile,
            "the key has more than " + std::to_string(KDX_MAX_SEGMENTS) +
                " segments, a segment outside the first 4088 bytes of the record, or more "
                "than 4084 bytes (4004/4037)");
    return kExitFailure;
  }
  bool onIndex = result == KDX_INDEX_FAILED;
  std::string folder = onIndex && detail == RM_STATUS_READ_ONLY ? FolderReason(indexFile) : "";
  if (!folder.empty()) {
    Problem(kCommand, indexFile,
            "cannot create the index file: " + folder + " (" + std::to_string(result) + "/" +
                std::to_string(detail) + ")");
  } else if (onIndex) {
    std::string full = DataFileWriteFailure("index file", result, detail, indexFile);
    Problem(kCommand, indexFile, (full.empty() ? Message(result, detail) : full) + left);
  } else {
    Problem(kCommand, dataFile, Message(result, detail));
  }
  return ExitCodeFor(result, detail);
}

}  // namespace kdxutil
