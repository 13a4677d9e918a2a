// kdxutil load: inserts every record of a sequential file ("-": standard
// input) into an existing data file, with a display of how far into the
// file the load has come. A format error is located and explained, and a
// record of the wrong length for the data file is named with both
// lengths; the records inserted before it stay and are counted.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/copy_records.h"
#include "cli/data_file_stat.h"
#include "cli/file_look.h"
#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/record_loop.h"
#include "cli/seq_scan.h"
#include "cli/staged_output.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

const char kCommand[] = "load";

SeqScan* g_scan = nullptr;
uint64_t BytesReached(uint32_t count) { return g_scan->OffsetAfter(count); }

// The records of the data file: their length, and whether a record may
// be longer (a variable-length file: the length is the fixed part's).
struct RecordShape {
  uint16_t length = 0;
  bool variable = false;
};

std::string ResultCodes(const LoopOutcome& o) {
  return " (" + std::to_string(o.result) + "/" + std::to_string(o.detail) + ")";
}

// What follows a format error at the start of the sequential file when
// its first bytes show what it is instead: compressed, or a data file.
std::string StartAdvice(const std::string& seqFile, const std::string& path,
                        const std::string& dataFile) {
  FileLook look = LookAt(path);
  if (look.kind == FileLook::kCompressed) {
    std::string from = IsStandardStream(seqFile) ? std::string(look.uncompress) + " FILE"
                                                 : std::string(look.uncompress) + " " + seqFile;
    return std::string("; the file is compressed with ") + look.format + ": " + from +
           " | kdxutil load - " + dataFile;
  }
  if (look.kind == FileLook::kDataFile)
    return "; the file looks like a data file: kdxutil copy SOURCE TARGET copies one data file "
           "into another";
  return "";
}

// How a load that did not succeed ended: what stopped it, where, and how
// many records it inserted before.
LoopMessage LoadFailure(const LoopOutcome& o, SeqScan* scan, const std::string& seqFile,
                        const std::string& seqPath, const std::string& dataFile,
                        const char* owner, uint32_t before, RecordShape shape) {
  std::string seqName = IsStandardStream(seqFile) ? "standard input" : seqFile;
  std::string inserted = RecordsWere(o.count) + " inserted into " + dataFile;
  if (o.result == KDX_CANCELLED) return Failed(seqName, "cancelled; " + inserted, o);
  if (o.result == KDX_RECMGR_FAILED && o.detail == 5)
    return Failed(dataFile, SkippedDuplicates(o.count, scan->Check().records, o.result, o.detail),
                  o);
  if (o.result == KDX_FAILED && o.detail == KDX_D_SEQ_FILE) {
    SeqFault fault = scan->Check();
    std::string what = fault.found ? "record " + std::to_string(fault.records + 1) +
                                         ", byte offset " + std::to_string(fault.offset) + ": " +
                                         fault.what
                                   : "the sequential file could not be read";
    std::string advice = fault.found && fault.offset == 0 ? StartAdvice(seqFile, seqPath, dataFile)
                                                         : "";
    return Failed(seqName, what + ResultCodes(o) + "; " + inserted + advice, o);
  }
  // A record of the wrong length: the first such in the sequential file
  // (every record before it was inserted or skipped as a duplicate).
  uint64_t number = 0, length = 0;
  if (o.result == KDX_RECMGR_FAILED && o.detail == RM_STATUS_INVALID_RECORD_LENGTH &&
      scan->FirstWrongLength(shape.length, shape.variable, &number, &length))
    return Failed(seqName,
                  "record " + std::to_string(number) + " is " + std::to_string(length) +
                      " bytes long; the data file's records are " +
                      (shape.variable ? "at least " : "") + std::to_string(shape.length) +
                      " bytes" + ResultCodes(o) + "; " + inserted,
                  o);
  bool onData = o.result == KDX_RECMGR_FAILED || o.result == KDX_CANCEL_AFTER_RECMGR;
  // A long record whose appends failed stays in the file with the bytes it
  // got, and is not counted: say so.
  if (onData) inserted += CutRecordNote(dataFile, owner, before, o.count);
  // The record the load stopped at: the one after those it inserted.
  StoppedRecord stopped;
  if (onData && o.detail == RM_STATUS_RECORD_LIMIT && scan->LengthOf(o.count + 1, &stopped.length))
    stopped.number = o.count + 1;
  return Failed(onData ? dataFile : seqName,
                WriteFailureOrMessage("data file", o, dataFile, stopped) + "; " + inserted, o);
}

}  // namespace

