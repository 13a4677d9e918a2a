// Create and create-with-owner on the record manager for kdxutil.
#include "cli/data_file_create.h"

#include <algorithm>
#include <cstring>

#include "cli/data_file_stat.h"
#include "cli/write_limit.h"
#include "frame/bytes.h"
#include "kdxut32.h"
#include "recmgr/owner_name.h"
#include "recmgr/recmgr.h"
#include "rm_status.h"

namespace kdxutil {

namespace {
// Creates a data file with one record manager call and words its refusal. CreateDataFile hands
// over the layout alone, or behind an owner area when an owner name is given. CreateRefusal takes
// the status that call returned, with the same layout and path, and adds the layout values the
// status concerns.
constexpr int8_t kReplaceClosed = 0;
constexpr int8_t kRefuseExisting = -1;
}  // namespace

uint16_t CreateDataFile(const char* path, const std::vector<uint8_t>& layout, const char* owner,
                        bool replace) {
  uint8_t positionBlock[RM_POSITION_BLOCK_SIZE] = {};
  char keyBuffer[RM_KEY_BUFFER_SIZE] = {};
  // The buffer starts zeroed and at most its size less one is copied, so the path stays
  // zero-terminated; a longer path would be cut.
  std::memcpy(keyBuffer, path, std::min<size_t>(std::strlen(path), RM_KEY_BUFFER_SIZE - 1));
  int8_t mode = replace ? kReplaceClosed : kRefuseExisting;
  if (owner == nullptr) {
    // The call takes a writable buffer and length, so it gets a copy and the caller's layout stays
    // as it was.
    std::vector<uint8_t> data = layout;
    uint16_t length = static_cast<uint16_t>(data.size());
    return kdx::RecordManagerCall(RM_OP_CREATE, positionBlock, data.data(), &length, keyBuffer,
                                  mode);
  }
  // Create with owner: a 9-byte owner area (the name and a zero), then the
  // layout. The area is wiped as soon as the call returns.
  std::vector<uint8_t> data(RM_OWNER_AREA_SIZE, 0);
  // A longer name is cut to RM_MAX_OWNER_NAME bytes. With an 8-character name, bytes 0 to 7 hold
  // it, byte 8 stays zero and the layout starts at byte 9.
  std::memcpy(data.data(), owner, std::min<size_t>(std::strlen(owner), RM_MAX_OWNER_NAME));
  data.insert(data.end(), layout.begin(), layout.end());
  uint16_t length = static_cast<uint16_t>(data.size());
  uint16_t status = kdx::RecordManagerCall(RM_OP_CREATE_OWNED, positionBlock, data.data(), &length,
                                           keyBuffer, mode);
  kdx::WipeOwnerBytes(data.data(), RM_OWNER_AREA_SIZE);
  return status;
}

// A page size of 1000 refused as invalid gives the reason, then " (page size 1000)", then the
// status. The layout must reach past the fields read here.
std::string CreateRefusal(uint16_t status, const std::vector<uint8_t>& layout,
                          const std::string& path) {
  unsigned page = kdx::GetU16(layout.data(), KDX_FS_PAGE_SIZE);
  unsigned record = kdx::GetU16(layout.data(), KDX_FS_RECORD_LENGTH);
  std::string value;
  if (status == RM_STATUS_INVALID_PAGE_SIZE)
    value = " (page size " + std::to_string(page) + ")";
  else if (status == RM_STATUS_RECORD_DOES_NOT_FIT)
    value = " (record length " + std::to_string(record) + ", page size " + std::to_string(page) + ")";
  else if (status == RM_STATUS_INVALID_LAYOUT || status == RM_STATUS_KEYS_DO_NOT_FIT ||
           status == RM_STATUS_KEY_TOO_LONG)
    value = " (record length " + std::to_string(record) + ", page size " + std::to_string(page) +
            ", key count " + std::to_string(kdx::GetU8(layout.data(), KDX_FS_KEY_COUNT)) + ")";
  // A folder that cannot be written, or a file that cannot grow: the
  // system's reason.
  std::string reason = status == RM_STATUS_READ_ONLY ? FolderReason(path)
                                                     : DataFileWriteReason(status, path);
  // No system reason was found, so the status's own text is used.
  if (reason.empty()) reason = EngineProblem(status, path);
  return reason + value + " (status " + std::to_string(status) + ")";
}

}  // namespace kdxutil
