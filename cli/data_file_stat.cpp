// Open, statistics and close on the record manager for kdxutil.
#include "cli/data_file_stat.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/file_look.h"
#include "cli/messages.h"
#include "cli/write_limit.h"
#include "engine/file_format.h"
#include "frame/bytes.h"
#include "kdxut32.h"
#include "recmgr/owner_name.h"
#include "recmgr/recmgr.h"

namespace kdxutil {

// Opens data files on the record manager, reads their statistics and closes them, and turns
// failing statuses into text. HeldDataFile keeps the position block that its open, statistics and
// close calls share, so Statistics needs a successful Open before it. The free functions build on
// that class, either leaving the file open in the caller's object or closing it before they
// return. OpenProblem words a failed open and falls back on EngineProblem.
std::string EngineProblem(int32_t status, const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a failed look as false instead of throwing.
  if ((status == RM_STATUS_IO_ERROR || status == RM_STATUS_FILE_NOT_FOUND ||
       status == RM_STATUS_FILE_DAMAGED) &&
      std::filesystem::is_directory(path, ec))
    return "is a directory";
  if (status == RM_STATUS_RECORD_LIMIT) {
    std::string reason = MapLimitReason(path);
    if (!reason.empty()) return reason;
  }
  return EngineStatusText(status);
}

std::string CutRecordNote(const std::string& path, const char* owner, uint32_t before,
                          uint64_t inserted) {
  std::vector<uint8_t> after;
  std::string unused;
  // With 100 records before and 40 inserted, a count of 141 gives the note and 140 gives none.
  // inserted is 64 bits wide, so the sum does not wrap at 32 bits.
  if (!ReadDataFileStatistics(path, owner, &after, &unused) ||
      kdx::GetU32(after.data(), KDX_FS_RECORD_COUNT) != before + inserted + 1)
    return "";
  return ", and a long record after them is in it cut short where its appends stopped";
}

std::string OpenProblem(int32_t status, const std::string& path, const char* owner) {
  // An open reads beside a writer; it gets 85 only while a create holds
  // the file, or while a writer's commits keep coming in its way.
  std::string text = status == RM_STATUS_OWNER_MISMATCH && owner != nullptr
                         ? "the owner name given does not match the data file's"
                     : status == RM_STATUS_FILE_IN_USE
                         ? "a writer holds the data file (it is being created or written): wait "
                           "for it to end, then try again"
                         : EngineProblem(status, path);
  text = "cannot open: " + text + " (status " + std::to_string(status) + ")";
  if (status != RM_STATUS_FILE_DAMAGED) return text;
  // Not one of our data files: say what it is when its first bytes tell.
  FileLook look = LookAt(path);
  // These hints are added only for the damaged-file status; other statuses returned above without
  // reading the file's first bytes.
  if (look.kind == FileLook::kSequential) text += ": it looks like a sequential file";
  if (look.kind == FileLook::kDataFile && look.formatVersion != 0 &&
      look.formatVersion < rm::kFormatVersion)
    text += ": it was made by an earlier version of this record manager (file format " +
            std::to_string(look.formatVersion) +
            "): save it with that version's kdxutil, then create and load it with this one";
  if (look.kind == FileLook::kCompressed)
    text += std::string(": it is compressed with ") + look.format + ": uncompress it first";
  return text;
}

bool HeldDataFile::Open(const std::string& path, const char* owner, std::string* problem) {
  // Lets one object be opened again: a file it still holds is closed first, and that close's
  // status is dropped.
  Close();
  status_ = 0;
  // This refusal leaves status_ at 0, so openStatus alone does not tell success; the return value
  // does.
  if (path.size() > KDX_MAX_FILE_NAME) {
    *problem = "the name is longer than " + std::to_string(KDX_MAX_FILE_NAME) + " characters";
    return false;
  }
  std::memset(position_, 0, sizeof position_);
  std::memset(key_, 0, sizeof key_);
  // The extra byte is the terminating zero.
  std::memcpy(key_, path.c_str(), path.size() + 1);
  uint16_t rc = kdx::OpenDataFile(position_, key_, owner, -1);
  status_ = rc;
  if (rc != 0) {
    *problem = OpenProblem(rc, path, owner);
    return false;
  }
  path_ = path;
  open_ = true;
  return true;
}

bool HeldDataFile::Statistics(std::vector<uint8_t>* stat, std::string* problem) {
  stat->assign(KDX_STAT_BUFFER_SIZE, 0);
  // A key buffer of its own keeps the path in key_ untouched for Close.
  uint8_t statKey[RM_KEY_BUFFER_SIZE] = {};
  uint16_t length = KDX_STAT_BUFFER_SIZE;
  uint16_t rc = kdx::RecordManagerCall(RM_OP_STAT, position_, stat->data(), &length, statKey, -1);
  if (rc != 0) {
    *problem = "cannot read the statistics: " + EngineStatusText(rc) + " (status " +
               std::to_string(rc) + ")";
    return false;
  }
  return true;
}

uint16_t HeldDataFile::Close() {
  if (!open_) return 0;
  uint16_t rc = kdx::RecordManagerCall(RM_OP_CLOSE, position_, nullptr, nullptr, key_, 0);
  // Cleared even when the close failed, so the destructor does not close the same position block
  // again.
  open_ = false;
  return rc;
}

uint32_t HeldRecordCount(HeldDataFile* held, const char* path, const char* owner) {
  std::vector<uint8_t> stat;
  std::string problem;
  // Statistics runs only after a successful Open. If it fails, the file stays open in held; a 0
  // can also mean an empty file.
  if (!held->Open(path, owner, &problem) || !held->Statistics(&stat, &problem)) return 0;
  return kdx::GetU32(stat.data(), KDX_FS_RECORD_COUNT);
}

bool ReadDataFileStatistics(const std::string& path, const char* owner, std::vector<uint8_t>* stat,
                            std::string* problem) {
  HeldDataFile file;
  if (!file.Open(path, owner, problem)) return false;
  bool ok = file.Statistics(stat, problem);
  // The close's status is not passed on: the result tells only whether the statistics were read.
  file.Close();
  return ok;
}

}  // namespace kdxutil
