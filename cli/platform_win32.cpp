// kdxutil's system layer on Windows.
#include "cli/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

namespace kdxutil {

namespace {

UINT g_savedErrorMode = 0;

void (*volatile g_onCancel)(int) = nullptr;

// The number a console's close goes by: the hang-up's, as on POSIX.
constexpr int kConsoleClosed = 1;
// How long the handler of a close, logoff or shutdown waits for the
// command to finish its cancel: the system ends a console process 5 s
// after such an event at the earliest.
constexpr DWORD kCancelGraceMs = 4000;

BOOL WINAPI OnConsoleEnd(DWORD event) {
  int signal = 0;
  if (event == CTRL_CLOSE_EVENT) signal = kConsoleClosed;
  if (event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) signal = SIGTERM;
  void (*onCancel)(int) = g_onCancel;
  if (signal == 0 || onCancel == nullptr) return FALSE;  // Ctrl-C is the C runtime's SIGINT
  onCancel(signal);
  // Returning lets the system end the process; the command's exit, when
  // it comes first, ends this wait with it.
  Sleep(kCancelGraceMs);
  return TRUE;
}

}  // namespace

// Writes into closed pipes fail with an error already; there is no file
// size limit signal.
void IgnoreWriteSignals() {}

void CatchCancelSignals(void (*onCancel)(int)) {
  std::signal(SIGINT, onCancel);
  if (g_onCancel == nullptr) SetConsoleCtrlHandler(OnConsoleEnd, TRUE);
  g_onCancel = onCancel;
}

bool IsTerminal(std::FILE* f) { return _isatty(_fileno(f)) != 0; }

bool ReadLineWithoutEcho(std::string* line) {
  for (;;) {
    int c = _getch();
    if (c == '\r' || c == '\n' || c == EOF) break;
    if (c == 3) return false;
    if (c == 8) {
      if (!line->empty()) line->pop_back();
      continue;
    }
    line->push_back(static_cast<char>(c));
  }
  return true;
}

void DisableCrashDumps() {
  g_savedErrorMode = SetErrorMode(0);
  SetErrorMode(g_savedErrorMode | SEM_NOGPFAULTERRORBOX);
}

void RestoreCrashDumps() { SetErrorMode(g_savedErrorMode); }

bool SeekFile(std::FILE* f, uint64_t offset) {
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool SizeOfFile(std::FILE* f, uint64_t* size) {
  if (_fseeki64(f, 0, SEEK_END) != 0) return false;
  __int64 end = _ftelli64(f);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

unsigned long ProcessId() { return static_cast<unsigned long>(_getpid()); }

int CreateNewFile(const std::string& path) {
  int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return errno;
  _close(fd);
  return 0;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

int MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExA(from.c_str(), to.c_str(), flags)) return 0;
  switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return replace ? EBUSY : EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// A new file gets the folder's permissions; there are no mode bits to copy.
void CopyPermissions(const std::string&, const std::string&) {}

int SetBinaryMode(std::FILE* f) {
  std::fflush(f);
  return _setmode(_fileno(f), _O_BINARY);
}

void RestoreMode(std::FILE* f, int saved) {
  std::fflush(f);
  if (saved != -1) _setmode(_fileno(f), saved);
}

bool WroteIntoClosedPipe() {
  // The C runtime reports a write into a pipe closed at its other end as
  // an invalid argument; the system's own code tells.
  DWORD last = GetLastError();
  return errno == EINVAL && (last == ERROR_BROKEN_PIPE || last == ERROR_NO_DATA ||
                             last == ERROR_PIPE_NOT_CONNECTED);
}

std::string TemporaryFolder(const char** variable) {
  *variable = "TMP";
  char base[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) return "";
  // Without its closing separator, except for a drive's root.
  if (n > 3 && base[n - 1] == '\\') --n;
  return std::string(base, n);
}

bool MakePrivateFolder(std::string* folder) {
  const char* variable;
  std::string base = TemporaryFolder(&variable);
  if (base.empty()) {
    errno = ENOENT;
    return false;
  }
  if (base.back() != '\\') base += '\\';
  // Unique folder names from the process id and a counter; creation fails
  // if the name is taken, so try the next one.
  for (unsigned i = 0; i < 1000; ++i) {
    std::string dir =
        base + "kdxutil-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i);
    if (CreateDirectoryA(dir.c_str(), nullptr)) {
      *folder = dir;
      return true;
    }
    DWORD last = GetLastError();
    if (last != ERROR_ALREADY_EXISTS) {
      errno = last == ERROR_ACCESS_DENIED    ? EACCES
              : last == ERROR_DISK_FULL      ? ENOSPC
              : last == ERROR_PATH_NOT_FOUND ? ENOENT
                                             : EIO;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

void RemoveFolder(const std::string& folder) { RemoveDirectoryA(folder.c_str()); }

const char* PathSeparator() { return "\\"; }

bool LargeAddressSpace() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress) > 0x80000000u;
}

bool FileSizeLimit(uint64_t*) { return false; }

bool FolderWritable(const std::string& folder) { return _access(folder.c_str(), 2) == 0; }

}  // namespace kdxutil
