// kdxutil save: writes every record of a data file to a sequential file, in
// physical order, in the order of a key (--key N) or in the order of an
// external index file (--index FILE), with a progress display. The
// sequential file is written beside its place and renamed into it only
// when the save succeeded; "-" is standard output.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/messages.h"
#include "cli/operation_progress.h"
#include "cli/record_loop.h"
#include "cli/seq_scan.h"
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

// The whole record entries a sequential file starts with: what a save that
// stopped part way really wrote (its records are counted as they are
// handed to the writer, ahead of what reached the file). False when the
// file cannot be read.
bool WholeRecords(const std::string& path, uint64_t* records) {
  SeqScan scan;
  if (!scan.Open(path.c_str())) return false;
  *records = scan.Check().records;
  return true;
}

// How a save that did not succeed ended: what stopped it and what became
// of what it wrote.
LoopMessage SaveFailure(const LoopOutcome& o, StagedOutput* out, const std::string& dataFile,
                        const std::string& indexFile) {
  // A write the system refused: say which limit, while the file still has
  // the name it was written under.
  std::string reason = o.detail == KDX_D_SEQ_FILE ? WriteLimitReason(out->path()) : "";
  // What was written stays as the library wrote it, under a name that says
  // it is not the whole file, and is counted by its whole records; a save
  // that wrote no whole record leaves nothing.
  uint64_t records = 0;
  bool counted = !out->stream() && WholeRecords(out->path(), &records);
  std::string kept = !counted || records > 0 ? out->KeepPartial() : "";
  std::string written = out->stream()  ? "nothing was written to " + out->TargetName()
                        : kept.empty() ? out->TargetName() + " was not changed"
                        : counted      ? RecordsWere(records) + " written to " + kept
                                       : "what was written is kept as " + kept;
  if (o.result == KDX_CANCELLED) return Failed(dataFile, "cancelled; " + written, o);
  std::string where = o.result == KDX_RECMGR_FAILED || o.result == KDX_CANCEL_AFTER_RECMGR
                          ? dataFile
                      : o.result == KDX_INDEX_FAILED ? indexFile
                      : o.detail == KDX_D_SEQ_FILE   ? out->TargetName()
                                                     : dataFile;
  std::string code = " (" + std::to_string(o.result) + "/" + std::to_string(o.detail) + ")";
  std::string what = reason.empty() ? Message(o.result, o.detail)
                                    : "cannot write the sequential file: " + reason + code;
  // A stream's copy is written in the temporary folder: a write refused
  // there is the folder's.
  if (o.detail == KDX_D_SEQ_FILE && out->stream())
    what = out->StagingProblem(reason.empty() ? Message(o.result, o.detail) : reason + code);
  return Failed(where, what + "; " + written, o);
}

}  // namespace

int RunSave(Invocation& in) {
  OwnerOption& owner = in.Owner("--owner");
  OwnerOption& indexOwner = in.Owner("--index-owner");
  const std::string& indexFile = in.Text("--index");
  int key = in.Number("--key", -1);
  RecordLoop loop(in, "saving", "DATAFILE and SEQFILE");
  const std::string& dataFile = loop.file(0);
  const std::string& seqFile = loop.file(1);
  loop.checkUsage = [&]() -> std::string {
    if (IsStandardStream(dataFile)) return "DATAFILE cannot be standard input";
    if (key >= 0 && !indexFile.empty()) return "--key and --index exclude each other";
    if (indexOwner.given() && indexFile.empty()) return "an index owner name needs --index";
    return "";
  };
  loop.writes = {{seqFile, {dataFile, indexFile}}};
  if (!indexFile.empty()) loop.writes.push_back({indexFile, {dataFile}});
  loop.owners = {{&owner, dataFile}, {&indexOwner, indexFile}};
  loop.held = {{dataFile, &owner, 0}};
  StagedOutput out;
  loop.start = [&](std::vector<uint8_t>* stat) {
    std::string problem;
    if (!out.Begin(seqFile, StagedOutput::kBinary, &problem)) {
      Problem(kCommand, out.TargetName(),
              out.stream() ? problem : "cannot create the sequential file: " + problem);
      return kExitFailure;
    }
    loop.display().SetTotal(kdx::GetU32(stat->data(), KDX_FS_RECORD_COUNT));
    g_written = &out.path();
    return kExitOk;
  };
  loop.measure = BytesWritten;
  loop.operation = [&](int32_t* detail) {
    return KDXSave(0, dataFile.c_str(), out.path().c_str(),
                   indexFile.empty() ? nullptr : indexFile.c_str(),
                   static_cast<uint32_t>(key & 0xFFFF), owner.c_str(), indexOwner.c_str(),
                   kProgressInterval, detail, OperationCallback, 0);
  };
  loop.verboseName = "KDXSave";
  loop.tell = [&](const LoopOutcome& o) {
    if (o.result != KDX_OK) return SaveFailure(o, &out, dataFile, indexFile);
    std::string problem;
    if (!out.Commit(&problem))
      return LoopMessage{out.TargetName(), "cannot write the sequential file: " + problem,
                         kExitFailure};
    // The remains of an earlier save to the same file are not this save's:
    // they stay (they may hold records the data file no longer has), and
    // the summary says they are there.
    std::string stale = seqFile + ".partial";
    std::error_code ec;
    std::string note =
        !out.stream() && std::filesystem::exists(stale, ec)
            ? "; " + stale + " beside it is from an earlier save that did not complete"
            : "";
    return Succeeded(out.TargetName(), Records(o.count) + " saved from " + dataFile + note);
  };
  return loop.Run();
}

}  // namespace kdxutil
