// Test-only I/O fault injection in the platform layer, beside the heap
// fault switch: a test makes the n-th system call of a kind (or of any
// kind) fail with a chosen error, be interrupted, or move fewer bytes than
// asked. Interrupted calls are retried and short reads and writes continued
// by the platform layer, as real ones are; the other errors fail the call.
// Off (one relaxed atomic load per call) unless a test turns it on. Not part
// of the exported interface.
#ifndef KDX_FRAME_IO_FAULT_H_
#define KDX_FRAME_IO_FAULT_H_

namespace kdx {

enum class IoKind {
  kOpen,    // opening an existing file
  kCreate,  // creating or truncating a file
  kRead,
  kWrite,
  kSeek,
  kSize,  // asking or changing a file's size (a map growing its file)
  kSync,
  kClose,
  kRemove,
  kRename,
  kLock,  // taking a lock on an open file
  kAny,  // for IoFailAt and IoCallCount: every kind
};

enum class IoError {
  kNone,
  kIo,           // EIO
  kNoSpace,      // ENOSPC
  kTooLarge,     // EFBIG
  kAccess,       // EACCES
  kTooManyFiles, // EMFILE
  kInterrupted,  // EINTR: retried
  kShort,        // a read or write that moves fewer bytes (at least one): continued
};

// Starts counting the calls from 0 and makes the n-th call of `kind` from
// now (1 = the next one) meet `error`; with n <= 0 or kNone, only counts.
void IoFailAt(IoKind kind, long n, IoError error);
// Stops counting and injecting.
void IoFaultsOff();
// Calls of `kind` (kAny: of every kind) since the last IoFailAt.
long IoCallCount(IoKind kind = IoKind::kAny);
// True when the injected fault was met since the last IoFailAt.
bool IoFaultFired();
// How many calls met it (1 when the seam works; a fault that keeps firing
// fails the calls past the thousandth with an I/O error, so no retry loop
// runs for ever).
long IoFaultFires();

// Internal, for the platform layer: counts a call of `kind` and tells what
// it must meet (kNone: go to the system).
IoError IoFaultFor(IoKind kind);

// The errno value of an injected error (EINTR for an interruption; 0 for
// none or a short count). The C runtimes of both builds define them.
int IoErrno(IoError error);

// For calls into the C library made outside the platform layer (kdxutil's
// own files): counts a call of `kind` and returns 0 when it is to go ahead
// (an interruption or short count too: the C library retries and continues
// those itself), else the injected error's errno value, also left in errno.
int IoFaultErrno(IoKind kind);

// For system calls made outside the platform layer (the record manager's
// own, and its storage library's): counts a call of `kind` and returns 0
// when it is to go ahead, else the system's error code of the injected
// fault (errno, or the Win32 error), also left as the last error. An
// interruption or short count goes ahead: the libraries making such calls
// retry and continue them themselves. Defined by the platform layer.
int IoFaultSystemError(IoKind kind);

}  // namespace kdx

#endif  // KDX_FRAME_IO_FAULT_H_
