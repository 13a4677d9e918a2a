// kdxutil load: inserts every record of a sequential file ("-": standard
// input) into an existing data file, with a display of how far into the
// file the load has come. A format error is located and explained; the
// records inserted before it stay and are counted.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/command.h"
#include "cli/console.h"
#include "cli/copy_records.h"
#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/owner_options.h"
#include "cli/progress_display.h"
#include "cli/same_file.h"
#include "cli/seq_scan.h"
#include "cli/staged_output.h"
#include "cli/write_limit.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

const char kCommand[] = "load";

SeqScan* g_scan = nullptr;
uint64_t BytesReached(uint32_t count) { return g_scan->OffsetAfter(count); }

}  // namespace

int RunLoad(Invocation& in) {
  OwnerOption& owner = in.Owner("--owner");
  const Options& options = in.options();
  if (in.operands().size() < 2) return in.UsageError("SEQFILE and DATAFILE are required");
  if (in.operands().size() > 2) return in.UsageError("too many file names");
  const std::string& seqFile = in.operands()[0];
  const std::string& dataFile = in.operands()[1];
  if (IsStandardStream(dataFile)) return in.UsageError("DATAFILE cannot be standard output");
  bool fromStdin = IsStandardStream(seqFile);
  if (fromStdin && owner.OptionGiven() == "--owner-prompt")
    return in.UsageError("--owner-prompt reads standard input, which SEQFILE \"-\" takes: "
                         "give --owner-file or --owner-env");
  std::string problem = OverwritesInput(dataFile, {seqFile});
  if (!problem.empty()) return in.UsageError(problem);
  std::string seqName = fromStdin ? "standard input" : seqFile;
  if (!owner.Resolve(dataFile.c_str(), &problem)) {
    Problem(kCommand, dataFile, problem);
    return kExitFailure;
  }

  // The sequential file is read whole into a private file first when it
  // is a stream; a file that cannot be opened stops the load before the
  // data file is touched.
  StagedInput input;
  if (!input.Begin(seqFile, &problem)) {
    Problem(kCommand, seqName, "cannot read the sequential file: " + problem);
    return kExitFailure;
  }
  SeqScan scan;
  if (!scan.Open(input.path().c_str())) {
    Problem(kCommand, seqName, std::string("cannot open the sequential file: ") + SystemReason());
    return kExitFailure;
  }

  ProgressDisplay display("loading", "records", 0, options.quiet);
  HeldDataFile held;
  std::vector<uint8_t> stat;
  int exitCode = OpenForRecordLoop(kCommand, dataFile, owner.c_str(), options, &display, &held, &stat);
  if (exitCode != kExitOk) return exitCode;

  g_scan = &scan;
  display.SetTotalBytes(scan.size());
  BeginOperationProgress(&display, BytesReached);
  double started = NowSeconds();
  int32_t detail = 0;
  uint16_t result = KDXLoad(0, input.path().c_str(), dataFile.c_str(), owner.c_str(),
                            kProgressInterval, &detail, OperationCallback, 0);
  // The held open is the data file's last: its close writes what the load
  // inserted to the disk, and its failure is the load's.
  if (uint16_t closed = held.Close(); closed != 0 && result == KDX_OK) {
    result = KDX_RECMGR_FAILED;
    detail = closed;
  }
  display.Finish();
  g_scan = nullptr;
  uint32_t count = LastProgressCount();
  Verbose(options, kCommand, "KDXLoad: " + Records(count) + " inserted in " +
                                 FormatSeconds(NowSeconds() - started) + ", " +
                                 std::to_string(ProgressCalls()) + " progress calls");

  if (result == KDX_OK) {
    Summary(options, kCommand, dataFile, Records(count) + " loaded from " + seqName);
    return kExitOk;
  }
  std::string inserted = RecordsWere(count) + " inserted into " +
                         dataFile;
  if (result == KDX_CANCELLED) {
    Problem(kCommand, seqName, "cancelled; " + inserted);
    return kExitCancelled;
  }
  if (result == KDX_RECMGR_FAILED && detail == 5) {
    Problem(kCommand, dataFile, SkippedDuplicates(count, scan.Check().records, result, detail));
    return kExitDuplicates;
  }
  if (result == KDX_FAILED && detail == KDX_D_SEQ_FILE) {
    SeqFault fault = scan.Check();
    std::string what = fault.found ? "record " + std::to_string(fault.records + 1) +
                                         ", byte offset " + std::to_string(fault.offset) + ": " +
                                         fault.what
                                   : "the sequential file could not be read";
    Problem(kCommand, seqName,
            what + " (" + std::to_string(result) + "/" + std::to_string(detail) + "); " + inserted);
    return ExitCodeFor(result, detail);
  }
  bool onData = result == KDX_RECMGR_FAILED || result == KDX_CANCEL_AFTER_RECMGR;
  // A long record whose appends failed stays in the file with the bytes it
  // got, and is not counted: say so.
  std::vector<uint8_t> after;
  std::string unused;
  uint32_t before = kdx::GetU32(stat.data(), KDX_FS_RECORD_COUNT);
  if (onData && ReadDataFileStatistics(dataFile, owner.c_str(), &after, &unused) &&
      kdx::GetU32(after.data(), KDX_FS_RECORD_COUNT) == before + count + 1)
    inserted += ", and a long record after them is in it cut short where its appends stopped";
  std::string full = DataFileWriteFailure("data file", result, detail, dataFile);
  Problem(kCommand, onData ? dataFile : seqName,
          (full.empty() ? Message(result, detail) : full) + "; " + inserted);
  return ExitCodeFor(result, detail);
}

}  // namespace kdxutil