int RunLoad(Invocation& in) {
  OwnerOption& owner = in.Owner("--owner");
  StagedInput input;
  SeqScan scan;
  RecordLoop loop(in, "loading", "SEQFILE and DATAFILE");
  const std::string& seqFile = loop.file(0);
  const std::string& dataFile = loop.file(1);
  bool fromStdin = IsStandardStream(seqFile);
  std::string seqName = fromStdin ? "standard input" : seqFile;
  loop.checkUsage = [&]() -> std::string {
    if (IsStandardStream(dataFile)) return "DATAFILE cannot be standard output";
    if (fromStdin && owner.OptionGiven() == "--owner-prompt")
      return "--owner-prompt reads standard input, which SEQFILE \"-\" takes: "
             "give --owner-file or --owner-env";
    return "";
  };
  loop.writes = {{dataFile, {seqFile}}};
  loop.owners = {{&owner, dataFile}};
  // The sequential file is read whole into a private file first when it
  // is a stream, once the data file is open (so that a data file that
  // does not open stops the load before any of the stream is taken); a
  // file that cannot be opened stops the load before the data file is
  // touched.
  bool stream = IsStream(seqFile);
  auto stage = [&]() -> int {
    std::string problem;
    if (!input.Begin(seqFile, &problem)) {
      Problem(kCommand, seqName, "cannot read the sequential file: " + problem);
      return kExitFailure;
    }
    if (!scan.Open(input.path().c_str())) {
      Problem(kCommand, seqName, std::string("cannot open the sequential file: ") + SystemReason());
      return kExitFailure;
    }
    return kExitOk;
  };
  loop.stage = [&]() -> int { return stream ? kExitOk : stage(); };
  // The held open is the data file's last: its close writes what the load
  // inserted to the disk, and its failure is the load's.
  loop.held = {{dataFile, &owner, KDX_RECMGR_FAILED}};
  uint32_t before = 0;
  RecordShape shape;
  loop.start = [&](std::vector<uint8_t>* stat) -> int {
    int staged = stream ? stage() : kExitOk;
    if (staged != kExitOk) return staged;
    before = kdx::GetU32(stat->data(), KDX_FS_RECORD_COUNT);
    shape.length = kdx::GetU16(stat->data(), KDX_FS_RECORD_LENGTH);
    shape.variable = (kdx::GetU16(stat->data(), KDX_FS_FILE_FLAGS) & KDX_FF_VARIABLE) != 0;
    g_scan = &scan;
    loop.display().SetTotalBytes(scan.size());
    return kExitOk;
  };
  loop.measure = BytesReached;
  loop.operation = [&](int32_t* detail) {
    return KDXLoad(0, input.path().c_str(), dataFile.c_str(), owner.c_str(), kProgressInterval,
                   detail, OperationCallback, 0);
  };
  loop.verboseName = "KDXLoad";
  loop.verboseVerb = " inserted";
  loop.tell = [&](const LoopOutcome& o) {
    g_scan = nullptr;
    if (o.result == KDX_OK)
      return Succeeded(dataFile, Records(o.count) + " loaded from " + seqName);
    return LoadFailure(o, &scan, seqFile, input.path(), dataFile, owner.c_str(), before, shape);
  };
  return loop.Run();
}

}  // namespace kdxutil
