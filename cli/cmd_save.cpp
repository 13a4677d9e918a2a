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

// How a save that did not succeed ended: what stopped it and what became
// of what it wrote.
LoopMessage SaveFailure(const LoopOutcome& o, StagedOutput* out, const std::string& dataFile,
                        const std::string& seqFile, const std::string& indexFile) {
  // A write the system refused: say which limit, while the file still has
  // the name it was written under.
  std::string reason = o.detail == KDX_D_SEQ_FILE ? WriteLimitReason(out->path()) : "";
  // What was written stays, under a name that says it is not the whole
  // file; a save that wrote no record leaves nothing.
  std::string kept = o.count > 0 ? out->KeepPartial() : "";
  std::string written = !kept.empty()               ? RecordsWere(o.count) + " written to " + kept
                        : IsStandardStream(seqFile) ? "nothing was written to standard output"
                                                    : out->TargetName() + " was not changed";
  if (o.result == KDX_CANCELLED) return Failed(dataFile, "cancelled; " + written, o);
  std::string where = o.result == KDX_RECMGR_FAILED || o.result == KDX_CANCEL_AFTER_RECMGR
                          ? dataFile
                      : o.result == KDX_INDEX_FAILED ? indexFile
                      : o.detail == KDX_D_SEQ_FILE   ? out->TargetName()
                                                     : dataFile;
  std::string what = reason.empty() ? Message(o.result, o.detail)
                                    : "cannot write the sequential file: " + reason + " (" +
                                          std::to_string(o.result) + "/" +
                                          std::to_string(o.detail) + ")";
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
      Problem(kCommand, out.TargetName(), "cannot create the sequential file: " + problem);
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
    if (o.result != KDX_OK) return SaveFailure(o, &out, dataFile, seqFile, indexFile);
    std::string problem;
    if (!out.Commit(&problem))
      return LoopMessage{out.TargetName(), "cannot write the sequential file: " + problem,
                         kExitFailure};
    return Succeeded(out.TargetName(), Records(o.count) + " saved from " + dataFile);
  };
  return loop.Run();
}

}  // namespace kdxutil
