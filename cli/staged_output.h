// The files kdxutil writes and reads besides data files, made safe to
// replace and to stream:
// - StagedOutput: the operation writes a new file beside the target, which
//   is renamed over the target only when the operation succeeded; after a
//   failure what was written is kept as TARGET.partial, never as TARGET.
//   "-" (standard output) and targets that are no regular file (a pipe, a
//   device) are written through a private temporary file that is copied to
//   them, opened for writing only, once it is complete.
// - StagedInput: "-" (standard input) and sources that are no regular file
//   are copied to a private temporary file first, so that the library can
//   read them like any file.
// In both, no record or file size limit applies beyond the disk's room.
#ifndef KDX_CLI_STAGED_OUTPUT_H_
#define KDX_CLI_STAGED_OUTPUT_H_

#include <string>

#include "cli/temp_file.h"

namespace kdxutil {

// "-", the name of standard input and output on kdxutil's command lines.
bool IsStandardStream(const std::string& name);
// Whether `name` is written or read as a stream rather than a regular
// file: "-", or an existing file of another kind (a pipe, a device).
bool IsStream(const std::string& name);

// Creates an empty file under a fresh name beside `target`
// ("TARGET.kdxutil-PID-N.tmp"), never over an existing file or link. 0
// when made; EEXIST when no free name was found; else the errno. *path
// is the name made, or the last one tried.
int CreateBeside(const std::string& target, std::string* path);
// The longest name CreateBeside may try for `target`.
size_t BesideNameLength(const std::string& target);

class StagedOutput {
 public:
  enum Kind { kBinary, kText };  // kText: CR LF written as the platform's line end on standard output
  StagedOutput() = default;
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // Prepares the file the operation writes for `target`. False with
  // *problem when it cannot be made.
  bool Begin(const std::string& target, Kind kind, std::string* problem);
  // Where the operation writes.
  const std::string& path() const { return path_; }
  // The target as messages name it ("standard output" for "-").
  std::string TargetName() const;
  // Whether the target is a stream, written through a private copy.
  bool stream() const { return stream_; }
  // "cannot stage standard output's copy in /tmp (TMPDIR): REASON", for a
  // stream whose private copy could not be made or written.
  std::string StagingProblem(const std::string& reason) const;
  // Moves the finished file into place. False with *problem; a finished
  // file that cannot be renamed is kept under its own name, which the
  // problem gives.
  bool Commit(std::string* problem);
  // After a failure: keeps what was written as TARGET.partial and returns
  // that name; removes it and returns "" when nothing was written or the
  // target is a stream.
  std::string KeepPartial();

 private:
  void Discard();
  std::string target_, path_;
  Kind kind_ = kBinary;
  bool stream_ = false;  // standard output or a non-regular file
  TempFile temp_;
};

class StagedInput {
 public:
  // Makes `source` readable as a file: a regular file is used as it is;
  // "-" and other files are copied to a private temporary file. False
  // with *problem when the source cannot be read, or its copy cannot be
  // made ("cannot stage standard input's copy in /tmp (TMPDIR): ...").
  bool Begin(const std::string& source, std::string* problem);
  const std::string& path() const { return path_; }
  bool copied() const { return !temp_.path().empty(); }

 private:
  std::string path_;
  TempFile temp_;
};

// The reason of the last failed C library call, as a phrase; "broken pipe:
// the reader stopped early" for a closed pipe.
std::string SystemReason();

}  // namespace kdxutil

#endif  // KDX_CLI_STAGED_OUTPUT_H_
