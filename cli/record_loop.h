// The frame of kdxutil's record-loop commands (save, load, copy, clone,
// index): a library operation over data files that calls back with a
// record count. The frame takes the two files of the command line, runs
// the command's own usage checks, refuses an output that is one of its
// inputs, resolves the owner names, opens the data files and holds them
// open around the operation (so that the operation's own opens share the
// records loaded), shows the progress, runs the operation, closes the
// files, says what it did with --verbose and turns the result into the
// message and the exit code. Each command supplies what differs.
#ifndef KDX_CLI_RECORD_LOOP_H_
#define KDX_CLI_RECORD_LOOP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/data_file_stat.h"
#include "cli/operation_progress.h"
#include "cli/options.h"
#include "cli/owner_options.h"
#include "cli/progress_display.h"
#include "cli/write_limit.h"

namespace kdxutil {

// How the operation ended.
struct LoopOutcome {
  uint16_t result;
  int32_t detail;
  uint32_t count;  // the count of the last progress call
  // After a status 54: the records in the data file the operation wrote,
  // asked before its close (the record limit is one cause); else 0.
  uint32_t written;
};

// The line that says how the command ended: a summary on `file` when
// `exit` is kExitOk (left out with --quiet), else a problem.
struct LoopMessage {
  std::string file, text;
  int exit;
};
// A success; a failure with the exit code of the outcome's result.
LoopMessage Succeeded(const std::string& file, const std::string& text);
LoopMessage Failed(const std::string& file, const std::string& text, const LoopOutcome& o);

// "cannot write the WHAT: REASON (result/detail)" when a full disk, the
// file size limit, the map limit, the record limit or the length of the
// record it `stopped` at explains a record manager status about `path`,
// else the result's message.
std::string WriteFailureOrMessage(const char* what, const LoopOutcome& o, const std::string& path,
                                  const StoppedRecord& stopped = StoppedRecord());

// A data file the loop holds open around the operation.
struct HeldFile {
  std::string path;
  OwnerOption* owner;
  // The result a failed close turns a success into (the close that writes
  // what the operation inserted); 0 when its close cannot fail the command.
  uint16_t closeFailure;
};

class RecordLoop {
 public:
  // `label` says on the display what runs ("saving"); `files` names the
  // two file operands in a usage error ("DATAFILE and SEQFILE").
  RecordLoop(Invocation& in, const char* label, const char* files);
  RecordLoop(const RecordLoop&) = delete;
  RecordLoop& operator=(const RecordLoop&) = delete;

  // The file operands, "" when missing (Run then refuses the command line).
  const std::string& file(size_t i) const;
  const Options& options() const { return in_.options(); }
  ProgressDisplay& display() { return display_; }

  // What the command supplies, in the order the frame uses it. Hooks
  // returning an exit code go on with kExitOk; otherwise they have said why.
  std::function<std::string()> checkUsage;  // its own usage checks: a problem, or ""
  // Each file the command writes, and the inputs it must not be.
  std::vector<std::pair<std::string, std::vector<std::string>>> writes;
  std::function<int()> prepare;  // before any owner name is read
  // Each owner option and the file its name opens, resolved in order.
  std::vector<std::pair<OwnerOption*, std::string>> owners;
  std::function<int()> stage;  // after the owner names, before the data files open
  std::vector<HeldFile> held;  // opened in order, closed the other way round
  // After the opens, with the statistics of the first file: the display's
  // totals and what the operation needs besides.
  std::function<int(std::vector<uint8_t>* stat)> start;
  ProgressMeasure measure = nullptr;  // the bytes moved, for the display
  std::function<uint16_t(int32_t* detail)> operation;
  // With --verbose: "NAME: N records VERB in S s, C progress calls"; none
  // when null.
  const char* verboseName = nullptr;
  const char* verboseVerb = "";
  std::function<LoopMessage(const LoopOutcome&)> tell;
  // After the message: more to say or to undo; returns the exit code.
  std::function<int(int exit)> after;

  // Runs the frame; returns the exit code.
  int Run();

 private:
  int OpenAndRun();
  // The record count of the held file the operation writes (the one whose
  // close can fail it); 0 when there is none or it cannot be asked.
  uint32_t WrittenRecords();

  Invocation& in_;
  const char* files_;
  ProgressDisplay display_;
  std::vector<std::unique_ptr<HeldDataFile>> open_;
};

}  // namespace kdxutil

#endif  // KDX_CLI_RECORD_LOOP_H_
