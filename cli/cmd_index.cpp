// kdxutil index: builds an external index file over a data file, by a key
// from a one-key description (--key-desc) or given inline (--segment), with
// a progress display. The index file lets `kdxutil save --index` save the
// data file in the order of a key it does not have.
#include "cli/cmd_index.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/data_file_stat.h"
#include "cli/description.h"
#include "cli/key_segments.h"
#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/owner_options.h"
#include "cli/progress_display.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

constexpr unsigned kSaveKeyBytes = 251;

const char kIndexUsage[] =
    "usage: kdxutil index DATAFILE INDEXFILE (--key-desc KEY.desc | --segment POS:LEN[:TYPE][,...])\n"
    "                     [--unique] [--replace]\n"
    "                     [--owner-prompt | --owner-file F | --owner-env VAR]\n"
    "  --key-desc FILE   the key from a one-key description (every segment keyword, ACS too)\n"
    "  --segment SPEC    the key inline: segments POS:LEN[:TYPE] joined by commas, positions\n"
    "                    from 1, TYPE a description type name (default string); duplicates allowed\n"
    "  --unique          with --segment: equal key values are refused, which stops the build\n"
    "  --replace         build INDEXFILE again when it exists (without it an existing file is kept)\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "kdxutil index: %s\n%s", problem, kIndexUsage);
  return kExitUsage;
}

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

int RunIndex(int argc, char** argv, const Options& options) {
  const char* files[2] = {nullptr, nullptr};
  int fileCount = 0;
  const char* keyDesc = nullptr;
  const char* segments = nullptr;
  bool unique = false, replace = false;
  OwnerOption owner("");
  std::string error;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (owner.Parse(argc, argv, &i, &error)) {
      if (!error.empty()) return Usage(error.c_str());
      continue;
    }
    if (std::strcmp(a, "--key-desc") == 0 || std::strcmp(a, "--segment") == 0) {
      if (i + 1 >= argc) return Usage((std::string(a) + " needs a value").c_str());
      if (keyDesc != nullptr || segments != nullptr)
        return Usage("give the key once: --key-desc or --segment");
      (a[2] == 'k' ? keyDesc : segments) = argv[++i];
      continue;
    }
    if (std::strcmp(a, "--unique") == 0) {
      unique = true;
      continue;
    }
    if (std::strcmp(a, "--replace") == 0) {
      replace = true;
      continue;
    }
    if (a[0] == '-' && a[1] != '\0') return Usage(("unknown option " + OptionName(a)).c_str());
    if (fileCount == 2) return Usage("too many file names");
    files[fileCount++] = a;
  }
  if (fileCount < 2) return Usage("DATAFILE and INDEXFILE are required");
  if (keyDesc == nullptr && segments == nullptr) return Usage("the key is required: --key-desc or --segment");
  if (unique && keyDesc != nullptr)
    return Usage("--unique goes with --segment; a description says duplicates= itself");

  std::vector<uint8_t> key;
  if (segments != nullptr) {
    if (!ParseKeySegments(segments, unique, &key, &error)) return Usage(("--segment: " + error).c_str());
  } else if (!ReadDescription(keyDesc, &key, KDX_LAYOUT_KEY)) {
    return kExitFailure;
  }
  // The record manager replaces an index file that exists: never a file
  // the user did not ask to rebuild.
  if (!replace && Exists(files[1])) {
    std::fprintf(stderr, "kdxutil index: %s exists; give --replace to build it again\n", files[1]);
    return kExitFailure;
  }
  if (!owner.Resolve("the data file", &error)) {
    std::fprintf(stderr, "kdxutil index: %s\n", error.c_str());
    return kExitFailure;
  }

  // Held open until the build is done, so that the build's own open shares
  // the records already loaded.
  HeldDataFile held;
  ProgressDisplay display("indexing", "records", HeldRecordCount(&held, files[0], owner.c_str()),
                          options.quiet);
  BeginOperationProgress(&display);
  int32_t detail = 0;
  uint16_t result = KDXIndex(0, files[0], files[1], key.data(), owner.c_str(), kProgressInterval,
                             &detail, OperationCallback, 0);
  held.Close();
  display.Finish();
  unsigned long count = LastProgressCount();

  if (result == KDX_OK) {
    std::printf("indexed %lu records of %s into %s\n", count, files[0], files[1]);
    // A save reads index records of up to 255 bytes: the position and 251
    // key bytes.
    unsigned bytes = KeyBytes(key);
    if (bytes > kSaveKeyBytes)
      std::fprintf(stderr,
                   "kdxutil index: warning: the key has %u bytes; kdxutil save --index reads "
                   "keys of at most %u bytes\n",
                   bytes, kSaveKeyBytes);
    return kExitOk;
  }
  // A cancelled or stopped build leaves the index file with the records
  // inserted so far: an incomplete index, to be built again.
  if (result == KDX_CANCELLED) {
    std::fprintf(stderr,
                 "kdxutil index: cancelled; %s is left incomplete with %lu index records\n",
                 files[1], count);
    return kExitCancelled;
  }
  if (result == KDX_INDEX_FAILED && detail == 5) {
    std::fprintf(stderr,
                 "kdxutil index: two records have the same key and the key allows no "
                 "duplicates (%u/%d); %s is left incomplete with %lu index records\n",
                 static_cast<unsigned>(result), static_cast<int>(detail), files[1], count);
    return kExitFailure;
  }
  if (result == KDX_FAILED && detail == KDX_D_TOO_MANY) {
    std::fprintf(stderr,
                 "kdxutil index: the key has more than %d segments, a segment outside the "
                 "first 4088 bytes of the record, or more than 4084 bytes (%u/%d)\n",
                 KDX_MAX_SEGMENTS, static_cast<unsigned>(result), static_cast<int>(detail));
    return kExitFailure;
  }
  std::fprintf(stderr, "kdxutil index: %s\n", Message(result, detail).c_str());
  return ExitCodeFor(result, detail);
}

}  // namespace kdxutil
