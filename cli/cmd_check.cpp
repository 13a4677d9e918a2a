// kdxutil check: the engine's integrity walk over a data file (RmCheck).
// Each finding goes to standard output as "DATABASE: what is wrong" (the
// text names the page and the record), then a summary line; with --json
// one JSON object instead. Exit 0 when nothing was found, 4 when damage
// was, 1 when the file could not be checked.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/integrity_run.h"
#include "cli/messages.h"
#include "cli/stat_json.h"

namespace kdxutil {

namespace {

// A finding kept for the JSON output. The strings are copies of its own, so an entry stays valid
// whatever becomes of the RmCheckFinding once the callback returns.
struct Found {
  std::string database, text;
  uint64_t page;
  uint32_t position;
};

// Reaches OnFinding through the run's context pointer. The json flag has to be set before the walk
// starts, because it decides for each finding whether it is printed or stored.
struct Sink {
  bool json = false;
  std::vector<Found> found;  // with json
};

void RM_API OnFinding(void* context, const RmCheckFinding* f) {
  Sink* s = static_cast<Sink*>(context);
  // JSON findings wait here because they go inside a single object that also needs the final
  // summary; text findings are printed as they arrive, ahead of the summary line.
  if (s->json) s->found.push_back({f->database, f->text, f->page, f->position});
  else std::printf("%s: %s\n", f->database, f->text);
}

std::string SummaryLine(const RmCheckSummary& s) {
  // lastPage is a page number counted from 0, so a last page of 9 means 10 pages used. Without
  // tree pages the result is 0, where the sum alone would give at least 1.
  uint64_t used = s.treePages ? s.lastPage + 1 : 0;
  return std::to_string(s.findings) + (s.findings == 1 ? " finding" : " findings") + "; " +
         std::to_string(s.filePages) + " pages in the file, " + std::to_string(used) + " used: " +
         std::to_string(s.treePages) + " in trees, " + std::to_string(s.freePages) + " free, " +
         std::to_string(s.lostPages) + " lost; " +
         Records(s.records) + " read whole, " + std::to_string(s.damaged) + " damaged (the counts record says " +
         std::to_string(s.recordCount) + "); " + std::to_string(s.keys) + (s.keys == 1 ? " key" : " keys");
}

std::string Json(const std::string& file, const Sink& sink, const RmCheckSummary& s) {
  std::string j = "{\n  \"file\": " + JsonQuoted(file) + ",\n  \"clean\": " +
                  (s.findings == 0 ? "true" : "false") + ",\n  \"findings\": [";
  for (size_t i = 0; i < sink.found.size(); ++i) {
    const Found& f = sink.found[i];
    // The comma goes before every element but the first, so none trails the last. RM_CHECK_NO_PAGE
    // and position 0 both come out as null, not as numbers.
    j += std::string(i ? "," : "") + "\n    {\"database\": " + JsonQuoted(f.database) + ", \"page\": " +
         (f.page == RM_CHECK_NO_PAGE ? "null" : std::to_string(f.page)) + ", \"position\": " +
         (f.position ? std::to_string(f.position) : "null") + ", \"text\": " + JsonQuoted(f.text) + "}";
  }
  // With no findings the array closes on the same line, as []; otherwise the bracket gets a line
  // of its own.
  j += std::string(sink.found.empty() ? "" : "\n  ") + "],\n";
  j += "  \"filePages\": " + std::to_string(s.filePages) + ",\n";
  j += "  \"usedPages\": " + std::to_string(s.treePages ? s.lastPage + 1 : 0) + ",\n";
  j += "  \"treePages\": " + std::to_string(s.treePages) + ",\n";
  j += "  \"freePages\": " + std::to_string(s.freePages) + ",\n";
  j += "  \"lostPages\": " + std::to_string(s.lostPages) + ",\n";
  j += "  \"records\": " + std::to_string(s.records) + ",\n";
  j += "  \"damagedRecords\": " + std::to_string(s.damaged) + ",\n";
  j += "  \"countsRecord\": " + std::to_string(s.recordCount) + ",\n";
  j += "  \"keys\": " + std::to_string(s.keys) + "\n}\n";
  return j;
}

}  // namespace

int RunCheck(Invocation& in) {
  if (in.operands().size() != 1)
    return in.UsageError(in.operands().empty() ? "no data file given" : "give one data file");
  Sink sink;
  sink.json = in.Given("--json");
  IntegrityRun run;
  run.dataFile = in.operands()[0];
  run.onFinding = OnFinding;
  run.context = &sink;
  // Stands as the exit code if RunIntegrity returns false without setting one.
  int exitCode = kExitFailure;
  // On false neither the summary line nor the JSON object is written, though text findings already
  // printed stay in the output.
  if (!RunIntegrity(in, &run, &exitCode)) return exitCode;
  if (sink.json) std::printf("%s", Json(run.dataFile, sink, run.summary).c_str());
  else std::printf("%s\n", SummaryLine(run.summary).c_str());
  // The exit code follows the run's status, while the JSON "clean" member follows the findings
  // count.
  if (run.status == 0) {
    Summary(in.options(), in.command(), run.dataFile, "no damage found");
    return kExitOk;
  }
  Problem(in.command(), run.dataFile,
          "damage found (" + std::to_string(run.summary.findings) +
              (run.summary.findings == 1 ? " finding" : " findings") +
              "); kdxutil salvage writes the records that still read whole");
  return kExitDamage;
}

}  // namespace kdxutil
