// kdxutil save: writes every record of a data file to a sequential file, in
// physical order, in the order of a key (--key N) or in the order of an
// external index file (--index FILE), with a progress display. The
// sequential file is written beside its place and renamed into it only
// when the save succeeded; "-" is standard output.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/data_file_stat.h"
#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/owner_options.h"
#include "cli/progress_display.h"
#include "cli/same_file.h"
#include "cli/staged_output.h"
#include "cli/write_limit.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

const char kCommand[] = "save";

// The bytes written so far, for the display: the size of the file the
// save writes.
const std::string* g_written = nullptr;
uint64_t BytesWritten(uint32_t) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(*g_written, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

int RunSave(Invocation& in) {
  OwnerOption& owner = in.Owner("--owner");
  OwnerOption& indexOwner = in.Owner("--index-owner");
  const Options& options = in.options();
  const std::string& indexFile = in.Text("--index");
  int key = in.Number("--key", -1);
  if (in.operands().size() < 2) return in.UsageError("DATAFILE and SEQFILE are required");
  if (in.operands().size() > 2) return in.UsageError("too many file names");
  const std::string& dataFile = in.operands()[0];
  const std::string& seqFile = in.operands()[1];
  if (IsStandardStream(dataFile)) return in.UsageError("DATAFILE cannot be standard input");
  if (key >= 0 && !indexFile.empty()) return in.UsageError("--key and --index exclude each other");
  if (indexOwner.given() && indexFile.empty())
    return in.UsageError("an index owner name needs --index");
  std::string problem = OverwritesInput(seqFile, {dataFile, indexFile});
  if (problem.empty() && !indexFile.empty()) problem = OverwritesInput(indexFile, {dataFile});
  if (!problem.empty()) return in.UsageError(problem);
  if (!owner.Resolve(dataFile.c_str(), &problem)) {
    Problem(kCommand, dataFile, problem);
    return kExitFailure;
  }
  if (!indexOwner.Resolve(indexFile.c_str(), &problem)) {
    Problem(kCommand, indexFile, problem);
    return kExitFailure;
  }

  // Held open until the save is done, so that the save's own open shares
  // the records already loaded rather than reading the file once more.
  ProgressDisplay display("saving", "records", 0, options.quiet);
  HeldDataFile held;
  std::vector<uint8_t> stat;
  int exitCode = OpenForRecordLoop(kCommand, dataFile, owner.c_str(), options, &display, &held, &stat);
  if (exitCode != kExitOk) return exitCode;
  uint32_t total = kdx::GetU32(stat.data(), KDX_FS_RECORD_COUNT);

  StagedOutput out;
  if (!out.Begin(seqFile, StagedOutput::kBinary, &problem)) {
    Problem(kCommand, out.TargetName(), "cannot create the sequential file: " + problem);
    return kExitFailure;
  }
  display.SetTotal(total);
  g_written = &out.path();
  BeginOperationProgress(&display, BytesWritten);
  double started = NowSeconds();
  int32_t detail = 0;
  uint16_t result = KDXSave(0, dataFile.c_str(), out.path().c_str(),
                            indexFile.empty() ? nullptr : indexFile.c_str(),
                            static_cast<uint32_t>(key & 0xFFFF), owner.c_str(), indexOwner.c_str(),
                            kProgressInterval, &detail, OperationCallback, 0);
  held.Close();
  display.Finish();
  uint32_t count = LastProgressCount();
  Verbose(options, kCommand, "KDXSave: " + Records(count) + " in " +
                                 FormatSeconds(NowSeconds() - started) + ", " +
                                 std::to_string(ProgressCalls()) + " progress calls");

  if (result == KDX_OK) {
    if (!out.Commit(&problem)) {
      Problem(kCommand, out.TargetName(), "cannot write the sequential file: " + problem);
      return kExitFailure;
    }
    Summary(options, kCommand, out.TargetName(), Records(count) + " saved from " + dataFile);
    return kExitOk;
  }
  // A write the system refused: say which limit, while the file still has
  // the name it was written under.
  std::string reason = detail == KDX_D_SEQ_FILE ? WriteLimitReason(out.path()) : "";
  // What was written stays, under a name that says it is not the whole
  // file; a save that wrote no record leaves nothing.
  std::string kept = count > 0 ? out.KeepPartial() : "";
  std::string written = !kept.empty()               ? RecordsWere(count) + " written to " + kept
                        : IsStandardStream(seqFile) ? "nothing was written to standard output"
                                                    : out.TargetName() + " was not changed";
  if (result == KDX_CANCELLED) {
    Problem(kCommand, dataFile, "cancelled; " + written);
    return kExitCancelled;
  }
  std::string where = result == KDX_RECMGR_FAILED || result == KDX_CANCEL_AFTER_RECMGR ? dataFile
                      : result == KDX_INDEX_FAILED                                    ? indexFile
                      : detail == KDX_D_SEQ_FILE ? out.TargetName()
                                                 : dataFile;
  std::string what = reason.empty() ? Message(result, detail)
                                    : "cannot write the sequential file: " + reason + " (" +
                                          std::to_string(result) + "/" + std::to_string(detail) +
                                          ")";
  Problem(kCommand, where, what + "; " + written);
  return ExitCodeFor(result, detail);
}

}  // namespace kdxutil
