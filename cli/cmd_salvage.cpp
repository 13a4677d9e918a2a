// kdxutil salvage: writes every record of a damaged data file that still
// reads whole to a sequential file, in position order, in the form a
// physical save writes (records of up to KDX_TRANSFER_BUFFER_SIZE bytes
// with a short length prefix, longer ones with the 10-digit one), through
// the library's sequential file writer. The engine's salvage (RmCheck with
// RM_CHECK_SALVAGE) decides which records read whole; the data file is
// only read. SEQFILE is replaced when the walk ran to its end, even with
// records lost; after a failure what was written is kept as
// SEQFILE.partial.
#include <cstdint>
#include <string>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/integrity_run.h"
#include "cli/messages.h"
#include "cli/same_file.h"
#include "cli/staged_output.h"
#include "kdxut32.h"
#include "transfer/seqfile.h"

namespace kdxutil {

namespace {

struct Salvage {
  kdx::SeqFileWriter seq;
  bool failed = false;
  const char* command = "";
  std::string dataFile;
};

int RM_API OnRecord(void* context, uint32_t, const void* data, uint32_t n) {
  Salvage* s = static_cast<Salvage*>(context);
  bool ok = n <= KDX_TRANSFER_BUFFER_SIZE
                ? s->seq.WriteRecord(data, n)
                : s->seq.BeginLong() && s->seq.AddPiece(data, n) && s->seq.EndLong();
  if (!ok) s->failed = true;
  return ok ? 0 : 1;
}

// The positions salvage could not recover, one line a run of them.
void RM_API OnFinding(void* context, const RmCheckFinding* f) {
  Salvage* s = static_cast<Salvage*>(context);
  Problem(s->command, s->dataFile, f->text);
}

}  // namespace

int RunSalvage(Invocation& in) {
  if (in.operands().size() != 2) return in.UsageError("give DATAFILE and SEQFILE");
  Salvage s;
  s.command = in.command();
  s.dataFile = in.operands()[0];
  const std::string& seqFile = in.operands()[1];
  if (IsStandardStream(s.dataFile)) return in.UsageError("DATAFILE cannot be standard input");
  std::string problem = OverwritesInput(seqFile, {s.dataFile});
  if (!problem.empty()) return in.UsageError(problem);
  StagedOutput out;
  if (!out.Begin(seqFile, StagedOutput::kBinary, &problem) || !s.seq.Create(out.path().c_str())) {
    Problem(s.command, out.TargetName(),
            out.stream() ? problem : "cannot create the sequential file: " + problem);
    return kExitFailure;
  }
  IntegrityRun run;
  run.dataFile = s.dataFile;
  run.flags = RM_CHECK_SALVAGE | (in.Given("--skip-owner-seal") ? RM_CHECK_SKIP_SEAL : 0);
  run.onFinding = OnFinding;
  run.onRecord = OnRecord;
  run.context = &s;
  int exitCode = kExitFailure;
  bool ran = RunIntegrity(in, &run, &exitCode);
  if (ran && (!s.seq.WriteEndMark() || !s.seq.Close())) s.failed = true;
  if (!ran || s.failed) {
    if (s.failed) s.seq.Close();
    std::string kept = out.KeepPartial();
    std::string written = kept.empty() ? out.TargetName() + " was not changed"
                                       : RecordsWere(run.summary.records) + " written to " + kept;
    if (s.failed)
      Problem(s.command, out.TargetName(), "cannot write the sequential file; " + written);
    else if (!kept.empty())
      Problem(s.command, s.dataFile, written);
    return kExitFailure;
  }
  if (!out.Commit(&problem)) {
    Problem(s.command, out.TargetName(), "cannot write the sequential file: " + problem);
    return kExitFailure;
  }
  std::string text = RecordsWere(run.summary.records) + " written to " + out.TargetName();
  if (run.status == 0 && run.summary.findings == 0) {
    Summary(in.options(), s.command, s.dataFile, text + "; the file has no damage");
    return kExitOk;
  }
  if (run.status == 0) {
    Summary(in.options(), s.command, s.dataFile,
            text + "; the file has damage, but no position it names was lost (kdxutil check lists "
                   "the damage)");
    return kExitOk;
  }
  Problem(s.command, s.dataFile,
          text + "; " + std::to_string(run.summary.damaged) +
              (run.summary.damaged == 1 ? " position was" : " positions were") + " not recovered");
  return kExitDamage;
}

}  // namespace kdxutil
