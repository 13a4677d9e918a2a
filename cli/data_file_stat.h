// A data file's statistics read straight from the record manager for
// kdxutil's commands: open (with the owner name, if any), statistics, close;
// or the file held open around an operation. The calls go through the
// library's record manager entry (recmgr/recmgr.h), which tests can script.
#ifndef KDX_CLI_DATA_FILE_STAT_H_
#define KDX_CLI_DATA_FILE_STAT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "rm_status.h"

namespace kdxutil {

// A data file held open on the record manager. While it is held, other
// opens of the same file in this process (such as the one inside a save)
// share the records already loaded instead of reading the file again.
class HeldDataFile {
 public:
  HeldDataFile() = default;
  ~HeldDataFile() { Close(); }
  HeldDataFile(const HeldDataFile&) = delete;
  HeldDataFile& operator=(const HeldDataFile&) = delete;

  // Opens `path` (at most 254 characters) with the owner name, if any. On a
  // failure returns false with *problem saying why (without the path, which
  // the caller's message names).
  bool Open(const std::string& path, const char* owner, std::string* problem);
  // The record manager's status of the last Open (0: it opened, or the
  // name was refused before the call).
  uint16_t openStatus() const { return status_; }
  // Fills *stat (KDX_STAT_BUFFER_SIZE bytes) with the file's statistics.
  bool Statistics(std::vector<uint8_t>* stat, std::string* problem);
  // Closes the file if it is open; returns the record manager's status (0
  // when it was not open). When this is the file's last open, the close
  // is what writes and syncs what an operation inserted.
  uint16_t Close();

 private:
  uint8_t position_[RM_POSITION_BLOCK_SIZE] = {};
  uint8_t key_[RM_KEY_BUFFER_SIZE] = {};
  std::string path_;
  uint16_t status_ = 0;
  bool open_ = false;
};

// Opens the data file into `held` and returns its record count, for a
// progress display; 0 when the file cannot be asked (the operation that
// follows then reports why).
uint32_t HeldRecordCount(HeldDataFile* held, const char* path, const char* owner);

// Fills *stat (KDX_STAT_BUFFER_SIZE bytes) with the statistics of the data
// file `path` (at most 254 characters): open, statistics, close. On a record
// manager failure returns false with *problem saying which call failed and
// its status.
bool ReadDataFileStatistics(const std::string& path, const char* owner, std::vector<uint8_t>* stat,
                            std::string* problem);

// ", and a long record after them is in it cut short where its appends
// stopped" when the data file `path`, which held `before` records, now
// holds one more than the `inserted` a write reported: the long record
// whose appends failed stays with the bytes it got, and is not counted.
// Empty otherwise (also when its statistics cannot be read).
std::string CutRecordNote(const std::string& path, const char* owner, uint32_t before,
                          uint64_t inserted);

// The text of a record manager status about `path`: "is a directory" for
// a directory, else EngineStatusText.
std::string EngineProblem(int32_t status, const std::string& path);

// Why the open of the data file `path` failed with `status`: "cannot open:
// TEXT (status N)". With an owner name given (`owner` not null), 51 says
// the name does not match; a file that is no data file (14) is named for
// what its first bytes show (a sequential file, a compressed file).
std::string OpenProblem(int32_t status, const std::string& path, const char* owner);

}  // namespace kdxutil

#endif  // KDX_CLI_DATA_FILE_STAT_H_
