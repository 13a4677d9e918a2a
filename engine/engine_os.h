// What the engine needs from the system beyond frame/platform.h: a file's
// identity within the process, locks on open files (and the readers'
// published states), exclusive creation,
// renames and folder syncs for create, the error of a failed open as a
// status, where a file is mapped, how far a file may grow (the process's
// file size limit, the room on its device), the allocation of its blocks
// and the trim of its unused tail, random bytes and the owner-name key derivation
// (PBKDF2-HMAC-SHA256). engine_os_posix.cpp uses POSIX and OpenSSL's
// libcrypto; engine_os_win32.cpp uses Win32 and CNG (bcrypt). Both derive
// identical keys, so files move between the builds.
#ifndef RM_ENGINE_ENGINE_OS_H_
#define RM_ENGINE_ENGINE_OS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/platform.h"

namespace rm {

// A name under which the process sees one file whatever path spelling led
// to it (absolute, links resolved; case folded where names ignore case).
std::string FileIdentity(const char* path);

// The path as LMDB takes it (UTF-8 on Windows, where the engine's own
// callers pass names in the ANSI code page; unchanged elsewhere).
std::string StorePath(const char* path);

// The locks every open of a data file takes on the file itself, which
// other opens respect (other processes, and other handles of this one):
// two bytes far past any end of file, the readers' byte and the writer's
// gate, and one byte a reader's state (engine/README.md, "Locks and other
// processes").
enum class FileLock {
  kReader,   // the readers' byte shared: any number of readers and one writer
  kChecker,  // both bytes shared: readers, but no writer, come beside
  kCreator,  // both bytes exclusively: no other open at all
};

// Where the locks lie: the readers' byte, the gate after it, and the
// published ids from kPublishedIds (each id its own byte: ids stay far
// below 2^62). All lie past any file's end, so they never stop a read or
// a write of the data, and both builds use the same bytes.
constexpr uint64_t kReadersByte = 0x7FFFFFFF00000000u;
constexpr uint64_t kWriterGate = kReadersByte + 1;
constexpr uint64_t kPublishedIds = uint64_t(1) << 62;

// Takes `kind` on an open file. A creator's descriptor that can only read,
// which POSIX cannot lock exclusively, holds both bytes shared, which
// keeps every writer out, and is refused while another open holds either.
// Returns 0, RM_STATUS_FILE_IN_USE at once when another open holds a
// conflicting lock, or RM_STATUS_IO_ERROR when the system cannot lock the
// file. It lasts until the file is closed.
uint16_t FileTryLock(kdx::FileHandle f, FileLock kind);

// A reader becomes the file's writer: the writer's gate, exclusively, next
// to the readers' byte it keeps (nothing is given up, so nothing can come
// in between). Returns 0; RM_STATUS_FILE_IN_USE when another writer, a
// create or a check holds the gate; or RM_STATUS_IO_ERROR.
uint16_t FileTakeWriterGate(kdx::FileHandle f);

// True when another open holds the writer's gate exclusively (or the
// system cannot tell): a writer may be writing the file.
bool FileWriterBeside(kdx::FileHandle f);

// A reader publishes the transaction id of the state it reads: a shared
// lock on that id's byte, which the system drops when the process ends.
// Returns 0, RM_STATUS_FILE_IN_USE (the byte could not be locked: a
// writer's search held it for longer than a reader waits, or the id lies
// past the bytes kept for ids), or RM_STATUS_IO_ERROR.
uint16_t FileRegisterReader(kdx::FileHandle f, uint64_t txnId);
void FileUnregisterReader(kdx::FileHandle f, uint64_t txnId);

// The lowest transaction id below `below` that another open has
// published; `below` when none has; 0 when the system cannot tell (a
// writer then reuses no page).
uint64_t FileOldestReader(kdx::FileHandle f, uint64_t below);

// True when the open file `f` is the file that `path` names now (not one
// renamed over it or removed since `f` was opened).
bool FileIsAt(kdx::FileHandle f, const char* path);
// True when two open files are one file.
bool SameFile(kdx::FileHandle a, kdx::FileHandle b);

// Creates `path` for reading and writing, failing when anything (a file or
// a link) already has that name; never follows a link.
kdx::FileHandle FileCreateExclusive(const char* path);

// Gives `from` the name `to`, replacing the file `target` (open and
// locked by the caller) or, when `target` is kNoFile, only where no file
// has that name. Where the system cannot replace an open file (Windows),
// `target` is closed first and the system itself then refuses the rename
// while any other open of the old file lasts. Returns 0, RM_STATUS_FILE_EXISTS
// (no target given, but a file has the name), RM_STATUS_FILE_IN_USE or
// RM_STATUS_IO_ERROR.
uint16_t FileMove(const char* from, const char* to, kdx::FileHandle* target);

// Makes a rename in the folder of `path` durable (nothing to do where the
// system journals names itself).
bool SyncFolderOf(const char* path);

// The status for the system's error of the last failed open or create:
// file not found (12), read only (46, at create), out of memory or file
// handles (65), in use (85), or an I/O error (2).
uint16_t LastOpenStatus(bool creating);

// The largest map (and so the largest file) a data file may grow to in this
// process: what it can map again at any later open. 64-bit: 1 TiB. 32-bit
// Windows: 512 MiB, or 1.5 GiB in a large-address-aware host (its address
// space reaches past 2 GiB).
uint64_t AddressSpaceMapLimit();

// The process's file size limit in bytes (POSIX RLIMIT_FSIZE), or
// UINT64_MAX when there is none (always on Windows).
uint64_t FileSizeLimit();

// The bytes the open file `f` (at `path`) can still grow by on its device:
// the space free for an unprivileged writer; UINT64_MAX when unknown.
uint64_t DeviceRoom(kdx::FileHandle f, const char* path);

// Makes the open file `f` at least `size` bytes long with the blocks from
// `from` to `size` allocated, so that writes through a map of the file
// never meet a hole the device has no room for (POSIX: posix_fallocate,
// plain extension where the file system cannot allocate ahead; Windows:
// extending a file allocates it). Returns 0, or the system's error (errno,
// or the Win32 error) with the file's length as it was. Asks the I/O fault
// seam first (a file size change).
int FileReserve(kdx::FileHandle f, uint64_t from, uint64_t size);

// Shortens the open file `f` to `size` bytes (never lengthens it). Returns
// 0 or the system's error, the file then as it was. Asks the I/O fault seam
// first (a file size change).
int FileTrim(kdx::FileHandle f, uint64_t size);

// The status for a system error (of a failed FileReserve or map growth, or
// one LMDB passes on): RM_STATUS_DISK_FULL (no space or quota),
// RM_STATUS_RECORD_LIMIT (past the file size limit), RM_STATUS_OUT_OF_MEMORY,
// else RM_STATUS_IO_ERROR.
uint16_t GrowthStatus(int error);

// The start of the file mapping that holds `p` (where the file's first
// byte is mapped), or null.
const void* MapBase(const void* p);

// Fills `out` with bytes from the system's secure random source.
bool SecureRandom(uint8_t* out, size_t n);

// `base` + `tag` + 16 random hex digits: a name beside a file for a file
// of the engine's own (a create's new file, a bulk build's runs).
inline std::string RandomName(const std::string& base, const char* tag) {
  uint8_t r[8] = {};
  SecureRandom(r, sizeof r);
  static const char hex[] = "0123456789abcdef";
  std::string name = base + tag;
  for (uint8_t b : r) {
    name += hex[b >> 4];
    name += hex[b & 15];
  }
  return name;
}

// PBKDF2 with HMAC-SHA256: `outLength` bytes derived from the secret.
bool DeriveKey(const uint8_t* secret, size_t secretLength, const uint8_t* salt,
               size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength);

}  // namespace rm

#endif  // RM_ENGINE_ENGINE_OS_H_
