// What kdxutil needs from the system beyond the C and C++ libraries, in one
// thin layer: signals, the terminal, crash dumps, 64-bit file positions,
// files created new and renamed over others, binary standard streams,
// private temporary folders and the limits a write can meet. One source
// file per platform implements it (platform_posix.cpp, platform_win32.cpp),
// chosen by the build. None of these calls asks the I/O fault seam: their
// callers do.
#ifndef KDX_CLI_PLATFORM_H_
#define KDX_CLI_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace kdxutil {

// A write into a closed pipe, or past the file size limit, fails with an
// error the command reports, instead of ending the process.
void IgnoreWriteSignals();

// Makes Ctrl-C and the requests to end the process call `onCancel` with
// the signal's number instead of ending it: SIGINT, SIGTERM and SIGHUP
// (the terminal went away; under nohup, started ignored, it stays
// ignored). On Windows: Ctrl-C (SIGINT), and the console's close (as 1,
// the hang-up's number), logoff and shutdown events (as SIGTERM); for
// those the system ends the process when the handler returns, so the
// handler gives the command a few seconds (fewer than the system allows)
// to finish its cancel and exit.
void CatchCancelSignals(void (*onCancel)(int));

// Whether `f` is a terminal.
bool IsTerminal(std::FILE* f);
// Reads a line from the terminal (standard input) without echo, without
// its line end. False when the user cancelled it (Ctrl-C at the prompt).
bool ReadLineWithoutEcho(std::string* line);

// Turns core dumps (on Windows the crash dialog and its report) off, and
// back to what they were.
void DisableCrashDumps();
void RestoreCrashDumps();

// fseek to `offset` from the start, and the size of the file (leaving the
// position at its end), with 64-bit offsets.
bool SeekFile(std::FILE* f, uint64_t offset);
bool SizeOfFile(std::FILE* f, uint64_t* size);

unsigned long ProcessId();
// Creates `path` new (never an existing file or link), empty; 0 when
// created, else the errno.
int CreateNewFile(const std::string& path);
// Renames `from` to `to`, replacing `to` if it exists.
bool RenameReplacing(const std::string& from, const std::string& to);
// Moves the finished data file `from` (closed) to `to` beside it: an
// existing `to` is replaced only when `replace`, and only while no other
// open holds it (POSIX: locked as the record manager locks a file it
// replaces, and still named `to`; Windows refuses to replace a file open
// anywhere); then the move is on the disk (POSIX: the folder synced;
// Windows: written through). 0 when moved; EEXIST when `to` exists and
// not `replace`; EBUSY when it is open elsewhere; else the errno.
int MoveIntoPlace(const std::string& from, const std::string& to, bool replace);
// Gives `to` the permissions of `from`, where the system has them.
void CopyPermissions(const std::string& from, const std::string& to);

// Puts the standard stream `f` in binary mode; returns what RestoreMode
// needs to put it back.
int SetBinaryMode(std::FILE* f);
void RestoreMode(std::FILE* f, int saved);

// Whether the last failed write went into a pipe whose reader has gone
// (beyond errno EPIPE, which the caller tests).
bool WroteIntoClosedPipe();

// The system's temporary folder, and the environment variable that
// chooses it ("TMPDIR"; "TMP" on Windows), for messages.
std::string TemporaryFolder(const char** variable);
// Makes a new folder under the system's temporary folder that only this
// user can enter; false with errno set when it cannot.
bool MakePrivateFolder(std::string* folder);
void RemoveFolder(const std::string& folder);
// The separator of a folder and a name in a path.
const char* PathSeparator();

// Whether this process's address space reaches past 2 GiB (a 32-bit
// Windows host linked large-address-aware, on 64-bit Windows); false on
// POSIX, where it does not matter to a 64-bit process.
bool LargeAddressSpace();

// The process's file size limit; false when there is none.
bool FileSizeLimit(uint64_t* limit);
// Whether files can be made in `folder`; false with errno set when not.
bool FolderWritable(const std::string& folder);

}  // namespace kdxutil

#endif  // KDX_CLI_PLATFORM_H_
