// kdxutil index: builds an external index file over a data file, by a key
// from a one-key description (--key-desc) or given inline (--segment), with
// a progress display. The index file lets `kdxutil save --index` save the
// data file in the order of a key it does not have. It is built beside its
// name and renamed into place when complete (or, incomplete, after a
// cancel or a stop that the message tells).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/description.h"
#include "cli/key_segments.h"
#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/record_loop.h"
#include "cli/staged_target.h"
#include "cli/write_limit.h"
#include "frame/bytes.h"
#include "kdxut32.h"
#include "rm_status.h"

namespace kdxutil {

namespace {

const char kCommand[] = "index";
constexpr unsigned kSaveKeyBytes = 251;

// The segments of a one-key layout, up to the one that ends the key (its
// first 119 entries at most).
std::vector<const uint8_t*> KeySegments(const std::vector<uint8_t>& key) {
  std::vector<const uint8_t*> segments;
  for (unsigned i = 0; i < KDX_MAX_SEGMENTS; ++i) {
    const uint8_t* seg = key.data() + KDX_SEGMENT_SPEC_SIZE * i;
    segments.push_back(seg);
    if ((kdx::GetU16(seg, KDX_SS_KEY_FLAGS) & KDX_KF_SEGMENTED) == 0) break;
  }
  return segments;
}

unsigned KeyBytes(const std::vector<uint8_t>& key) {
  unsigned bytes = 0;
  for (const uint8_t* seg : KeySegments(key)) bytes += kdx::GetU16(seg, KDX_SS_LENGTH);
  return bytes;
}

// A segment that ends past a fixed-length record takes its bytes from
// nowhere: the index holds zeros there for every record. A warning for
// each, before the build (variable-length records may be long enough).
void WarnPastRecord(const std::vector<uint8_t>& key, const std::vector<uint8_t>& stat,
                    const std::string& dataFile) {
  if (kdx::GetU16(stat.data(), KDX_FS_FILE_FLAGS) & KDX_FF_VARIABLE) return;
  unsigned recordLength = kdx::GetU16(stat.data(), KDX_FS_RECORD_LENGTH);
  unsigned number = 0;
  for (const uint8_t* seg : KeySegments(key)) {
    ++number;
    unsigned position = kdx::GetU16(seg, KDX_SS_POSITION);
    unsigned length = kdx::GetU16(seg, KDX_SS_LENGTH);
    unsigned end = position + length - 1;
    if (length == 0 || end <= recordLength) continue;
    Problem(kCommand, dataFile,
            "warning: segment " + std::to_string(number) + " (" + std::to_string(position) + ":" +
                std::to_string(length) + ") ends at byte " + std::to_string(end) + ", past the " +
                std::to_string(recordLength) +
                "-byte records: the key holds zeros for the bytes past the record");
  }
}

bool Exists(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// Whether a build that did not succeed leaves the index file incomplete:
// cancelled, stopped by equal values of a unique key or by a write into
// the index file it created.
bool LeavesIncomplete(const LoopOutcome& o, const std::string& indexFile) {
  if (o.result == KDX_CANCELLED) return true;
  if (o.result != KDX_INDEX_FAILED) return false;
  return o.detail != RM_STATUS_READ_ONLY || FolderReason(indexFile).empty();
}

// How a build that did not succeed ended. A cancelled or stopped build
// leaves the index file with the records inserted so far: an incomplete
// index, to be built again.
LoopMessage IndexFailure(const LoopOutcome& o, const std::string& dataFile,
                         const std::string& indexFile) {
  std::string left =
      "; the file is left incomplete with " + std::to_string(o.count) + " index records";
  if (o.result == KDX_CANCELLED) return Failed(indexFile, "cancelled" + left, o);
  if (o.result == KDX_INDEX_FAILED && o.detail == 5)
    return Failed(indexFile,
                  "two records have the same key and the key allows no duplicates (4023/5)" + left,
                  o);
  if (o.result == KDX_FAILED && o.detail == KDX_D_TOO_MANY)
    return Failed(indexFile,
                  "the key has more than " + std::to_string(KDX_MAX_SEGMENTS) +
                      " segments, a segment outside the first 4088 bytes of the record, or more "
                      "than 4084 bytes (4004/4037)",
                  o);
  bool onIndex = o.result == KDX_INDEX_FAILED;
  std::string folder = onIndex && o.detail == RM_STATUS_READ_ONLY ? FolderReason(indexFile) : "";
  if (!folder.empty())
    return Failed(indexFile,
                  "cannot create the index file: " + folder + " (" + std::to_string(o.result) +
                      "/" + std::to_string(o.detail) + ")",
                  o);
  if (onIndex) return Failed(indexFile, WriteFailureOrMessage("index file", o, indexFile) + left, o);
  return Failed(dataFile, Message(o.result, o.detail), o);
}

}  // namespace

int RunIndex(Invocation& in) {
  OwnerOption& owner = in.Owner("--owner");
  const std::string& keyDesc = in.Text("--key-desc");
  const std::string& segments = in.Text("--segment");
  bool keyGiven = in.Given("--key-desc") || in.Given("--segment");
  bool unique = in.Given("--unique"), replace = in.Given("--replace");
  RecordLoop loop(in, "indexing", "DATAFILE and INDEXFILE");
  const std::string& dataFile = loop.file(0);
  const std::string& indexFile = loop.file(1);
  loop.checkUsage = [&]() -> std::string {
    if (!keyGiven) return "the key is required: --key-desc or --segment";
    if (unique && !keyDesc.empty())
      return "--unique goes with --segment; a description says duplicates= itself";
    return "";
  };
  // The index file is written: never over the data file or the key's
  // description.
  loop.writes = {{indexFile, {dataFile, keyDesc}}};
  std::vector<uint8_t> key;
  loop.prepare = [&]() -> int {
    std::string error;
    if (!segments.empty()) {
      if (!ParseKeySegments(segments.c_str(), unique, &key, &error))
        return in.UsageError("--segment: " + error);
    } else if (!ReadDescription(kCommand, keyDesc.c_str(), &key, KDX_LAYOUT_KEY)) {
      return kExitFailure;
    }
    // The record manager replaces an index file that exists: never a file
    // the user did not ask to rebuild.
    if (!replace && Exists(indexFile.c_str())) {
      Problem(kCommand, indexFile, "the file exists: give --replace to build it again");
      return kExitFailure;
    }
    return kExitOk;
  };
  loop.owners = {{&owner, dataFile}};
  loop.held = {{dataFile, &owner, 0}};
  StagedTarget staged;
  loop.start = [&](std::vector<uint8_t>* stat) {
    WarnPastRecord(key, *stat, dataFile);
    std::string problem;
    if (!staged.Begin(indexFile, &problem)) {
      Problem(kCommand, indexFile, "cannot create the index file: " + problem);
      return kExitFailure;
    }
    loop.display().SetTotal(kdx::GetU32(stat->data(), KDX_FS_RECORD_COUNT));
    return kExitOk;
  };
  // The record manager's create of the index file replaces the empty file
  // Begin made under the new name.
  loop.operation = [&](int32_t* detail) {
    return KDXIndex(0, dataFile.c_str(), staged.path().c_str(), key.data(), owner.c_str(),
                    kProgressInterval, detail, OperationCallback, 0);
  };
  loop.tell = [&](const LoopOutcome& o) {
    std::string problem;
    if (o.result == KDX_OK) {
      if (!staged.Commit(replace, &problem)) return LoopMessage{indexFile, problem, kExitFailure};
      return Succeeded(indexFile, RecordsWere(o.count) + " indexed from " + dataFile);
    }
    if (!LeavesIncomplete(o, indexFile)) {
      staged.Discard();
      return IndexFailure(o, dataFile, indexFile);
    }
    // The incomplete index goes where the message says it is left.
    std::string kept = staged.Keep(replace);
    if (!kept.empty() && kept != indexFile)
      Problem(kCommand, indexFile, "the incomplete index file is kept as " + kept);
    return IndexFailure(o, dataFile, indexFile);
  };
  loop.after = [&](int exit) {
    // A save reads index records of up to 255 bytes: the position and 251
    // key bytes.
    unsigned bytes = exit == kExitOk ? KeyBytes(key) : 0;
    if (bytes > kSaveKeyBytes)
      Problem(kCommand, indexFile,
              "warning: the key has " + std::to_string(bytes) +
                  " bytes; kdxutil save --index reads keys of at most " +
                  std::to_string(kSaveKeyBytes) + " bytes");
    return exit;
  };
  return loop.Run();
}

}  // namespace kdxutil
