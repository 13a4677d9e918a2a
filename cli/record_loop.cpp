// The one frame of kdxutil's record-loop commands.
#include "cli/record_loop.h"

#include "cli/console.h"
#include "cli/file_look.h"
#include "cli/messages.h"
#include "cli/same_file.h"
#include "cli/write_limit.h"
#include "frame/bytes.h"
#include "kdxut32.h"

namespace kdxutil {

namespace {

// The command line in the order of its operands: "kdxutil load SEQFILE
// DATAFILE" for `files` "SEQFILE and DATAFILE".
std::string Usage(const char* command, const std::string& files) {
  std::string usage = std::string("kdxutil ") + command + " " + files;
  size_t at = usage.find(" and ");
  return at == std::string::npos ? usage : usage.replace(at, 5, " ");
}

// What follows the reason a held file did not open where the likely
// mistake is plain: a sequential file given for a data file (the operands
// swapped, or the wrong command), or a file to write into that does not
// exist yet. Empty otherwise.
std::string OpenAdvice(const char* command, const char* files, const HeldFile& h,
                       uint16_t status) {
  if (status == RM_STATUS_FILE_NOT_FOUND && h.closeFailure != 0)
    return "; kdxutil create or kdxutil clone makes one";
  if (status != RM_STATUS_FILE_DAMAGED || LookAt(h.path).kind != FileLook::kSequential) return "";
  std::string usage = Usage(command, files);
  if (usage.find("SEQFILE") != std::string::npos) return "; the order is " + usage;
  return "; kdxutil load SEQFILE DATAFILE loads one into a data file";
}

// Opens the file of `h` into *held, with a line on the display while it
// opens, and reads its statistics into *stat. On a failure, or a Ctrl-C
// during the open, prints why and returns the exit code; kExitOk to go on.
int OpenHeld(const char* command, const char* files, const HeldFile& h, const Options& options,
             ProgressDisplay* display, HeldDataFile* held, std::vector<uint8_t>* stat) {
  const std::string& path = h.path;
  display->Opening(path);
  double started = NowSeconds();
  std::string problem;
  bool opened = held->Open(path, h.owner->c_str(), &problem) && held->Statistics(stat, &problem);
  display->Finish();
  if (!opened) {
    Problem(command, path, problem + OpenAdvice(command, files, h, held->openStatus()));
    return kExitFailure;
  }
  if (Interrupted()) {
    Problem(command, path, "cancelled while the data file was opened; nothing was done");
    return kExitCancelled;
  }
  Verbose(options, command,
          "open and statistics of " + path + ": " + FormatSeconds(NowSeconds() - started) +
              ", " + Records(kdx::GetU32(stat->data(), KDX_FS_RECORD_COUNT)));
  return kExitOk;
}

}  // namespace

LoopMessage Succeeded(const std::string& file, const std::string& text) {
  return {file, text, kExitOk};
}

LoopMessage Failed(const std::string& file, const std::string& text, const LoopOutcome& o) {
  return {file, text, ExitCodeFor(o.result, o.detail)};
}

std::string WriteFailureOrMessage(const char* what, const LoopOutcome& o, const std::string& path,
                                  const StoppedRecord& stopped) {
  std::string full = DataFileWriteFailure(what, o.result, o.detail, path, o.written, stopped);
  return full.empty() ? Message(o.result, o.detail) : full;
}

RecordLoop::RecordLoop(Invocation& in, const char* label, const char* files)
    : in_(in), files_(files), display_(label, "records", 0, in.options().quiet) {}

const std::string& RecordLoop::file(size_t i) const {
  static const std::string none;
  return i < in_.operands().size() ? in_.operands()[i] : none;
}

int RecordLoop::Run() {
  if (in_.operands().size() < 2) return in_.UsageError(std::string(files_) + " are required");
  if (in_.operands().size() > 2) return in_.UsageError("too many file names");
  std::string problem = checkUsage ? checkUsage() : "";
  for (size_t i = 0; i < writes.size() && problem.empty(); ++i)
    problem = OverwritesInput(writes[i].first, writes[i].second);
  if (!problem.empty()) return in_.UsageError(problem);
  int exit = prepare ? prepare() : kExitOk;
  if (exit != kExitOk) return exit;
  for (const std::pair<OwnerOption*, std::string>& owner : owners) {
    if (!owner.first->Resolve(owner.second.c_str(), &problem)) {
      Problem(in_.command(), owner.second, problem);
      return kExitFailure;
    }
  }
  exit = stage ? stage() : kExitOk;
  if (exit != kExitOk) return exit;
  return OpenAndRun();
}

uint32_t RecordLoop::WrittenRecords() {
  for (size_t i = 0; i < open_.size(); ++i) {
    std::vector<uint8_t> stat;
    std::string problem;
    if (held[i].closeFailure != 0 && open_[i]->Statistics(&stat, &problem))
      return kdx::GetU32(stat.data(), KDX_FS_RECORD_COUNT);
  }
  return 0;
}

int RecordLoop::OpenAndRun() {
  const char* command = in_.command();
  std::vector<uint8_t> stat, other;
  for (const HeldFile& h : held) {
    open_.push_back(std::make_unique<HeldDataFile>());
    int exit = OpenHeld(command, files_, h, options(), &display_, open_.back().get(),
                        open_.size() == 1 ? &stat : &other);
    if (exit != kExitOk) return exit;
  }
  int exit = start ? start(&stat) : kExitOk;
  if (exit != kExitOk) return exit;

  BeginOperationProgress(&display_, measure);
  double started = NowSeconds();
  LoopOutcome o{};
  o.result = operation(&o.detail);
  if (o.result != KDX_OK && o.detail == RM_STATUS_RECORD_LIMIT)
    o.written = WrittenRecords();
  // The last close of a file the operation wrote is what writes its
  // records to the disk: its failure is the operation's.
  for (size_t i = open_.size(); i-- > 0;) {
    uint16_t closed = open_[i]->Close();
    if (closed != 0 && o.result == KDX_OK && held[i].closeFailure != 0) {
      o.result = held[i].closeFailure;
      o.detail = closed;
    }
  }
  display_.Finish();
  o.count = LastProgressCount();
  if (verboseName != nullptr)
    Verbose(options(), command,
            std::string(verboseName) + ": " + Records(o.count) + verboseVerb + " in " +
                FormatSeconds(NowSeconds() - started) + ", " + std::to_string(ProgressCalls()) +
                " progress calls");

  LoopMessage m = tell(o);
  if (m.exit == kExitOk)
    Summary(options(), command, m.file, m.text);
  else
    Problem(command, m.file, m.text);
  return after ? after(m.exit) : m.exit;
}

}  // namespace kdxutil
