// Progress line, human units, the cancel flag (Ctrl-C and the signals that
// end a process) and terminal detection for kdxutil.
#include "cli/progress_display.h"

#include <chrono>
#include <csignal>
#include <cstdio>

#include "cli/platform.h"

namespace kdxutil {

namespace {

// The number of the signal that asked for the cancel; 0 for none. The
// first one counts: a second does not change what the first started.
volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int signal) {
  if (g_interrupted == 0) g_interrupted = signal;
}

// One decimal below 100 of a unit, none above: "1.2 M", "123 M".
std::string Scaled(double v, const char* const* units, unsigned count, double step) {
  unsigned u = 0;
  while (v >= step && u + 1 < count) {
    v /= step;
    ++u;
  }
  char buf[32];
  if (u == 0)
    std::snprintf(buf, sizeof buf, "%.0f%s%s", v, units[0][0] ? " " : "", units[0]);
  else
    std::snprintf(buf, sizeof buf, v < 100 ? "%.1f %s" : "%.0f %s", v, units[u]);
  return buf;
}

// Seconds before a rate and a time left are shown: long enough for the
// rate to settle.
constexpr double kSettle = 1.0;

}  // namespace

std::string HumanCount(uint64_t n) {
  static const char* const units[] = {"", "k", "M", "G"};
  if (n < 10000) return std::to_string(n);
  return Scaled(static_cast<double>(n), units, 4, 1000);
}

std::string HumanBytes(uint64_t n) {
  static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
  return Scaled(static_cast<double>(n), units, 5, 1000);
}

std::string HumanDuration(double seconds) {
  if (seconds < 0) seconds = 0;
  unsigned long s = static_cast<unsigned long>(seconds + 0.5);
  char buf[40];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lu h %lu min", s / 3600, (s / 60) % 60);
  else if (s >= 60)
    std::snprintf(buf, sizeof buf, "%lu min %lu s", s / 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lu s", s);
  return buf;
}

std::string FormatSeconds(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", seconds < 0 ? 0 : seconds);
  return buf;
}

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool StderrIsTerminal() { return IsTerminal(stderr); }

void InstallInterruptHandler() { CatchCancelSignals(OnInterrupt); }

bool Interrupted() { return g_interrupted != 0; }

int InterruptSignal() { return g_interrupted; }

void ClearInterrupt() { g_interrupted = 0; }

ProgressDisplay::ProgressDisplay(const std::string& label, const std::string& unit,
                                 uint64_t totalRecords, bool quiet)
    : label_(label), unit_(unit), totalRecords_(totalRecords),
      active_(!quiet && StderrIsTerminal()) {}

void ProgressDisplay::Opening(const std::string& file) {
  InstallInterruptHandler();
  if (active_) Show(label_ + ": opening " + file + " ...");
}

void ProgressDisplay::Update(uint64_t records, uint64_t bytes) {
  if (!active_) return;
  double now = NowSeconds();
  if (!started_) {
    // The clock starts at the first count, after the open.
    started_ = true;
    start_ = now;
  }
  if (now - last_ < 0.2) return;
  last_ = now;
  double elapsed = now - start_;
  std::string line = label_ + ": " + HumanCount(records);
  if (totalRecords_ > 0) line += " of " + HumanCount(totalRecords_);
  line += " " + unit_;
  if (bytes > 0 || totalBytes_ > 0) {
    line += ", " + HumanBytes(bytes);
    if (totalBytes_ > 0) line += " of " + HumanBytes(totalBytes_);
  }
  if (elapsed >= kSettle) {
    bool byBytes = bytes > 0;
    double rate = (byBytes ? static_cast<double>(bytes) : static_cast<double>(records)) / elapsed;
    line += ", " + (byBytes ? HumanBytes(static_cast<uint64_t>(rate)) : HumanCount(static_cast<uint64_t>(rate)) + " " + unit_) + "/s";
    double left = -1;
    if (totalBytes_ > 0 && bytes > 0 && bytes < totalBytes_)
      left = static_cast<double>(totalBytes_ - bytes) * elapsed / static_cast<double>(bytes);
    else if (totalRecords_ > 0 && records > 0 && records < totalRecords_)
      left = static_cast<double>(totalRecords_ - records) * elapsed / static_cast<double>(records);
    if (left >= 0) line += ", " + HumanDuration(left) + " left";
  }
  Show(line);
}

void ProgressDisplay::Show(const std::string& line) {
  size_t len = line.size();
  std::fprintf(stderr, "\r%s%*s", line.c_str(), width_ > len ? static_cast<int>(width_ - len) : 0,
               "");
  std::fflush(stderr);
  width_ = len;
}

void ProgressDisplay::Finish() {
  if (!active_ || width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
  std::fflush(stderr);
  width_ = 0;
}

}  // namespace kdxutil
