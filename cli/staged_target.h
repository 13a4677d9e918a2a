// The data file or index file that kdxutil clone and kdxutil index build:
// made by the record manager under a fresh name beside its target, filled
// and closed there, and renamed into place only when complete, so that a
// kill leaves the target as it was (absent, or the file --force or
// --replace would have replaced), never a partial file under its name.
// The record manager is told that no one else sees the file, so that it
// may build its keys in bulk at its last close.
#ifndef KDX_CLI_STAGED_TARGET_H_
#define KDX_CLI_STAGED_TARGET_H_

#include <string>

namespace kdxutil {

class StagedTarget {
 public:
  StagedTarget() = default;
  ~StagedTarget() { Discard(); }
  StagedTarget(const StagedTarget&) = delete;
  StagedTarget& operator=(const StagedTarget&) = delete;

  // Chooses the name beside `target` and holds it with an empty file, made
  // new (the record manager's create then replaces it). False with
  // *problem when no free name is found. A folder where no file can be
  // made still gets a name: the create there fails with its own status.
  bool Begin(const std::string& target, std::string* problem);
  // Where the record manager builds the file.
  const std::string& path() const { return path_; }
  // Moves the finished, closed file to the target, replacing one only when
  // `replace`. False with *problem ("cannot rename the finished file to it
  // (REASON); it is kept as PATH"): the file stays under its own name.
  bool Commit(bool replace, std::string* problem);
  // After a failure: moves what was built to the target as Commit does
  // and returns the name it is kept under (its own when the move fails);
  // "" when nothing was built (the file is removed then).
  std::string Keep(bool replace);
  // Removes the file; false when it is there and cannot be removed.
  bool Discard();

 private:
  std::string target_, path_;
};

}  // namespace kdxutil

#endif  // KDX_CLI_STAGED_TARGET_H_
