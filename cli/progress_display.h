// The progress display of kdxutil's record loops: one self-rewriting line
// on standard error (only when it is a terminal and --quiet is not given)
// with the records done, the bytes moved, the totals when known, the rate
// and the time left, in human units:
//   saving: 1.2 M of 3.0 M records, 96 MB, 512 MB/s, 2 s left
// It also owns the cancel flag (Ctrl-C, SIGTERM, SIGHUP) that the
// operations' callback turns into a cancel.
#ifndef KDX_CLI_PROGRESS_DISPLAY_H_
#define KDX_CLI_PROGRESS_DISPLAY_H_

#include <cstdint>
#include <string>

namespace kdxutil {

class ProgressDisplay {
 public:
  // `label` says what runs ("saving"); `unit` names the records ("records").
  ProgressDisplay(const std::string& label, const std::string& unit, uint64_t totalRecords,
                  bool quiet);
  // A line while `file` is being opened (before the first count), and the
  // Ctrl-C handler installed so that a Ctrl-C during the open is seen.
  void Opening(const std::string& file);
  void SetTotal(uint64_t totalRecords) { totalRecords_ = totalRecords; }
  void SetTotalBytes(uint64_t totalBytes) { totalBytes_ = totalBytes; }
  // Shows the counts (rate-limited to a few updates a second); bytes 0 =
  // not known.
  void Update(uint64_t records, uint64_t bytes);
  // Clears the line.
  void Finish();
  bool active() const { return active_; }

 private:
  void Show(const std::string& line);
  std::string label_, unit_;
  uint64_t totalRecords_, totalBytes_ = 0;
  bool active_;
  bool started_ = false;
  double start_ = 0, last_ = 0;
  size_t width_ = 0;
};

// Human units: "950", "12.3 k", "1.2 M" for counts; "512 B", "1.2 kB",
// "96 MB" for bytes; "2 s", "1 min 5 s", "1 h 2 min" for durations.
std::string HumanCount(uint64_t n);
std::string HumanBytes(uint64_t n);
std::string HumanDuration(double seconds);
// "0.012 s", for the --verbose timings.
std::string FormatSeconds(double seconds);

// Cancel handling: Install makes Ctrl-C (SIGINT), SIGTERM and SIGHUP (on
// Windows Ctrl-C and the console's close, logoff and shutdown) set a flag
// instead of ending the process (CatchCancelSignals in platform.h).
void InstallInterruptHandler();
bool Interrupted();
// The number of the signal that set the flag (SIGINT for Ctrl-C); 0 when
// none did.
int InterruptSignal();
// Forgets a Ctrl-C already seen, for a host that runs another operation.
void ClearInterrupt();

// Seconds since an arbitrary start, monotonic.
double NowSeconds();
// Whether standard error is a terminal.
bool StderrIsTerminal();

}  // namespace kdxutil

#endif  // KDX_CLI_PROGRESS_DISPLAY_H_
