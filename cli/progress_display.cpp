// Progress line, Ctrl-C flag and terminal detection for kdxutil.
#include "cli/progress_display.h"

#include <chrono>
#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define KDX_ISATTY _isatty
#define KDX_FILENO _fileno
#else
#include <unistd.h>
#define KDX_ISATTY isatty
#define KDX_FILENO fileno
#endif

namespace kdxutil {

namespace {
volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

std::string Duration(double seconds) {
  if (seconds < 0) seconds = 0;
  unsigned long s = static_cast<unsigned long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%luh%02lum", s / 3600, (s / 60) % 60);
  else
    std::snprintf(buf, sizeof buf, "%lum%02lus", s / 60, s % 60);
  return buf;
}
}  // namespace

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool StderrIsTerminal() { return KDX_ISATTY(KDX_FILENO(stderr)) != 0; }

void InstallInterruptHandler() { std::signal(SIGINT, OnInterrupt); }

bool Interrupted() { return g_interrupted != 0; }

void ClearInterrupt() { g_interrupted = 0; }

ProgressDisplay::ProgressDisplay(const std::string& label, const std::string& unit,
                                 uint64_t total, bool quiet)
    : label_(label), unit_(unit), total_(total), active_(!quiet && StderrIsTerminal()),
      start_(NowSeconds()), last_(0) {}

void ProgressDisplay::Update(uint64_t done) {
  if (!active_) return;
  double now = NowSeconds();
  if (now - last_ < 0.2) return;
  last_ = now;
  double elapsed = now - start_;
  double rate = elapsed > 0 ? done / elapsed : 0;
  char line[200];
  int n;
  if (total_ > 0) {
    double left = rate > 0 && done < total_ ? (total_ - done) / rate : 0;
    n = std::snprintf(line, sizeof line, "%s: %llu of %llu %s (%.0f%%), %.0f/s, %s left",
                      label_.c_str(), static_cast<unsigned long long>(done),
                      static_cast<unsigned long long>(total_), unit_.c_str(),
                      100.0 * static_cast<double>(done) / static_cast<double>(total_), rate,
                      Duration(left).c_str());
  } else {
    n = std::snprintf(line, sizeof line, "%s: %llu %s, %.0f/s", label_.c_str(),
                      static_cast<unsigned long long>(done), unit_.c_str(), rate);
  }
  size_t len = n > 0 ? static_cast<size_t>(n) : 0;
  std::fprintf(stderr, "\r%s%*s", line, width_ > len ? static_cast<int>(width_ - len) : 0, "");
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
