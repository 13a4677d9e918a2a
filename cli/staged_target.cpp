// A data or index file built beside its target and renamed into place.
#include "cli/staged_target.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/io_seam.h"
#include "cli/platform.h"
#include "cli/staged_output.h"
#include "kdxut32.h"
#include "recmgr/recmgr.h"
#include "rm_status.h"

namespace kdxutil {

namespace {

namespace fs = std::filesystem;

// Moves `from` to `to` (see MoveIntoPlace); 0 or the errno.
int Move(const std::string& from, const std::string& to, bool replace) {
  if (SeamFailsRename()) return errno != 0 ? errno : EIO;
  return MoveIntoPlace(from, to, replace);
}

std::string MoveReason(int err) {
  if (err == EEXIST) return "a file of that name was made meanwhile";
  if (err == EBUSY) return "it is open in another program";
  return std::strerror(err);
}

}  // namespace

bool StagedTarget::Begin(const std::string& target, std::string* problem) {
  Discard();
  target_ = target;
  // The record manager takes no longer name: a create would make a file
  // under a shorter one.
  size_t longest = BesideNameLength(target);
  if (longest > KDX_MAX_FILE_NAME) {
    *problem = "the file is built beside it under a name longer than " +
               std::to_string(KDX_MAX_FILE_NAME) + " characters: give a name of at most " +
               std::to_string(KDX_MAX_FILE_NAME - (longest - target.size())) + " characters";
    return false;
  }
  std::string name;
  if (CreateBeside(target, &name) == EEXIST) {
    *problem = "cannot find a free name beside it";
    return false;
  }
  path_ = name;
  // No one else sees the file until it is renamed into place: the record
  // manager may build its keys in bulk (another one refuses the call, and
  // the build goes on as any other).
  uint8_t block[RM_POSITION_BLOCK_SIZE] = {};
  char key[RM_KEY_BUFFER_SIZE] = {};
  std::memcpy(key, path_.data(), std::min<size_t>(path_.size(), RM_KEY_BUFFER_SIZE - 1));
  kdx::RecordManagerCall(RM_OP_BUILD_IN_BULK, block, nullptr, nullptr, key, 0);
  return true;
}

bool StagedTarget::Commit(bool replace, std::string* problem) {
  int err = Move(path_, target_, replace);
  if (err != 0) {
    *problem = "cannot rename the finished file to it (" + MoveReason(err) + "); it is kept as " +
               path_;
    path_.clear();
    return false;
  }
  path_.clear();
  return true;
}

std::string StagedTarget::Keep(bool replace) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path_, ec);
  // The empty file Begin made: the create never ran.
  if (path_.empty() || ec || size == 0) {
    Discard();
    return "";
  }
  std::string kept = Move(path_, target_, replace) == 0 ? target_ : path_;
  path_.clear();
  return kept;
}

bool StagedTarget::Discard() {
  if (path_.empty()) return true;
  std::error_code ec;
  bool there = fs::exists(fs::symlink_status(path_, ec));
  bool removed = !there || SeamRemove(path_.c_str());
  path_.clear();
  return removed;
}

}  // namespace kdxutil
