// Staged outputs and inputs of kdxutil: a new file beside the target
// renamed into place on success, and private temporary copies for standard
// input and output and for pipes.
#include "cli/staged_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/io_seam.h"
#include "cli/platform.h"

namespace kdxutil {

namespace {

namespace fs = std::filesystem;

// Creates `path` new (never an existing file or link), empty; 0 when
// created, else the errno.
int CreateNew(const std::string& path) {
  if (SeamFails(kdx::IoKind::kCreate)) return errno;
  return CreateNewFile(path);
}

// Renames `from` to `to`, replacing `to` if it exists.
bool Replace(const std::string& from, const std::string& to) {
  return !SeamFailsRename() && RenameReplacing(from, to);
}

// Standard input or output in binary mode while it lives.
class BinaryMode {
 public:
  explicit BinaryMode(std::FILE* f) : f_(f), saved_(SetBinaryMode(f)) {}
  ~BinaryMode() { RestoreMode(f_, saved_); }

 private:
  std::FILE* f_;
  int saved_;
};

// "cannot stage standard output's copy in /tmp (TMPDIR): REASON" for the
// private copy of `stream` ("-" or a pipe's name) in direction `of`.
std::string CannotStage(const std::string& stream, const char* of, const std::string& reason) {
  std::string copy = IsStandardStream(stream) ? std::string(of) + "'s copy" : "its copy";
  return "cannot stage " + copy + " in " + TempFile::Where() + ": " + reason;
}

// Copies `in` to `out`. kText turns each CR LF into "\n" for a text stream.
// False with the reason of the side that failed; *writeFailed tells whether
// that was the writing side.
bool CopyStream(std::FILE* in, std::FILE* out, StagedOutput::Kind kind, std::string* problem,
                bool* writeFailed = nullptr) {
  bool unused;
  if (writeFailed == nullptr) writeFailed = &unused;
  *writeFailed = true;
  static char buffer[1 << 16];
  bool pendingCr = false;
  bool readFailed = false;
  for (;;) {
    size_t n = SeamRead(buffer, sizeof buffer, in, &readFailed);
    if (n == 0) break;
    size_t written = 0;
    if (kind == StagedOutput::kBinary) {
      written = SeamWrite(buffer, n, out);
    } else {
      // Text: drop the CR of each CR LF; a CR before anything else stays.
      std::string text;
      text.reserve(n + 1);
      for (size_t i = 0; i < n; ++i) {
        if (pendingCr && buffer[i] != '\n') text.push_back('\r');
        pendingCr = buffer[i] == '\r';
        if (!pendingCr) text.push_back(buffer[i]);
      }
      written = SeamWrite(text.data(), text.size(), out) == text.size() ? n : 0;
    }
    if (written != n) {
      *problem = SystemReason();
      return false;
    }
  }
  if (pendingCr && std::fputc('\r', out) == EOF) {
    *problem = SystemReason();
    return false;
  }
  if (readFailed) {
    *problem = SystemReason();
    *writeFailed = false;
    return false;
  }
  if (std::fflush(out) != 0) {
    *problem = SystemReason();
    return false;
  }
  return true;
}

}  // namespace

namespace {

constexpr unsigned kBesideTries = 1000;

std::string BesideName(const std::string& target, unsigned n) {
  return target + ".kdxutil-" + std::to_string(ProcessId()) + "-" + std::to_string(n) + ".tmp";
}

}  // namespace

int CreateBeside(const std::string& target, std::string* path) {
  for (unsigned n = 0; n < kBesideTries; ++n) {
    *path = BesideName(target, n);
    int err = CreateNew(*path);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

size_t BesideNameLength(const std::string& target) {
  return BesideName(target, kBesideTries - 1).size();
}

bool IsStandardStream(const std::string& name) { return name == "-"; }

bool IsStream(const std::string& name) {
  if (IsStandardStream(name)) return true;
  std::error_code ec;
  fs::file_status st = fs::status(name, ec);
  return !ec && fs::exists(st) && !fs::is_regular_file(st);
}

std::string SystemReason() {
  const char kBrokenPipe[] = "broken pipe: the reader stopped early";
  if (errno == EPIPE || WroteIntoClosedPipe()) return kBrokenPipe;
  return std::strerror(errno);
}

StagedOutput::~StagedOutput() { Discard(); }

void StagedOutput::Discard() {
  if (!stream_ && !path_.empty()) SeamRemove(path_.c_str());
  temp_.Remove();
  path_.clear();
}

std::string StagedOutput::TargetName() const {
  return IsStandardStream(target_) ? "standard output" : target_;
}

std::string StagedOutput::StagingProblem(const std::string& reason) const {
  return CannotStage(target_, "standard output", reason);
}

bool StagedOutput::Begin(const std::string& target, Kind kind, std::string* problem) {
  Discard();
  target_ = target;
  kind_ = kind;
  std::error_code ec;
  if (!IsStandardStream(target) && fs::is_directory(target, ec)) {
    *problem = "is a directory";
    return false;
  }
  stream_ = IsStream(target);
  if (stream_) {
    if (!temp_.Create("output")) {
      *problem = StagingProblem(SystemReason());
      return false;
    }
    path_ = temp_.path();
    return true;
  }
  std::string candidate;
  int err = CreateBeside(target, &candidate);
  if (err == EEXIST) {
    *problem = "cannot find a free name beside it";
    return false;
  }
  if (err != 0) {
    errno = err;
    *problem = "cannot create a file beside it (" + SystemReason() + ")";
    return false;
  }
  path_ = candidate;
  // A replaced file keeps its permissions.
  CopyPermissions(target, path_);
  return true;
}

bool StagedOutput::Commit(std::string* problem) {
  if (!stream_) {
    if (!Replace(path_, target_)) {
      // The finished file stays where it is, under its own name.
      *problem = "cannot rename the finished file to it (" + SystemReason() + "); it is kept as " +
                 path_;
      path_.clear();
      return false;
    }
    path_.clear();
    return true;
  }
  std::FILE* in = SeamOpen(path_.c_str(), "rb");
  if (in == nullptr) {
    *problem = "cannot read the temporary file back (" + SystemReason() + ")";
    return false;
  }
  bool ok;
  if (IsStandardStream(target_)) {
    if (kind_ == kBinary) {
      BinaryMode binary(stdout);
      ok = CopyStream(in, stdout, kind_, problem);
    } else {
      ok = CopyStream(in, stdout, kind_, problem);
    }
  } else {
    // A pipe or device gets the bytes as a file would hold them.
    std::FILE* out = SeamOpen(target_.c_str(), "wb");
    if (out == nullptr) {
      *problem = "cannot open it for writing (" + SystemReason() + ")";
      ok = false;
    } else {
      ok = CopyStream(in, out, kBinary, problem);
      ok = SeamClose(out) && ok;
    }
  }
  std::fclose(in);
  Discard();
  return ok;
}

std::string StagedOutput::KeepPartial() {
  if (path_.empty()) return "";
  std::error_code ec;
  uintmax_t size = fs::file_size(path_, ec);
  if (stream_ || ec || size == 0) {
    Discard();
    return "";
  }
  std::string partial = target_ + ".partial";
  std::string kept = Replace(path_, partial) ? partial : path_;
  path_.clear();
  return kept;
}

bool StagedInput::Begin(const std::string& source, std::string* problem) {
  if (!IsStream(source)) {
    path_ = source;
    return true;
  }
  const char kOf[] = "standard input";
  if (!temp_.Create("input")) {
    *problem = CannotStage(source, kOf, SystemReason());
    return false;
  }
  bool standard = IsStandardStream(source);
  std::FILE* in = standard ? stdin : SeamOpen(source.c_str(), "rb");
  if (in == nullptr) {
    *problem = "cannot open it (" + SystemReason() + ")";
    return false;
  }
  std::FILE* out = SeamOpen(temp_.path().c_str(), "wb");
  bool ok = out != nullptr;
  bool writeFailed = !ok;
  if (!ok) {
    *problem = SystemReason();
  } else if (standard) {
    BinaryMode binary(stdin);
    ok = CopyStream(in, out, StagedOutput::kBinary, problem, &writeFailed);
  } else {
    ok = CopyStream(in, out, StagedOutput::kBinary, problem, &writeFailed);
  }
  if (out != nullptr && !SeamClose(out) && ok) {
    ok = false;
    writeFailed = true;
    *problem = SystemReason();
  }
  if (!ok && writeFailed) *problem = CannotStage(source, kOf, *problem);
  if (!standard) std::fclose(in);
  path_ = temp_.path();
  return ok;
}

}  // namespace kdxutil
