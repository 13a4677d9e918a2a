// kdxutil's system layer on POSIX systems.
#include "cli/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kdxutil {

namespace {

struct rlimit g_savedCoreLimit;
bool g_coreLimitSaved = false;

}  // namespace

void IgnoreWriteSignals() {
  // A reader that stops early makes a write fail with EPIPE, and a file
  // size limit makes it fail with EFBIG, instead of ending the process
  // without a word or leaving a cut file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void CatchCancelSignals(void (*onCancel)(int)) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    // Under nohup a hang-up is ignored, as the user asked.
    if (signal == SIGHUP && sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    struct sigaction sa = {};
    sa.sa_handler = onCancel;
    sigemptyset(&sa.sa_mask);
    // Reads and writes go on after the flag is set; the operation's next
    // progress call sees it.
    sa.sa_flags = SA_RESTART;
    sigaction(signal, &sa, nullptr);
  }
}

bool IsTerminal(std::FILE* f) { return isatty(fileno(f)) != 0; }

bool ReadLineWithoutEcho(std::string* line) {
  struct termios saved;
  bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  if (tty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return true;
}

void DisableCrashDumps() {
  g_coreLimitSaved = getrlimit(RLIMIT_CORE, &g_savedCoreLimit) == 0;
  struct rlimit none;
  none.rlim_cur = 0;
  none.rlim_max = g_coreLimitSaved ? g_savedCoreLimit.rlim_max : 0;
  setrlimit(RLIMIT_CORE, &none);
}

void RestoreCrashDumps() {
  if (g_coreLimitSaved) setrlimit(RLIMIT_CORE, &g_savedCoreLimit);
}

bool SeekFile(std::FILE* f, uint64_t offset) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool SizeOfFile(std::FILE* f, uint64_t* size) {
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  off_t end = ftello(f);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

int CreateNewFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

int MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
  int held = -1;
  if (replace) {
    // The file replaced is held as the record manager's create holds one:
    // a write lock where it opens for writing, else a read lock and no
    // other lock on it; either keeps every writer out up to the rename.
    held = ::open(to.c_str(), O_RDWR | O_CLOEXEC);
    if (held < 0 && errno != ENOENT) held = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (held < 0 && errno != ENOENT) return errno;
  }
  int err = 0;
  if (held >= 0) {
    bool canWrite = (::fcntl(held, F_GETFL) & O_ACCMODE) != O_RDONLY;
    struct flock l = {};
    l.l_type = canWrite ? F_WRLCK : F_RDLCK;
    l.l_whence = SEEK_SET;
    struct flock other = {};
    other.l_type = F_WRLCK;
    other.l_whence = SEEK_SET;
    struct stat a, b;
    if (::fcntl(held, F_OFD_SETLK, &l) != 0 ||
        (!canWrite && (::fcntl(held, F_OFD_GETLK, &other) != 0 || other.l_type != F_UNLCK)) ||
        ::fstat(held, &a) != 0 || ::stat(to.c_str(), &b) != 0 || a.st_dev != b.st_dev ||
        a.st_ino != b.st_ino) {
      err = EBUSY;
    } else if (::rename(from.c_str(), to.c_str()) != 0) {
      err = errno;
    }
  } else if (::link(from.c_str(), to.c_str()) != 0) {
    // A second name that fails when `to` exists, then the first removed.
    err = errno == EEXIST && replace ? EBUSY : errno;
  } else {
    ::unlink(from.c_str());
  }
  if (held >= 0) ::close(held);
  if (err != 0) return err;
  std::string folder = std::filesystem::path(to).parent_path().string();
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  // Some file systems cannot sync a folder (EINVAL): the rename stands.
  if (::fsync(dir) != 0 && errno != EINVAL) err = errno;
  ::close(dir);
  return err;
}

void CopyPermissions(const std::string& from, const std::string& to) {
  struct stat st;
  if (::stat(from.c_str(), &st) == 0) ::chmod(to.c_str(), st.st_mode & 07777);
}

int SetBinaryMode(std::FILE*) { return -1; }

void RestoreMode(std::FILE*, int) {}

bool WroteIntoClosedPipe() { return false; }

std::string TemporaryFolder(const char** variable) {
  *variable = "TMPDIR";
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

bool MakePrivateFolder(std::string* folder) {
  const char* variable;
  std::string pattern = TemporaryFolder(&variable) + "/kdxutil-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return false;  // mode 0700
  *folder = pattern;
  return true;
}

void RemoveFolder(const std::string& folder) { rmdir(folder.c_str()); }

const char* PathSeparator() { return "/"; }

bool LargeAddressSpace() { return false; }

bool FileSizeLimit(uint64_t* limit) {
  struct rlimit l;
  if (getrlimit(RLIMIT_FSIZE, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return false;
  *limit = static_cast<uint64_t>(l.rlim_cur);
  return true;
}

bool FolderWritable(const std::string& folder) { return access(folder.c_str(), W_OK | X_OK) == 0; }

}  // namespace kdxutil
