// kdxutil's messages: the texts of the library's result and detail codes
// and of the record manager's statuses (from their tables), kdxutil's
// advice on a few statuses, and the exit code for each outcome.
#include "cli/messages.h"

#include "frame/codes.h"
#include "kdxut32.h"
#include "recmgr/status_texts.h"
#include "rm_status.h"

namespace kdxutil {

namespace {

struct Advice {
  int32_t status;
  const char* text;  // follows the status's own text
};

// kdxutil's advice on the statuses where what to do is obvious.
const Advice kAdvice[] = {
    {RM_STATUS_IO_ERROR, " (is the disk full, or is it a directory?)"},
    {RM_STATUS_KEYS_DO_NOT_FIT, ": give a larger page size"},
    {RM_STATUS_RECORD_DOES_NOT_FIT, ": give a larger page size or a shorter record"},
    {RM_STATUS_KEY_TOO_LONG, ": give a larger page size or a shorter key"},
    {RM_STATUS_READ_ONLY, ": check its permissions"},
    {RM_STATUS_OWNER_MISMATCH, ": give it with --owner-prompt, --owner-file or --owner-env"},
    {RM_STATUS_FILE_EXISTS, ": give --force to replace it"},
    {RM_STATUS_FILE_IN_USE,
     " (written, created or checked there): try again when it has finished"},
};

bool CarriesEngineStatus(uint16_t result) {
  return result == KDX_RECMGR_FAILED || result == KDX_INDEX_FAILED ||
         result == KDX_TARGET_FAILED || result == KDX_CANCEL_AFTER_RECMGR;
}

}  // namespace

const char* ResultText(uint16_t result) {
  const char* t = kdx::ResultCodes().Text(result);
  return t ? t : "unknown result";
}

const char* DetailText(int32_t detail) { return kdx::DetailCodes().Text(detail); }

std::string EngineStatusText(int32_t status) {
  const char* t = kdx::RecordManagerStatuses().Text(status);
  if (t == nullptr) return "the record manager refused the call";
  std::string text = t;
  for (const Advice& a : kAdvice)
    if (a.status == status) text += a.text;
  return text;
}

std::string Message(uint16_t result, int32_t detail) {
  std::string m;
  if (CarriesEngineStatus(result)) {
    m = detail == RM_STATUS_DUPLICATE_KEY && result == KDX_RECMGR_FAILED
            ? "records rejected as duplicates were skipped"
            : EngineStatusText(detail);
    if (result == KDX_CANCEL_AFTER_RECMGR) m = "cancelled after: " + m;
  } else if (const char* d = DetailText(detail)) {
    m = result == KDX_CANCEL_AFTER_FAILURE ? std::string("cancelled after: ") + d : d;
  } else {
    m = ResultText(result);
  }
  return m + " (" + std::to_string(result) + "/" + std::to_string(detail) + ")";
}

int ExitCodeFor(uint16_t result, int32_t detail) {
  if (result == KDX_OK) return kExitOk;
  if (result == KDX_CANCELLED || result == KDX_CANCEL_AFTER_FAILURE ||
      result == KDX_CANCEL_AFTER_RECMGR)
    return kExitCancelled;
  if (result == KDX_RECMGR_FAILED && detail == RM_STATUS_DUPLICATE_KEY) return kExitDuplicates;
  return kExitFailure;
}

}  // namespace kdxutil
