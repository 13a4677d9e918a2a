// Countdown I/O fault injection: counts the platform layer's system calls
// by kind and hands the chosen error to the n-th one.
#include "frame/io_fault.h"

#include <atomic>
#include <cerrno>

namespace kdx {

namespace {
constexpr int kKinds = static_cast<int>(IoKind::kAny) + 1;
std::atomic<bool> g_on{false};
std::atomic<int> g_kind{0};
std::atomic<long> g_at{0};
std::atomic<int> g_error{0};
std::atomic<bool> g_fired{false};
std::atomic<long> g_fires{0};
// A fault is meant for one call. One that kept firing (a fault in the seam
// itself) would make the calls that retry an interruption retry for ever:
// past this many, it fails them with an I/O error instead, so the run ends
// and the sweep fails on the count (IoFaultFires).
constexpr long kMaxFires = 1000;
std::atomic<long> g_counts[kKinds];
}  // namespace

void IoFailAt(IoKind kind, long n, IoError error) {
  g_on = false;
  for (auto& c : g_counts) c = 0;
  g_fired = false;
  g_fires = 0;
  g_kind = static_cast<int>(kind);
  g_at = n;
  g_error = static_cast<int>(error);
  g_on = true;
}

void IoFaultsOff() { g_on = false; }

long IoCallCount(IoKind kind) { return g_counts[static_cast<int>(kind)].load(); }

bool IoFaultFired() { return g_fired.load(); }

long IoFaultFires() { return g_fires.load(); }

int IoErrno(IoError error) {
  switch (error) {
    case IoError::kNone:
    case IoError::kShort: return 0;
    case IoError::kNoSpace: return ENOSPC;
    case IoError::kTooLarge: return EFBIG;
    case IoError::kAccess: return EACCES;
    case IoError::kTooManyFiles: return EMFILE;
    case IoError::kInterrupted: return EINTR;
    default: return EIO;
  }
}

IoError IoFaultFor(IoKind kind) {
  if (!g_on.load(std::memory_order_relaxed)) return IoError::kNone;
  long all = ++g_counts[static_cast<int>(IoKind::kAny)];
  long mine = ++g_counts[static_cast<int>(kind)];
  int watched = g_kind.load();
  long n = watched == static_cast<int>(IoKind::kAny) ? all
           : watched == static_cast<int>(kind)       ? mine
                                                     : 0;
  if (n <= 0 || n != g_at.load()) return IoError::kNone;
  g_fired = true;
  if (++g_fires > kMaxFires) return IoError::kIo;
  return static_cast<IoError>(g_error.load());
}

int IoFaultErrno(IoKind kind) {
  IoError e = IoFaultFor(kind);
  if (e == IoError::kInterrupted || e == IoError::kShort) return 0;
  int code = IoErrno(e);
  if (code != 0) errno = code;
  return code;
}

}  // namespace kdx
