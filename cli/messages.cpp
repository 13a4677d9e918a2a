// The code-to-text table of kdxutil: one line for every result and detail
// code of the library, and the exit code for each outcome.
#include "cli/messages.h"

#include "kdxut32.h"

namespace kdxutil {

namespace {

struct Text {
  int32_t code;
  const char* text;
};

const Text kResults[] = {
    {KDX_OK, "success"},
    {KDX_CANCELLED, "cancelled"},
    {KDX_RECMGR_FAILED, "the record manager failed on the data file"},
    {KDX_FILE_FAILED, "a file or memory failure"},
    {KDX_FAILED, "failed"},
    {KDX_INDEX_FAILED, "the record manager failed on the external index file"},
    {KDX_TARGET_FAILED, "the record manager failed on the target file"},
    {KDX_CANCEL_AFTER_FAILURE, "cancelled after a failure"},
    {KDX_CANCEL_AFTER_RECMGR, "cancelled after a record manager failure"},
    {KDX_BAD_STATUS_POINTER, "invalid status pointer"},
};

const Text kDetails[] = {
    {4006, "cancelled through the progress callback"},
    {4007, "\"record=\" missing or malformed"},
    {4008, "\"variable=\" missing or malformed"},
    {4009, "\"key=\" missing or malformed"},
    {4010, "\"page=\" missing or malformed"},
    {4011, "\"position=\" missing or malformed"},
    {4012, "\"length=\" missing or malformed"},
    {4013, "\"duplicates=\" missing or malformed"},
    {4014, "\"modifiable=\" missing or malformed"},
    {4015, "\"type=\" missing or malformed"},
    {4017, "\"value=\" missing or malformed where the null flags require it"},
    {4018, "\"segment=\" missing or malformed"},
    {4019, "ACS: a code page ID without a country ID"},
    {4020, "ACS: a country ID without a code page ID"},
    {4022, "unknown keyword"},
    {4026, "comment text longer than 5119 characters"},
    {4027, "layout type neither 1 nor 2"},
    {4028, "statistics buffer missing"},
    {4029, "description file name missing"},
    {4030, "the report or description file could not be opened, positioned, read, written or closed"},
    {4031, "ACS source list entry of unknown kind"},
    {4032, "the sequential file could not be created, opened, read, written or closed, or its format is wrong"},
    {4033, "invalid argument (a name missing or too long, or a key number out of range)"},
    {4034, "out of memory"},
    {4037, "too many keys or segments"},
    {4038, "report file name missing"},
    {4039, "internal inconsistency"},
    {4040, "first file name missing"},
    {4041, "second file name missing"},
    {4043, "a large buffer could not be unlocked"},
    {4044, "a large buffer could not be freed"},
    {4045, "the leading comment is not closed by \"*/\""},
    {4046, "an alternate segment names no ACS"},
    {4047, "an item has no \"=\""},
    {4048, "invalid value"},
    {4049, "unknown type name"},
    {4050, "an ACS file could not be opened, read (265 bytes) or closed"},
    {4051, "alternate segments of one key name different ACS definitions"},
    {4052, "\"nullkey=\" in a segment that also has \"manual=\" or \"null=\""},
    {4053, "comment buffer missing"},
    {4056, "both \"huge=\" and \"vats=\" given"},
    {4058, "an owner name longer than 8 characters"},
    {4059, "a large buffer could not be locked"},
    {4060, "key segments missing"},
};

// The record manager's statuses, and what to do where it is obvious.
const Text kEngineStatuses[] = {
    {1, "the record manager does not know the operation"},
    {2, "the file could not be read, written or closed (is the disk full, or is it a directory?)"},
    {3, "the file is not open"},
    {5, "a record's key value is already in a key that allows no duplicates"},
    {8, "there is no current record"},
    {9, "end of file"},
    {11, "invalid file name (missing, empty or longer than 4095 bytes)"},
    {12, "no such data file"},
    {14, "not a data file or damaged"},
    {18, "no space left on the device"},
    {22, "a record is longer than the buffer"},
    {23, "the data buffer is too short"},
    {26, "one entry of every key does not fit a page: give a larger page size"},
    {28, "the record length does not fit a page: give a larger page size or a shorter record"},
    {29, "a key does not fit a page: give a larger page size or a shorter key"},
    {30, "the layout is malformed or inconsistent"},
    {31, "the page size must be a multiple of 512 from 512 to 4096"},
    {32, "a record length is wrong for the file"},
    {40, "the file has no key of that number (keys count from 0)"},
    {43, "no record is at that position"},
    {46, "the file could only be opened for reading: check its permissions"},
    {51, "the data file has an owner name: give it with --owner-prompt, --owner-file or "
         "--owner-env"},
    {52, "the owner name is longer than 8 characters"},
    {54, "a record is over 256 MiB, or the file is full"},
    {59, "the file exists: give --force to replace it"},
    {62, "a piece or append descriptor is malformed"},
    {65, "the record manager ran out of memory"},
    {85, "the data file is in use by another process"},
    {86, "the position block is already in use"},
    {103, "no bytes of the record remain"},
};

template <size_t N>
const char* Find(const Text (&table)[N], int32_t code) {
  for (const Text& t : table)
    if (t.code == code) return t.text;
  return nullptr;
}

bool CarriesEngineStatus(uint16_t result) {
  return result == KDX_RECMGR_FAILED || result == KDX_INDEX_FAILED ||
         result == KDX_TARGET_FAILED || result == KDX_CANCEL_AFTER_RECMGR;
}

}  // namespace

const char* ResultText(uint16_t result) {
  const char* t = Find(kResults, result);
  return t ? t : "unknown result";
}

const char* DetailText(int32_t detail) { return Find(kDetails, detail); }

std::string EngineStatusText(int32_t status) {
  const char* t = Find(kEngineStatuses, status);
  return t != nullptr ? t : "the record manager refused the call";
}

std::string Message(uint16_t result, int32_t detail) {
  std::string m;
  if (CarriesEngineStatus(result)) {
    m = detail == 5 && result == KDX_RECMGR_FAILED ? "records rejected as duplicates were skipped"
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
  if (result == KDX_RECMGR_FAILED && detail == 5) return kExitDuplicates;
  return kExitFailure;
}

}  // namespace kdxutil
