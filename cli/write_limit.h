// Why a write into a file most likely failed when the library reports only
// that it did: the process's file size limit reached, no space left on the
// file's device, a folder that cannot be written, and for a data file the
// record manager's map limit or record limit reached, or a record longer
// than a data file holds. kdxutil adds the reason to its message.
#ifndef KDX_CLI_WRITE_LIMIT_H_
#define KDX_CLI_WRITE_LIMIT_H_

#include <cstdint>
#include <string>

namespace kdxutil {

// "file too large (the file size limit is N bytes)" when `path` is within
// `slack` bytes of the file size limit, "no space left on the device" when
// its folder's device has no free space, or empty when neither explains it.
std::string WriteLimitReason(const std::string& path, uint64_t slack = 0);

// The most bytes a record of a data file holds (256 MiB).
constexpr uint64_t kMaxRecordBytes = uint64_t(256) << 20;

// The record a write into a data file stopped at, where the host knows it
// (a load reads each record's length from the sequential file): its number
// from 1 and its length; a length of 0 when it is not known.
struct StoppedRecord {
  uint64_t number = 0;
  uint64_t length = 0;
};

// For status 54 on the data file `path`: "the data file has reached this
// build's limit of 512 MiB (a large-address-aware host allows 1.5 GiB)"
// when the file has grown as far as the record manager's map limit in this
// process lets it (within the commit reserve below it), "the data file is
// larger than this build's limit of ..." when it is past it (made in a
// process with a larger one), or empty.
std::string MapLimitReason(const std::string& path);

// The reason for a record manager status that stopped writes into the
// data file `path`: "no space left on the device" for 18; "it is damaged
// and takes no writes until it is salvaged" for 14; for 54, "record N is L
// bytes long, over the 256 MiB a record can hold" when the record it
// `stopped` at is, else the file size limit when the file has come within
// the commit reserve of it (rm::OpsCap), else the map limit when the file
// has reached it (MapLimitReason), else "the data file holds the most
// records it can (4294967294)" when its `records` (0: not known) say so;
// empty otherwise.
std::string DataFileWriteReason(int32_t status, const std::string& path, uint32_t records = 0,
                                const StoppedRecord& stopped = StoppedRecord());

// "cannot write the WHAT: REASON (result/detail)" when the result carries
// a record manager status that DataFileWriteReason explains for `path`
// holding `records`, stopped at `stopped`; empty otherwise.
std::string DataFileWriteFailure(const char* what, uint16_t result, int32_t detail,
                                 const std::string& path, uint32_t records = 0,
                                 const StoppedRecord& stopped = StoppedRecord());

// "the folder F cannot be written (REASON)" when no file can be made in
// the folder of `path`; empty when it can.
std::string FolderReason(const std::string& path);

}  // namespace kdxutil

#endif  // KDX_CLI_WRITE_LIMIT_H_
