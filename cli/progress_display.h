// The progress display of kdxutil's record loops: one self-rewriting line
// on standard error (only when it is a terminal and --quiet is not given)
// with the count, the total when known, the rate and the time left. It
// also owns the Ctrl-C flag that the operations' callback turns into a
// cancel.
#ifndef KDX_CLI_PROGRESS_DISPLAY_H_
#define KDX_CLI_PROGRESS_DISPLAY_H_

#include <cstdint>
#include <string>

namespace kdxutil {

class ProgressDisplay {
 public:
  // `unit` names what is counted ("records", "bytes"); total 0 = unknown.
  ProgressDisplay(const std::string& label, const std::string& unit, uint64_t total, bool quiet);
  // Shows `done` (rate-limited to a few updates a second).
  void Update(uint64_t done);
  // Clears the line.
  void Finish();
  bool active() const { return active_; }

 private:
  std::string label_, unit_;
  uint64_t total_;
  bool active_;
  double start_, last_;
  size_t width_ = 0;
};

// Ctrl-C handling: Install makes SIGINT (console Ctrl-C on Windows) set a
// flag instead of ending the process.
void InstallInterruptHandler();
bool Interrupted();
// Forgets a Ctrl-C already seen, for a host that runs another operation.
void ClearInterrupt();

// Seconds since an arbitrary start, monotonic.
double NowSeconds();
// Whether standard error is a terminal.
bool StderrIsTerminal();

}  // namespace kdxutil

#endif  // KDX_CLI_PROGRESS_DISPLAY_H_
